// Drives `velmar --promotion-media-mcp` through the official MCP TypeScript
// client, as an agent program would, against the workspace and the media
// host the C++ test prepared: the run's granted copies are listed, viewed
// and renamed, an ungranted one is refused, and a job is started and
// followed until it is ready.
//   node media_mcp_client.mjs <velmar> <first argument> <task id> <mcp-client folder> <picture id> <ungranted id>
import { loadSdkClient, makeChecks } from "../mcp-client/sdk_client.mjs";

const [velmar, first, task, clientDir, picture, ungranted] = process.argv.slice(2);
const { Client, StdioClientTransport } = await loadSdkClient(clientDir);
const { check, failures } = makeChecks();
const text = (r) => r.content?.[0]?.text ?? "";

const transport = new StdioClientTransport({
  command: velmar,
  args: ["--promotion-media-mcp", first, task],
  env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" },
  stderr: "inherit",
});
const client = new Client({ name: "velmar-media-tests", version: "1.0.0" });
await client.connect(transport);

const { tools } = await client.listTools();
const names = tools.map((t) => t.name);
check(names.includes("list_media") && names.includes("media_job") && names.includes("view_media"), "tools listed",
      names.join(","));

const listed = await client.callTool({ name: "list_media", arguments: { limit: 50 } });
const page = JSON.parse(text(listed));
const ids = page.assets.map((a) => a.id);
check(ids.includes(picture) && !ids.includes(ungranted), "only granted copies listed", ids.join(","));

const viewed = await client.callTool({ name: "view_media", arguments: { id: picture } });
check(viewed.content?.[0]?.type === "image" && viewed.content[0].mimeType === "image/jpeg" &&
      Buffer.from(viewed.content[0].data, "base64").subarray(0, 2).toString("hex") === "ffd8", "picture viewed as JPEG");

const refused = await client.callTool({ name: "view_media", arguments: { id: ungranted } });
check(refused.isError === true && text(refused) === "Choose an asset from this run's project library",
      "ungranted copy refused", text(refused));

const renamed = await client.callTool({ name: "rename_media", arguments: { id: picture, name: "Summer: sale?" } });
check(JSON.parse(text(renamed)).name === "Summer sale", "renamed", text(renamed));

// The shared loop answers a call that breaks the schema as a JSON-RPC error.
let tooLong;
try {
  tooLong = await client.callTool({ name: "rename_media", arguments: { id: picture, name: "x".repeat(81) } });
} catch (error) {
  tooLong = { isError: true, content: [{ type: "text", text: String(error.message) }] };
}
check(tooLong.isError === true && text(tooLong).includes("at most 80 characters"), "schema length enforced",
      text(tooLong));

const audit = await client.callTool({ name: "audit_library", arguments: { projectId: "p2" } });
check(audit.isError === true && text(audit) === "This project was not granted to this run", "other project refused",
      text(audit));

const started = await client.callTool({
  name: "prepare_media",
  arguments: { sources: [picture], formats: ["square", "feed"] },
});
const job = JSON.parse(text(started));
check(job.status === "working" && job.phase === "queued", "job queued for the host", text(started));

let state = job;
for (let i = 0; i < 600 && state.status === "working"; i += 1) {
  await new Promise((resolve) => setTimeout(resolve, 100));
  state = JSON.parse(text(await client.callTool({ name: "media_job", arguments: { id: job.id } })));
}
check(state.status === "ready" && state.outputs.length === 2, "job ready with its outputs", JSON.stringify(state));

const logo = await client.callTool({
  name: "prepare_media",
  arguments: { sources: [picture], formats: ["square"], options: { logo: { asset: ungranted } } },
});
check(logo.isError === true && text(logo) === "Source was not granted to this run", "ungranted logo refused",
      text(logo));

await client.close();
process.exit(failures() === 0 ? 0 : 1);
