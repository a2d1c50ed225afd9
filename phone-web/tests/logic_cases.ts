// The page's pure text rules on small fixtures; __logic() lists what went wrong.
import { setLang } from "../src/i18n";
import { markdownToHtml, setDigestLanguage } from "../src/markdown";
import { pullCloses } from "../src/gestures";
import {
  adjustDraft, chatRows, choiceSummary, countForm, czechVocative, effortName, failureText, newNotices, preview, projectColour, projectIcon, runningFor, startingDraft,
} from "../src/text";

(window as any).__logic = () => {
  const wrong: string[] = [];
  const same = (what: string, got: unknown, want: unknown) => {
    if (JSON.stringify(got) !== JSON.stringify(want)) wrong.push(`${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
  };
  setLang("en");
  setDigestLanguage("en", "en-GB");

  for (const [language, n, form] of [["cs", 1, "one"], ["cs", 3, "few"], ["cs", 5, "many"], ["cs", 22, "many"], ["cs", 0, "many"],
    ["pl", 22, "few"], ["pl", 12, "many"], ["pl", 25, "many"], ["en", 1, "one"], ["en", 3, "many"], ["fr", 0, "one"]] as [string, number, string][])
    same(`count form ${language} ${n}`, countForm(n, language, "one", "few", "many"), form);

  same("preview of prose", preview("# Plan\n**Hi** there\n| a | b |\n|---|---|\n| 1 | 2 |\n- item [link](https://x.example)\n```\ncode\n```"),
    "Plan Hi there a · b 1 · 2 item link code");
  same("preview of a digest", preview('```velmar-news\n{"summary":"Quiet day","sections":[]}\n```'), "Quiet day");

  for (const [method, level, name] of [["codex", "low", "Light"], ["codex", "ultra", "Ultra"], ["gemini-cli", "medium", "medium"], ["other", "xhigh", "Extra"], ["acp", "max", "Max"]])
    same(`effort ${method} ${level}`, effortName(method, level), name);

  const choices = {
    accounts: [
      { id: "a", name: "Work", method: "codex", models: [{ id: "m1" }, { id: "m2" }], efforts: ["low", "high"], modelEfforts: { m1: ["low"] } },
      { id: "b", name: "Home", method: "claude-code", models: [{ id: "m3" }], efforts: ["medium"], modelEfforts: {} },
    ],
    agent: { accountId: "b", model: "m3", effort: "" },
    chosen: null,
  };
  same("draft from the agent", startingDraft(choices), { accountId: "b", model: "m3", effort: "" });
  same("draft of an unknown account", startingDraft({ ...choices, agent: { accountId: "gone" } }), { accountId: "a", model: "", effort: "" });
  same("a model's own levels", adjustDraft(choices, { accountId: "a", model: "m1", effort: "high" }), { accountId: "a", model: "m1", effort: "" });
  same("account change drops its model", adjustDraft(choices, { accountId: "b", model: "m1", effort: "low" }), { accountId: "b", model: "", effort: "" });
  same("summary", choiceSummary(choices, { accountId: "a", model: "", effort: "high" }), "Work · default · High");
  same("summary before loading", choiceSummary(null, null), "Model");

  const before = { agents: [{ id: "c", name: "Clara" }], approvals: [{ id: "t1", agentId: "c", prompt: "old" }], results: [] };
  const after = { ...before, approvals: [...before.approvals, { id: "t2", agentId: "c", prompt: "Deploy?" }], results: [{ id: "r1", agentId: "c", conversationId: "k", summary: "**All** done" }] };
  same("notices", newNotices(before, after, { ask: true, done: true }), [
    { agentId: "c", conversationId: "", title: "Clara is waiting for approval", text: "Deploy?" },
    { agentId: "c", conversationId: "k", title: "Clara is done", text: "All done" },
  ]);
  same("notices switched off", newNotices(before, after, { ask: false, done: false }), []);
  same("no notices on the first state", newNotices(null, after, { ask: true, done: true }), []);

  const state = { agents: [{ id: "c", name: "Clara", role: "Writer" }, { id: "d", name: "Dan", role: "Coder" }], chats: [{ agentId: "c", preview: "Invoice sent", at: 1 }] };
  same("chat rows", chatRows(state, "").map((r) => [r.agent.name, r.preview]), [["Clara", "Invoice sent"], ["Dan", "Coder"]]);
  same("chat search by message", chatRows(state, "INVOICE").map((r) => r.agent.name), ["Clara"]);
  same("chat search by name", chatRows(state, "dan").map((r) => r.agent.name), ["Dan"]);
  same("chat search without a hit", chatRows(state, "zzz"), []);

  for (const [distance, ms, size, closes] of [[150, 1000, 900, true], [100, 1000, 900, false], [50, 50, 900, true], [25, 10, 900, false], [100, 1000, 240, true]] as const)
    same(`pull ${distance}px in ${ms}ms of ${size}px`, pullCloses(distance, ms, size), closes);

  same("failure: time-out", failureText("Request timed out"), "The agent did not answer for a long time, so the run ended. What it managed is saved; write to it to carry on.");
  same("failure: empty", failureText(""), "The last run failed.");
  same("running for", [runningFor(100, 142_000), runningFor(100, 225_000), runningFor("100", 142_000), runningFor("1970-01-01T00:01:40Z", 142_000), runningFor("x")],
    ["42 s", "2 min 5 s", "42 s", "42 s", ""]);

  const http = markdownToHtml("[plain](http://example.com)");
  if (http.includes("<a") || !http.includes("<strong>plain</strong>")) wrong.push("an http link became a link: " + http);
  const third = markdownToHtml("| a | b |\n| c | d |\n|---|---|\n| e | f |");
  if (third.includes("<th") || third.includes("---")) wrong.push("a late separator made a header: " + third);
  const header = markdownToHtml("| a | n |\n|---|---:|\n| e | 1 |");
  if (!header.includes("<th>a</th>") || !header.includes('class="right"')) wrong.push("no header or right column: " + header);
  const digest = markdownToHtml('```velmar-news\n{"summary":"Calm","sections":[{"title":"Tech","items":[]}]}\n```');
  if (!digest.includes("The day in brief") || !digest.includes("No new stories in your sources.")) wrong.push("digest labels: " + digest);
  const items = markdownToHtml('```velmar-news\n{"sections":[{"title":"Tech","items":[{"title":"A","url":"javascript:alert(1)","time":"2027-01-02 10:00 UTC"},{"title":"B","url":"https://b.example"}]}],"watch":["Rates"]}\n```');
  if (items.includes("javascript:") || !items.includes('href="https://b.example"') || !items.includes("What to watch")) wrong.push("digest items: " + items);
  const local = markdownToHtml("![plan](file:///home/me/plan%20a.png)\n\n![far](https://tracker.example/p.png)");
  // The local picture loads through the computer; the remote one is only a link.
  if (!local.includes('data-api-src="/api/image?path=%2Fhome%2Fme%2Fplan%20a.png"') || (local.match(/<img/g) ?? []).length !== 1)
    wrong.push("picture lines: " + local);
  const code = markdownToHtml("```js let x = 1;\nx++;\n```");
  if (!code.includes("let x = 1;\nx++;")) wrong.push("code block first line: " + code);
  for (const [name, vocative] of [["Jana", "Jano"], ["Marek", "Marku"], ["Petr", "Petře"], ["Tomáš", "Tomáši"], ["Michael", "Michaeli"], ["Karel", "Karle"], ["Jiří", "Jiří"], ["Zdeněk Novák", "Zdeňku"], ["Igor", "Igore"]])
    same(`vocative of ${name}`, czechVocative(name), vocative);
  same("a themed icon by name", [projectIcon("Naše zahrada", null), projectColour("Naše zahrada")], ["garden", "#3f8f3a"]);
  same("a chosen icon", projectIcon("Naše zahrada", "rocket"), "rocket");
  // h = 97 ("a"), and 97 mod 30 = 7: the eighth plain icon.
  same("a plain icon by hash", [projectIcon("a", null), projectColour("a")], ["science", "#2a6be0"]);
  setLang("cs");
  return wrong;
};
