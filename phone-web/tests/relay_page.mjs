// Drives the phone page in Chromium through the relay: the page is loaded
// from the relay (the page bundle the computer handed it) by the relay's
// pairing link, pairs, opens the agent's chat, sends, approves the run and
// reads the answer; every call travels sealed over the relay's websocket.
//   node relay_page.mjs <pairing link> <agent name> <shots folder>
// Prints one JSON line.
import { launchPhoneBrowser, phoneContext } from "./phone_browser.mjs";
import { mkdirSync } from "node:fs";

const [link, agentName, shots] = process.argv.slice(2);
const browser = await launchPhoneBrowser();
const problems = [];
const logs = [];  // shown when the run fails
let page = null;
try {
  const context = await phoneContext(browser);
  const relayOrigin = new URL(link).origin;
  page = await context.newPage();
  page.on("console", (message) => {
    logs.push(`${message.type()}: ${message.text()}`);
    if (message.type() === "error" && !/Failed to load resource/.test(message.text())) problems.push(message.text());
  });
  page.on("pageerror", (error) => problems.push(String(error)));
  page.on("requestfailed", (request) => logs.push(`failed: ${request.url()} ${request.failure()?.errorText}`));
  page.on("response", (response) => logs.push(`${response.status()} ${response.url()}`));
  // The page's calls are counted on the relay's websocket: request ids sent
  // by the page and ids whose answer came back.
  const sent = new Set();
  const answered = new Set();
  const chunks = new Map();  // request id → frames the page sent for it
  let sentBytes = 0;
  page.on("websocket", (socket) => {
    if (!new URL(socket.url()).pathname.endsWith("/ws/phone")) return;
    const idOf = (payload) => {
      try {
        const frame = JSON.parse(String(payload));
        return frame.t === "msg" && typeof frame.d === "string" ? frame.d.split(":")[0] : null;
      } catch {
        return null;
      }
    };
    socket.on("framesent", ({ payload }) => {
      const id = idOf(payload);
      if (!id) return;
      sent.add(id);
      sentBytes += String(payload).length;
      chunks.set(id, (chunks.get(id) ?? 0) + 1);
    });
    socket.on("framereceived", ({ payload }) => idOf(payload) && answered.add(idOf(payload)));
  });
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
  // The page's own files come from its folder on the relay, which serves
  // many pairs: the fonts, the manifest and the icons it names.
  const files = await page.evaluate(async () => {
    await document.fonts.ready;
    const fonts = [...document.fonts].filter((face) => face.status === "loaded").length;
    const manifestAddress = document.querySelector('link[rel="manifest"]').href;
    const manifest = await (await fetch(manifestAddress)).json();
    const icons = [document.querySelector('link[rel="apple-touch-icon"]').href,
      ...manifest.icons.map((icon) => new URL(icon.src, manifestAddress).href)];
    const statuses = await Promise.all(icons.map(async (address) => [address, (await fetch(address)).status]));
    return { fonts, manifestAddress, start: new URL(manifest.start_url, manifestAddress).pathname, statuses, here: location.pathname };
  });
  if (files.fonts < 1) problems.push("the page's font did not load through the relay");
  if (!files.manifestAddress.includes(files.here)) problems.push("the manifest is not in the page's folder: " + files.manifestAddress);
  if (files.start !== files.here) problems.push("the manifest starts elsewhere: " + files.start);
  for (const [address, status] of files.statuses) if (status !== 200) problems.push(`icon ${address}: ${status}`);

  await page.getByRole("tab", { name: "Chats" }).tap();
  const row = page.locator("button.item", { hasText: agentName });
  await row.waitFor();
  await shot("relay-chats");
  await row.tap();
  // A file the computer could not put back together (under the page's byte
  // limit, but more than 61 chunks once sealed) is refused before anything
  // is sent.
  await page.getByRole("button", { name: "Attach" }).tap();
  const bytesBefore = sentBytes;
  await page.locator("input[data-attach]:not([accept])").setInputFiles({ name: "big.bin", mimeType: "application/octet-stream", buffer: Buffer.alloc(25_000_000) });
  await page.locator(".files").waitFor();
  await page.getByRole("button", { name: "Send" }).tap();
  await page.locator(".composer .error", { hasText: "too large to send through the Velmar server" }).waitFor({ timeout: 60_000 });
  if (sentBytes - bytesBefore > 1_000_000) problems.push("a file above the limit was sent: " + (sentBytes - bytesBefore) + " bytes");
  await page.getByRole("button", { name: "Remove" }).tap();
  await page.getByRole("button", { name: "Remove" }).waitFor({ state: "detached" });

  // A file of more than one chunk goes along; the call waits the long time.
  await page.getByRole("button", { name: "Attach" }).tap();
  const notes = Buffer.alloc(1_500_000, "relay notes ");
  await page.locator("input[data-attach]:not([accept])").setInputFiles({ name: "notes.txt", mimeType: "text/plain", buffer: notes });
  await page.locator(".files").waitFor();
  await page.locator("#text").fill("Say hello");
  await page.getByRole("button", { name: "Send" }).tap();
  const approve = page.getByRole("button", { name: "Approve" });
  await approve.waitFor({ timeout: 60_000 });
  await approve.tap();
  await page.locator(".message.mine", { hasText: "Say hello" }).waitFor({ timeout: 60_000 });
  await page.locator(".message.theirs", { hasText: "Done." }).waitFor({ timeout: 60_000 });
  await shot("relay-chat-answer");
  const stats = { sent: sent.size, answered: [...answered].filter((id) => sent.has(id)).length };
  if (![...chunks.values()].some((count) => count >= 2)) problems.push("the file did not go in several chunks");
  if (stats.answered < 3) problems.push("too few answers through the relay: " + JSON.stringify(stats));
  console.log(JSON.stringify({ ok: problems.length === 0, problems, stats }));
} catch (error) {
  if (page && shots) await page.screenshot({ path: `${shots}/relay-failure.png` }).catch(() => undefined);
  if (page) problems.push("shown: " + (await page.locator("#app").innerText().catch(() => "")));
  console.log(JSON.stringify({ ok: false, problems: [...problems, String((error && error.stack) || error)], logs }));
} finally {
  await browser.close();
}
