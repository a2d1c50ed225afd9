// Drives the phone page in Chromium at a phone's size against a running
// phone server: node phone_page.mjs <port> <pairing code> <agent name> <shots folder>
// Pairs, opens the agent's chat from the chat list, sends a message, approves
// the run and waits for the agent's answer with its steps and model pill; then walks the sheets (model
// choice, earlier chats, new chat, new project and agent, unpairing), the
// chat search, a notice, the to-dos, the wide layout and the pull gestures;
// prints one JSON line.
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { mkdirSync, readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { build } from "esbuild";

const [port, code, agentName, shots, speech] = process.argv.slice(2);
const base = `http://127.0.0.1:${port}/`;
const browser = await chromium.launch({
  executablePath: process.env.VELMAR_CHROMIUM || "/usr/bin/chromium",
  args: [
    ...(process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : []),
    "--use-fake-device-for-media-stream",
    "--use-fake-ui-for-media-stream",
    ...(speech ? [`--use-file-for-fake-audio-capture=${speech}`] : []),
  ],
});
const problems = [];
let page = null;
try {
  const context = await browser.newContext({
    viewport: { width: 390, height: 844 },
    deviceScaleFactor: 2,
    isMobile: true,
    hasTouch: true,
    locale: "en-US",
  });
  await context.grantPermissions(["microphone"], { origin: base });
  // The phone app's bridge, recording what the page tells it.
  await context.addInitScript(() => {
    window.__bridge = { status: [], bars: [], locks: [] };
    window.VelmarPhone = {
      status: (text) => window.__bridge.status.push(text),
      bars: (top, bottom, dark) => window.__bridge.bars.push([top, bottom, dark]),
      appInfo: () => '{"version":"1.2","build":"34"}',
      lockInfo: () => ({ available: true, on: false }),
      setLock: (on) => window.__bridge.locks.push(on),
    };
  });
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
  // A finger's pull, as the phone's touch events deliver it.
  const pull = (selector, from, to) =>
    page.evaluate(([selector, from, to]) => {
      const element = document.querySelector(selector);
      const touch = ([x, y]) => new Touch({ identifier: 1, target: element, clientX: x, clientY: y });
      const send = (type, at, down) =>
        element.dispatchEvent(new TouchEvent(type, { touches: down ? [touch(at)] : [], changedTouches: [touch(at)], bubbles: true, cancelable: true }));
      send("touchstart", from, true);
      for (let i = 1; i <= 6; i++) send("touchmove", [from[0] + ((to[0] - from[0]) * i) / 6, from[1] + ((to[1] - from[1]) * i) / 6], true);
      send("touchend", to, false);
    }, [selector, from, to]);
  // The page ignores a tap that follows a pull within 400 ms, as a finger
  // lifting off would make one; the next tap waits that guard out.
  const afterPull = () => page.waitForTimeout(450);
  const toast = (text) => page.locator(".toast", { hasText: text }).waitFor();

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
  // The answer's steps, folded under their count, open on a tap and stay
  // open through the next refresh; the agent's own model shows as a pill.
  const steps = page.locator(".message.theirs details.steps");
  await steps.locator("summary", { hasText: "2 steps" }).waitFor();
  if (await steps.evaluate((d) => d.open)) problems.push("the steps were not folded");
  await steps.locator("summary").tap();
  await steps.locator("li", { hasText: "ls -la" }).getByText("Terminal").waitFor();
  await page.waitForResponse((answer) => answer.url().includes("/api/chat?"));
  await page.waitForResponse((answer) => answer.url().includes("/api/chat?"));
  if (!(await steps.evaluate((d) => d.open))) problems.push("a refresh folded the steps again");
  const pill = await page.locator(".chat-bar .model-pill").textContent();
  if (pill !== "model-a") problems.push("the model pill showed " + JSON.stringify(pill));
  await shot("chat-answer");
  if (await page.locator(".banner").count()) problems.push("a notice came up for the chat that is open");

  // The model chip: the sheet shows the account's models and levels, and
  // saving marks the chip as the chat's own choice.
  await page.getByRole("button", { name: /^Model and effort: / }).tap();
  await page.getByRole("dialog", { name: "Model and effort" }).waitFor();
  await page.selectOption("#choice-effort", "high");
  await shot("choice-sheet");
  // The account's default model: the chat's own choice has no model to show.
  await page.selectOption("#choice-model", "");
  await page.getByRole("button", { name: "Save for the chat" }).tap();
  await toast("Saved for this chat");
  await page.locator(".chat-bar .model-pill").waitFor({ state: "detached" });
  // A toast pushed sideways goes away.
  await pull(".toast", [195, 760], [390, 765]);
  await page.locator(".toast").waitFor({ state: "detached" });
  await afterPull();
  await page.locator(".chip.own", { hasText: "High" }).waitFor();

  // Earlier chats list this conversation; the sheet is pulled down to close.
  await page.getByRole("button", { name: "Earlier chats" }).tap();
  await page.locator(".sheet [data-conversation-pick]").first().waitFor();
  await shot("earlier-chats");
  await pull(".sheet", [195, 600], [195, 900]);
  await page.locator(".sheet").waitFor({ state: "detached" });
  await afterPull();

  // A new chat for an agent without two projects starts at once, empty.
  await page.getByRole("button", { name: "New chat" }).tap();
  await toast("The new chat is ready");
  await page.getByText("Start with a first message").waitFor();
  await page.getByRole("button", { name: "Earlier chats" }).tap();
  await page.locator(".sheet [data-conversation-pick]").nth(1).waitFor();
  await page.locator(".sheet-back").tap({ position: { x: 20, y: 20 } });
  await page.locator(".sheet").waitFor({ state: "detached" });

  // The agent sheet from the name in the bar.
  await page.locator(".chat-bar .who").tap();
  await page.getByRole("button", { name: "Start a new chat" }).waitFor();
  await shot("agent-sheet");
  await page.locator(".sheet-back").tap({ position: { x: 20, y: 20 } });
  await page.locator(".sheet").waitFor({ state: "detached" });

  // The wide layout keeps the list beside the chat.
  await page.setViewportSize({ width: 1024, height: 768 });
  await page.locator(".split .list-pane nav.tabs").waitFor();
  await shot("wide-chat");
  await page.setViewportSize({ width: 390, height: 844 });
  await page.locator(".split").waitFor({ state: "detached" });

  // A pull from the left edge goes back to the list.
  await pull("#app", [6, 400], [260, 400]);
  await page.getByRole("tab", { name: "Chats" }).waitFor();
  await afterPull();

  // The chat search keeps matching rows and says when nothing matches.
  await page.fill("#search", "zzzz");
  await page.getByText("Nothing found").waitFor();
  await shot("chats-search-empty");
  await page.fill("#search", agentName.slice(0, 4).toUpperCase());
  await page.locator("button.item", { hasText: agentName }).waitFor();

  // A new approval while the chat is closed raises a notice; its tap opens the chat.
  await page.getByRole("tab", { name: "Home" }).tap();
  await page.evaluate(async () => {
    const token = localStorage.getItem("velmar-token");
    const state = await (await fetch("/api/state", { headers: { Authorization: "Bearer " + token } })).json();
    await fetch("/api/send", {
      method: "POST",
      headers: { Authorization: "Bearer " + token, "Content-Type": "application/json" },
      body: JSON.stringify({ agentId: state.agents[0].id, conversationId: "", text: "Say hello again", files: [] }),
    });
  });
  const banner = page.locator(".banner", { hasText: "is waiting for approval" });
  await banner.waitFor();
  await shot("notice");
  await banner.tap();
  await page.locator("#text").waitFor();
  await page.getByRole("button", { name: "Approve" }).tap();
  await toast("Approved");
  await page.getByRole("button", { name: "Back" }).tap();

  // The composer's attach menu takes files and shows pictures as previews.
  await page.locator(".chat-bar").waitFor({ state: "detached" });
  await page.getByRole("tab", { name: "Chats" }).tap();
  await page.locator("button.item", { hasText: agentName }).tap();
  await page.getByRole("button", { name: "Attach" }).tap();
  const pixel = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");
  await page.locator("input[data-attach][accept^='image/*,video']").setInputFiles({ name: "dot.png", mimeType: "image/png", buffer: pixel });
  await page.locator(".files img.thumb").waitFor();
  if (await page.locator("#send").isDisabled()) problems.push("a picture alone did not enable sending");
  await shot("composer-file");
  await page.getByRole("button", { name: "Remove" }).tap();
  await page.locator(".files img.thumb").waitFor({ state: "detached" });
  if (!(await page.locator("#send").isDisabled())) problems.push("sending stayed on with neither text nor file");

  // Dictation: the clock runs while recording; without a speech model the
  // computer's own message comes back and nothing is sent.
  await page.locator("[data-dictate]").tap();
  await page.locator("#dictation-clock").waitFor();
  await shot("dictating");
  await page.locator("[data-dictate]").tap();
  await page.locator(".composer .error", { hasText: "Model pro diktování" }).waitFor({ timeout: 30_000 });
  await page.locator("#text").waitFor();
  await page.getByRole("button", { name: "Back" }).tap();

  // The promotion tab: the waiting post is approved and moves to the scheduled ones.
  await page.getByRole("tab", { name: "Home" }).tap();
  // A result dismissed on the home screen stays away, also after a reload.
  // The one read is the one tapped: a result finishing meanwhile comes first
  // in the list, and a tap retried on "the first" would dismiss that one.
  const dismissed = await page.locator("[data-dismiss]").first().getAttribute("data-dismiss");
  const dismiss = page.locator(`[data-dismiss="${dismissed}"]`);
  await dismiss.tap();
  await dismiss.waitFor({ state: "detached" });
  await page.locator("button.promo").tap();
  await page.locator(".card", { hasText: "Spring sale" }).waitFor();
  await shot("promotion");
  await page.locator(".card", { hasText: "Spring sale" }).getByRole("button", { name: "Approve" }).tap();
  await toast("Post approved");
  await page.locator(".card", { hasText: "Spring sale" }).getByText("Scheduled").waitFor();
  await page.getByRole("button", { name: "Channels" }).tap();
  await page.getByText("No channel. Channels are added on the computer.").waitFor();

  // Text shared from another app lands in the new-task sheet.
  await page.getByRole("tab", { name: "Home" }).tap();
  await page.evaluate(() => window.velmarShare({ text: "Shared shopping list", files: [{ name: "list.txt", type: "text/plain", data: btoa("milk") }] }));
  await page.getByRole("dialog", { name: "What's needed?" }).waitFor();
  if ((await page.inputValue("#task-text")) !== "Shared shopping list") problems.push("shared text did not reach the new-task sheet");
  await page.locator(".sheet .chip", { hasText: "list.txt" }).waitFor();
  await page.locator(".sheet-back").tap({ position: { x: 20, y: 20 } });
  await page.locator(".sheet").waitFor({ state: "detached" });
  // A notice the app asks for.
  await page.evaluate(() => window.showBanner("From the app", "A reminder", "", ""));
  await page.locator(".banner", { hasText: "From the app" }).waitFor();
  await pull(".banner", [195, 60], [195, -200]);
  await page.locator(".banner").waitFor({ state: "detached" });
  await afterPull();

  // The new-task sheet sends to the chosen agent and opens its chat.
  await page.getByRole("button", { name: "What's needed?" }).tap();
  await page.getByRole("dialog", { name: "What's needed?" }).waitFor();
  await page.fill("#task-text", "Water the plants");
  await shot("new-task");
  await page.locator("#task-send").tap();
  await page.locator(".approval", { hasText: "Water the plants" }).waitFor();
  await page.getByRole("button", { name: "Approve" }).tap();
  await toast("Approved");
  await page.getByRole("button", { name: "Back" }).tap();

  // New project and new agent sheets.
  await page.getByRole("tab", { name: "Projects" }).tap();
  await page.getByRole("button", { name: "+ Project" }).tap();
  await page.fill("#project-name", "Garden shed");
  await shot("new-project");
  await page.getByRole("button", { name: "Create project" }).tap();
  await toast("The project is created");
  await page.locator(".tile", { hasText: "Garden shed" }).waitFor();
  await shot("projects");
  // The project page, and a new agent from it with its project chosen.
  await page.locator(".tile", { hasText: "Garden shed" }).tap();
  await page.getByRole("heading", { name: "Garden shed" }).waitFor();
  await shot("project-page");
  await page.getByRole("button", { name: "New agent in this project" }).tap();
  await page.getByRole("dialog", { name: "New agent" }).waitFor();
  const chosen = await page.locator("#agent-project option:checked").textContent();
  if (chosen !== "Garden shed") problems.push("the new agent sheet did not choose the project it was opened from: " + chosen);
  await page.getByRole("button", { name: "Cancel" }).tap();
  await page.locator(".sheet").waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Back" }).tap();
  await page.getByRole("button", { name: "+ Agent" }).tap();
  await page.getByRole("dialog", { name: "New agent" }).waitFor();
  await shot("new-agent");
  await page.getByRole("button", { name: "Cancel" }).tap();
  await page.locator(".sheet").waitFor({ state: "detached" });

  await page.getByRole("tab", { name: "Activity" }).tap();
  await page.getByRole("button", { name: "Done" }).first().waitFor();
  await shot("activity");

  await page.getByRole("tab", { name: "To-dos" }).tap();
  await page.fill("#todo-title", "Buy nails");
  await page.getByRole("button", { name: "Add" }).tap();
  await toast("To-do added");
  await page.locator(".todo", { hasText: "Buy nails" }).waitFor();
  await shot("todos");

  // Language and theme from the settings, kept across a reload.
  await page.getByRole("button", { name: "Settings" }).tap();
  await page.getByText("App version 1.2 (34)").waitFor();
  await page.getByLabel("Unlock with face or fingerprint").check();
  const bridge = await page.evaluate(() => window.__bridge);
  if (!bridge.locks.includes(true)) problems.push("the lock switch did not ask the app");
  if (!bridge.status.includes('{"waiting":1}') || !bridge.status.includes('{"waiting":0}'))
    problems.push("the app was not told the waiting count: " + bridge.status.join(" "));
  if (!bridge.bars.length) problems.push("the app was not told the bar colours");
  await page.getByRole("button", { name: "Disconnect this phone" }).tap();
  await page.getByRole("dialog", { name: "Disconnect this phone?" }).waitFor();
  await shot("unpair-sheet");
  await page.getByRole("button", { name: "Keep connected" }).tap();
  await page.locator(".sheet").waitFor({ state: "detached" });
  await page.selectOption("#theme", "dark");
  await page.selectOption("#lang", "de");
  await page.getByRole("heading", { name: "Einstellungen" }).waitFor();
  await shot("settings");
  await page.reload();
  await page.getByRole("tab", { name: "Aufgaben" }).waitFor();
  if ((await page.evaluate(() => document.documentElement.dataset.theme)) !== "dark") problems.push("the theme was not kept");
  if ((await page.evaluate(() => document.documentElement.lang)) !== "de") problems.push("the language was not kept");
  await page.getByRole("button", { name: "Was ist zu tun?" }).waitFor();
  await shot("home-dark-de");
  if (await page.locator(`[data-dismiss="${dismissed}"]`).count()) problems.push("a dismissed result came back after the reload");

  // A lost pairing shows the pairing view again, not an error loop.
  await page.evaluate(() => localStorage.setItem("velmar-token", "not-a-token"));
  await page.reload();
  await page.getByText("Telefon koppeln").waitFor();
  const after = await page.evaluate(() => localStorage.getItem("velmar-token"));
  if (after !== null) problems.push("a refused token stayed stored");

  // A blank page running one of the case files beside this script.
  const casesPage = async (file) => {
    const bundle = await build({ entryPoints: [fileURLToPath(new URL(file, import.meta.url))], bundle: true, format: "iife", write: false });
    const blank = await context.newPage();
    await blank.setContent("<!doctype html><body></body>");
    await blank.addScriptTag({ content: bundle.outputFiles[0].text });
    return blank;
  };

  // The page's Markdown renderer on hostile input: nothing runs or loads.
  const probe = await casesPage("markdown_cases.ts");
  const rendered = await probe.evaluate(() => window.__render());
  if (rendered.alive.length) problems.push("live markup: " + rendered.alive.join(" "));
  if (!rendered.kept.includes("<strong>bold</strong>") || !rendered.kept.includes('href="https://example.com"'))
    problems.push("plain Markdown lost: " + rendered.kept);
  if (await probe.evaluate(() => window.__hit)) problems.push("a hostile script ran");

  // The page's text rules: previews, model choices, notices, search, pulls.
  const rules = await casesPage("logic_cases.ts");
  for (const wrong of await rules.evaluate(() => window.__logic())) problems.push("text rule: " + wrong);
  console.log(JSON.stringify({ ok: problems.length === 0, problems }));
} catch (error) {
  if (page && shots) await page.screenshot({ path: `${shots}/failure.png` }).catch(() => undefined);
  if (page) problems.push("shown: " + (await page.locator("#app").innerText().catch(() => "")));
  console.log(JSON.stringify({ ok: false, problems: [...problems, String(error && error.stack || error)] }));
} finally {
  await browser.close();
}
