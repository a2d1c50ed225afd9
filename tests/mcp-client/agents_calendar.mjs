// One calendar_events call on Velmar's agents tool server through the official
// MCP client, as an agent program makes it; prints {isError, text, then}, where
// `then` is the answer of a read_plans call made after it (the loop goes on).
//   node agents_calendar.mjs <velmar> <agent tools folder> <days>
let Client, StdioClientTransport;
try {
  ({ Client } = await import("@modelcontextprotocol/sdk/client/index.js"));
  ({ StdioClientTransport } = await import("@modelcontextprotocol/sdk/client/stdio.js"));
} catch {
  console.log("SKIP: @modelcontextprotocol/sdk is not installed (run npm ci in tests/mcp-client)");
  process.exit(77);
}

const [velmar, folder, days] = process.argv.slice(2);
const transport = new StdioClientTransport({
  command: velmar,
  args: ["--agents-mcp", folder],
  env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" },
  stderr: "inherit",
});
const client = new Client({ name: "velmar-tests", version: "1.0.0" });
await client.connect(transport);
const called = await client.callTool(
  { name: "calendar_events", arguments: { days: Number(days) } },
  undefined,
  { timeout: 120000 },
);
const then = await client.callTool({ name: "read_plans", arguments: {} });
console.log(
  JSON.stringify({ isError: called.isError, text: called.content?.[0]?.text ?? "", then: then.content?.[0]?.text ?? "" }),
);
await client.close();
