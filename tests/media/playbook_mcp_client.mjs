// Drives `velmar --marketing-playbook-mcp` through the official MCP
// TypeScript client, as an agent program would: the one tool is listed with
// every topic, a guide is read, and paths and extra arguments are refused.
//   node playbook_mcp_client.mjs <velmar> <mcp-client folder> <expected seo guide file>
import fs from "node:fs";
import { loadSdkClient, makeChecks } from "../mcp-client/sdk_client.mjs";

const [velmar, clientDir, seoFile] = process.argv.slice(2);
const { Client, StdioClientTransport } = await loadSdkClient(clientDir);
const { check, failures } = makeChecks();
const text = (r) => r.content?.[0]?.text ?? "";
const refusal = "Choose exactly one listed marketing topic. Paths, code and extra arguments are not accepted.";

const transport = new StdioClientTransport({
  command: velmar,
  args: ["--marketing-playbook-mcp"],
  env: { PATH: "/usr/bin:/bin", ASAN_OPTIONS: "detect_leaks=0" },
  stderr: "inherit",
});
const client = new Client({ name: "velmar-playbook-tests", version: "1.0.0" });
await client.connect(transport);
check(client.getServerVersion()?.name === "velmar-marketing-playbook" && client.getServerVersion()?.version === "1.3.0",
      "server named", JSON.stringify(client.getServerVersion()));

const { tools } = await client.listTools();
check(tools.length === 1 && tools[0].name === "read_playbook", "one tool", JSON.stringify(tools.map((t) => t.name)));
const topics = tools[0].inputSchema.properties.topic.enum;
check(topics.length === 67 && topics[0] === "strategy" && topics[66] === "copywriting--natural-transitions",
      "topics in guide order", topics.join(","));
check(tools[0].annotations?.readOnlyHint === true && tools[0].annotations?.openWorldHint === false, "read-only");

const seo = await client.callTool({ name: "read_playbook", arguments: { topic: "seo" } });
check(seo.isError === undefined && text(seo) === fs.readFileSync(seoFile, "utf8"), "the seo guide, whole");

for (const args of [{ topic: "seo", extra: 1 }, { topic: "../../etc/passwd" }, { topic: "SEO" }, {}, { topic: 3 }]) {
  const refused = await client.callTool({ name: "read_playbook", arguments: args });
  check(refused.isError === true && text(refused) === refusal, `refused ${JSON.stringify(args)}`, text(refused));
}
let unknown;
try {
  await client.callTool({ name: "read_file", arguments: { path: "/etc/passwd" } });
} catch (error) {
  unknown = error;
}
check(unknown && String(unknown.message).includes("Unknown marketing playbook method"), "other tools are unknown",
      String(unknown?.message));
check((await client.listResources()).resources.length === 0, "no resources");
check((await client.listPrompts()).prompts.length === 0, "no prompts");

await client.close();
process.exit(failures() === 0 ? 0 : 1);
