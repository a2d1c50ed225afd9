// Drives `velmar --mail-mcp` through the official MCP TypeScript client, as an
// agent program would, against the dovecot mailbox the C++ test prepared.
//   node mail_mcp_client.mjs <velmar> <workspace.sqlite3> <channel id> <mcp-client folder>
import { loadSdkClient, makeChecks } from "../mcp-client/sdk_client.mjs";

const [velmar, workspace, channel, clientDir] = process.argv.slice(2);
const { Client, StdioClientTransport } = await loadSdkClient(clientDir);
const { check, failures } = makeChecks();
const text = (r) => r.content?.[0]?.text ?? "";

const transport = new StdioClientTransport({
  command: velmar,
  args: ["--mail-mcp", workspace, channel],
  env: { ...process.env, ASAN_OPTIONS: "detect_leaks=0" },
  stderr: "inherit",
});
const client = new Client({ name: "velmar-mail-tests", version: "1.0.0" });
await client.connect(transport);
check(client.getServerVersion()?.name === "velmar-mail" && client.getServerVersion()?.version === "1.0.0",
      "server name and version");
await client.ping();

const listed = (await client.listTools()).tools;
check(listed.map((t) => t.name).join(",") === "list_mail,read_mail,search_mail,save_draft", "four tools in order");
check(listed.slice(0, 3).every((t) => t.annotations?.readOnlyHint === true) && !listed[3].annotations,
      "read tools carry annotations, save_draft none");

const call = (name, args) => client.callTool({ name, arguments: args });

const list = await call("list_mail", { limit: 2 });
check(list.isError === false && text(list).split("\n").length === 2 && text(list).startsWith("- 3: "),
      "list_mail newest first", text(list));
check(text(await call("list_mail", {})).split("\n")[2] === "- 1: 1994-11-06T08:49:37Z · Bob <bob@example.com> · Plain",
      "list_mail summary line");

const read = await call("read_mail", { id: 2 });
const body = text(read);
check(read.isError === false && body.startsWith("From: Eve <eve@example.com>\nDate: 1994-11-06T08:49:37Z\nSubject: Page\n"),
      "read_mail header lines", body);
check(body.includes("Attachments (not opened): r.pdf\n\n"), "read_mail names the attachment", body);
check(!body.includes("<script") && !body.includes("alert(") && body.includes("Hello there"), "HTML given as text", body);
const noSubject = text(await call("read_mail", { id: 3 }));
check(noSubject.includes("\nSubject: \n\n"), "a message without subject", noSubject);

for (const id of ["2", 2.5]) {
  const r = await call("read_mail", { id }).catch((error) => error);
  check(r?.code === -32602 && r.message.includes("id must be of type integer"), `read_mail id ${JSON.stringify(id)} refused`);
}
for (const id of [-1, 4294967296]) {
  const r = await call("read_mail", { id });
  check(r.isError === true && text(r) === "Give the message id from list_mail", `read_mail id ${JSON.stringify(id)}`);
}
const gone = await call("read_mail", { id: 99 });
check(gone.isError === true && text(gone) === "Message not found", "read_mail of a missing id");

const blank = await call("search_mail", { query: "  " });
check(blank.isError === true && text(blank) === "Give text to search for", "search_mail blank query");
const found = await call("search_mail", { query: 'Pl"ain' });
check(text(found) === "Nothing found.", "search_mail quote becomes a space", text(found));
const foundPlain = await call("search_mail", { query: "Plain" });
check(text(foundPlain).startsWith("- 1: "), "search_mail on the server", text(foundPlain));

const saved = await call("save_draft", { to: "Bob <bob@example.com>", subject: "Re: Plain", text: "Thanks!\n" });
check(saved.isError === false && text(saved) === "Saved to Drafts. Not sent; the user sends it from their mail app.",
      "save_draft", text(saved));
const injected = await call("save_draft", { to: "bob@example.com", subject: "Hi\r\nBcc: eve@example.com", text: "x" });
check(injected.isError === true && text(injected) === "Draft fields cannot contain line breaks",
      "save_draft refuses a line break in the subject", text(injected));
const noRecipient = await call("save_draft", { to: " ", subject: "s", text: "x" });
check(text(noRecipient) === "Give the recipient", "save_draft without recipient");
const badRecipient = await call("save_draft", { to: "not an address", subject: "s", text: "x" });
check(text(badRecipient) === "Not a valid recipient: not an address", "save_draft with a bad recipient");

const unknown = await call("delete_mail", {}).catch((error) => error);
check(unknown?.code === -32602 && unknown.message.includes("Unknown tool: delete_mail"), "unknown tool is refused");

await client.close();
process.exit(failures() ? 1 : 0);
