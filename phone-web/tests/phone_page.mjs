// Drives the phone page in Chromium at a phone's size against a running
// phone server: node phone_page.mjs <port> <pairing code> <agent name> <shots folder>
// Pairs, opens the agent's chat from the chat list, sends a message, approves
// the run and waits for the agent's answer; prints one JSON line.
import { launchPhoneBrowser, phoneContext } from "./phone_browser.mjs";
import { mkdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { build } from "esbuild";

const [port, code, agentName, shots] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}/`;
const browser = await launchPhoneBrowser();
const problems = [];
let page = null;
try {
  const context = await phoneContext(browser);
  page = await context.newPage();
  page.on("console", (message) => {
    if (message.type() === "error" && !/401|Failed to load resource/.test(message.text())) problems.push(message.text());
  });
  page.on("pageerror", (error) => problems.push(String(error)));
  if (shots) mkdirSync(shots, { recursive: true });
  // Each screen is photographed and checked by axe: no serious or critical finding.
  const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");
  const shot = async (name) => {
    if (shots) await page.screenshot({ path: `${shots}/${name}.png` });
    await page.evaluate(axeSource);
    const found = await page.evaluate(async () => {
      const result = await window.axe.run(document, { resultTypes: ["violations"] });
      return result.violations
        .filter((v) => v.impact === "serious" || v.impact === "critical")
        .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).slice(0, 3).join(", ")}`);
    });
    for (const finding of found) problems.push(`axe on ${name}: ${finding}`);
  };

  // A refused code shows the computer's message and stays on the pairing view.
  await page.goto(base + "#pair=ZZZZ9999");
  await page.getByText("Pair phone").waitFor();
  await page.locator("#pair-error:not(:empty)").waitFor();
  await shot("pairing");

  await page.fill("#code", code);
  await page.getByRole("button", { name: "Pair phone" }).tap();
  await page.getByRole("tab", { name: "Chats" }).waitFor();
  const token = await page.evaluate(() => localStorage.getItem("velmar-token"));
  if (!token) problems.push("no token stored after pairing");
  await shot("home");

  await page.getByRole("tab", { name: "Chats" }).tap();
  const row = page.locator("button.item", { hasText: agentName });
  await row.waitFor();
  await shot("chats");
  await row.tap();
  await page.locator("#text").fill("Say hello");
  await page.getByRole("button", { name: "Send" }).tap();
  // A careful agent's request waits for approval before it runs.
  const approve = page.getByRole("button", { name: "Approve" });
  await approve.waitFor();
  await shot("chat-waiting");
  await approve.tap();
  await page.locator(".message.mine", { hasText: "Say hello" }).waitFor({ timeout: 60_000 });
  await page.locator(".message.theirs", { hasText: "Done." }).waitFor({ timeout: 60_000 });
  await shot("chat-answer");

  // Language and theme from the settings, kept across a reload.
  await page.getByRole("button", { name: "Back" }).tap();
  await page.getByRole("button", { name: "Settings" }).tap();
  await page.selectOption("#theme", "dark");
  await page.selectOption("#lang", "de");
  await page.getByRole("heading", { name: "Einstellungen" }).waitFor();
  await shot("settings");
  await page.reload();
  await page.getByRole("tab", { name: "Aufgaben" }).waitFor();
  if ((await page.evaluate(() => document.documentElement.dataset.theme)) !== "dark") problems.push("the theme was not kept");
  if ((await page.evaluate(() => document.documentElement.lang)) !== "de") problems.push("the language was not kept");
  await shot("home-dark-de");

  // A lost pairing shows the pairing view again, not an error loop.
  await page.evaluate(() => localStorage.setItem("velmar-token", "not-a-token"));
  await page.reload();
  await page.getByText("Telefon koppeln").waitFor();
  const after = await page.evaluate(() => localStorage.getItem("velmar-token"));
  if (after !== null) problems.push("a refused token stayed stored");

  // The page's Markdown renderer on hostile input: nothing runs or loads.
  const bundle = await build({
    entryPoints: [new URL("markdown_cases.ts", import.meta.url).pathname],
    bundle: true, format: "iife", write: false,
  });
  const probe = await context.newPage();
  await probe.setContent("<!doctype html><body></body>");
  await probe.addScriptTag({ content: bundle.outputFiles[0].text });
  const rendered = await probe.evaluate(() => window.__render());
  if (rendered.alive.length) problems.push("live markup: " + rendered.alive.join(" "));
  if (!rendered.kept.includes("<strong>bold</strong>") || !rendered.kept.includes('href="https://example.com"'))
    problems.push("plain Markdown lost: " + rendered.kept);
  if (await probe.evaluate(() => window.__hit)) problems.push("a hostile script ran");
  console.log(JSON.stringify({ ok: problems.length === 0, problems }));
} catch (error) {
  if (page && shots) await page.screenshot({ path: `${shots}/failure.png` }).catch(() => undefined);
  if (page) problems.push("shown: " + (await page.locator("#app").innerText().catch(() => "")));
  console.log(JSON.stringify({ ok: false, problems: [...problems, String(error && error.stack || error)] }));
} finally {
  await browser.close();
}
