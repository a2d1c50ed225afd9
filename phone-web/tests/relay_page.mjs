// Drives the phone page in Chromium through the relay: the page is loaded
// from the relay (the page bundle the computer handed it) by the relay's
// pairing link, pairs, opens the agent's chat, sends, approves the run and
// reads the answer; every call travels sealed over the relay's websocket.
//   node relay_page.mjs <pairing link> <agent name> <shots folder>
// Prints one JSON line.
import { fileURLToPath } from "node:url";
import { launchPhoneBrowser, phoneContext } from "./phone_browser.mjs";
import { mkdirSync } from "node:fs";

const [link, agentName, shots] = process.argv.slice(2);
const browser = await launchPhoneBrowser();
const problems = [];
const logs = [];  // shown when the run fails
let page = null;
try {
  const context = await phoneContext(browser);
  // Until the page carries its own relay client, the relay's client is
  // loaded before the page's script.
  await context.addInitScript({ path: fileURLToPath(new URL("relay_link_stand_in.js", import.meta.url)) });
  const relayOrigin = new URL(link).origin;
  page = await context.newPage();
  page.on("console", (message) => {
    logs.push(`${message.type()}: ${message.text()}`);
    if (message.type() === "error" && !/Failed to load resource/.test(message.text())) problems.push(message.text());
  });
  page.on("pageerror", (error) => problems.push(String(error)));
  page.on("requestfailed", (request) => logs.push(`failed: ${request.url()} ${request.failure()?.errorText}`));
  page.on("response", (response) => logs.push(`${response.status()} ${response.url()}`));
  // Nothing but the relay is reached: the page knows no other address.
  page.on("request", (request) => {
    if (!request.url().startsWith(relayOrigin + "/") && !request.url().startsWith("data:") && !request.url().startsWith("blob:"))
      problems.push("reached past the relay: " + request.url());
  });
  if (shots) mkdirSync(shots, { recursive: true });
  const shot = async (name) => {
    if (shots) await page.screenshot({ path: `${shots}/${name}.png` });
  };

  // The link's code pairs the phone by itself; the page then shows its tabs.
  const served = await page.goto(link);
  if (!served || !served.ok()) problems.push("the relay did not serve the page: " + (served && served.status()));
  if (served && !(served.headers()["content-security-policy"] || "").includes("connect-src 'self' wss://"))
    problems.push("the page came without the relay's policy");
  await page.getByRole("tab", { name: "Chats" }).waitFor({ timeout: 60_000 });
  if (!(await page.evaluate(() => localStorage.getItem("velmar-token")))) problems.push("no token stored after pairing");
  await shot("relay-home");

  await page.getByRole("tab", { name: "Chats" }).tap();
  const row = page.locator("button.item", { hasText: agentName });
  await row.waitFor();
  await shot("relay-chats");
  await row.tap();
  await page.locator("#text").fill("Say hello");
  await page.getByRole("button", { name: "Send" }).tap();
  const approve = page.getByRole("button", { name: "Approve" });
  await approve.waitFor({ timeout: 60_000 });
  await approve.tap();
  await page.locator(".message.mine", { hasText: "Say hello" }).waitFor({ timeout: 60_000 });
  await page.locator(".message.theirs", { hasText: "Done." }).waitFor({ timeout: 60_000 });
  await shot("relay-chat-answer");
  const stats = await page.evaluate(() => window.__relayStats);
  if (!stats || stats.answered < 3) problems.push("too few answers through the relay: " + JSON.stringify(stats));
  console.log(JSON.stringify({ ok: problems.length === 0, problems, stats }));
} catch (error) {
  if (page && shots) await page.screenshot({ path: `${shots}/relay-failure.png` }).catch(() => undefined);
  if (page) problems.push("shown: " + (await page.locator("#app").innerText().catch(() => "")));
  console.log(JSON.stringify({ ok: false, problems: [...problems, String((error && error.stack) || error)], logs }));
} finally {
  await browser.close();
}
