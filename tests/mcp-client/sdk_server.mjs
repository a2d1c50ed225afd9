// A small tool server built with the official MCP TypeScript SDK, standing
// in for a user's own server: two tools, a line on standard error at start.
//   node sdk_server.mjs
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { z } from "zod";

const server = new McpServer({ name: "sdk-stand-in", version: "1.2.3" });
server.tool("echo", "Says the text back", { text: z.string() }, async ({ text }) => ({
  content: [{ type: "text", text: `echo: ${text}` }],
}));
server.tool("greeting", "The greeting its environment sets", {}, async () => ({
  content: [{ type: "text", text: process.env.GREETING ?? "no greeting" }],
}));
console.error("sdk stand-in ready");
await server.connect(new StdioServerTransport());
