// The phone page in Chromium against a running phone server, each figure
// beside its anchor from the same run:
//   node page_bench.mjs <port> <token> [runs]
// - size: the page as served, raw and gzip, beside the sanitiser it bundles
//   (DOMPurify, minified), the one part of it that is not the page's own;
// - first render with the CPU throttled 4 times: from the start of the
//   navigation to the home screen drawn from the first state, and on to the
//   chat list after a tap, beside an anchor page on the same origin that
//   only fetches the state and lists the agents and their previews;
// - a refresh that changes nothing: the page's mutations and script time per
//   refresh, on the home screen and in an open chat, beside refreshes whose
//   state changes (one agent's status flips).
// Prints one JSON line.
import { createRequire } from "node:module";
import { gzipSync } from "node:zlib";
import { readFileSync } from "node:fs";

const [port, token, runsText] = process.argv.slice(2);
const runs = Number(runsText || 5);
const base = `http://127.0.0.1:${port}/`;
const require = createRequire(new URL("../../phone-web/package.json", import.meta.url));
const { chromium } = require("playwright-core");

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : 0;
};
const round = (value) => Math.round(value * 10) / 10;

// Marks the moment a selector first matches, from the page's own clock.
const markWhenShown = (selector) => {
  const mark = () => {
    if (window.__shownAt === undefined && document.querySelector(selector)) window.__shownAt = performance.now();
  };
  new MutationObserver(mark).observe(document, { childList: true, subtree: true });
};

const ANCHOR = `<!doctype html><meta charset="utf-8"><title>anchor</title><ul id="list"></ul><script>
fetch("/api/state", { headers: { Authorization: "Bearer " + localStorage.getItem("velmar-token") } })
  .then((answer) => answer.json())
  .then((state) => {
    const previews = new Map((state.chats || []).map((chat) => [chat.agentId, chat.preview || ""]));
    document.getElementById("list").innerHTML = (state.agents || [])
      .map((agent) => "<li><b>" + agent.name + "</b> " + (previews.get(agent.id) || "") + "</li>").join("");
    window.__shownAt = performance.now();
  });
</script>`;

const browser = await chromium.launch({
  executablePath: process.env.VELMAR_CHROMIUM || "/usr/bin/chromium",
  args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
});
const report = {};
try {
  const newPhone = async () => {
    const context = await browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true, locale: "cs-CZ" });
    await context.addInitScript((token) => localStorage.setItem("velmar-token", token), token);
    await context.route(base + "anchor.html", (route) => route.fulfill({ status: 200, contentType: "text/html", body: ANCHOR }));
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    return { context, page, cdp };
  };

  // Size.
  const served = Buffer.from(await (await fetch(base)).arrayBuffer());
  const purify = readFileSync(require.resolve("dompurify/dist/purify.min.js"));
  report.pageBytes = served.length;
  report.pageGzipBytes = gzipSync(served, { level: 9 }).length;
  report.sanitiserGzipBytes = gzipSync(purify, { level: 9 }).length;
  report.gzipRatioToSanitiser = round(report.pageGzipBytes / report.sanitiserGzipBytes);

  // First render, throttled.
  const homes = [], lists = [], anchors = [];
  for (let i = 0; i < runs; i++) {
    for (const which of ["page", "anchor"]) {
      const { context, page, cdp } = await newPhone();
      await cdp.send("Emulation.setCPUThrottlingRate", { rate: 4 });
      await page.addInitScript(markWhenShown, which === "page" ? "#tab .team" : "#list li");
      await page.goto(base + (which === "page" ? "" : "anchor.html"));
      await page.waitForFunction(() => window.__shownAt !== undefined, null, { timeout: 60_000 });
      const shown = await page.evaluate(() => window.__shownAt);
      if (which === "anchor") anchors.push(shown);
      else {
        homes.push(shown);
        const tapped = await page.evaluate(() => performance.now());
        await page.getByRole("tab", { name: "Chaty" }).tap();
        await page.locator("#tab button.item").first().waitFor({ timeout: 60_000 });
        lists.push((await page.evaluate(() => performance.now())) - tapped);
      }
      await context.close();
    }
  }
  report.firstHomeMs = round(median(homes));
  report.chatListAfterTapMs = round(median(lists));
  report.anchorListMs = round(median(anchors));
  report.firstHomeRatio = round(median(homes) / median(anchors));

  // Refreshes: unchanged, then changing, counted over the same number of
  // state answers.
  const { context, page, cdp } = await newPhone();
  // While changing, every answer gives the first agent the other status of
  // the one before.
  let changingAnswers = false, busy = false;
  await page.route(base + "api/state", async (route) => {
    const answer = await route.fetch();
    const state = await answer.json();
    if (changingAnswers && state.agents?.length) {
      busy = !busy;
      state.agents[0].status = busy ? "busy" : "free";
    }
    await route.fulfill({ response: answer, json: state });
  });
  await page.goto(base);
  await page.locator("[role=tab]").first().waitFor();
  await cdp.send("Performance.enable");
  const refreshes = 4;
  const measure = async (changing) => {
    await page.evaluate(() => {
      window.__mutations = 0;
      window.__observer?.disconnect();
      window.__changed = [];
      window.__observer = new MutationObserver((records) => {
        window.__mutations += records.length;
        for (const r of records) if (window.__changed.length < 5) window.__changed.push(r.type + " " + (r.target.id || r.target.className || r.target.nodeName));
      });
      window.__observer.observe(document.getElementById("app"), { childList: true, subtree: true, attributes: true, characterData: true });
    });
    changingAnswers = changing;
    // The answer in flight when the mode changed, and the one that undoes
    // it, are not counted.
    for (let i = 0; i < 2; i++) await page.waitForResponse((answer) => answer.url().endsWith("/api/state"));
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));
    await page.evaluate(() => ((window.__mutations = 0), (window.__changed = [])));
    const before = (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "ScriptDuration").value;
    for (let i = 0; i < refreshes; i++) {
      await page.waitForResponse((answer) => answer.url().endsWith("/api/state"));
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));
    }
    const after = (await cdp.send("Performance.getMetrics")).metrics.find((m) => m.name === "ScriptDuration").value;
    const changed = await page.evaluate(() => window.__changed);
    return { mutations: (await page.evaluate(() => window.__mutations)) / refreshes, scriptMs: ((after - before) * 1000) / refreshes, changed };
  };
  const unchanged = await measure(false);
  const changing = await measure(true);
  changingAnswers = false;
  report.unchangedRefreshMutations = unchanged.mutations;
  report.changedRefreshMutations = changing.mutations;
  report.unchangedRefreshScriptMs = round(unchanged.scriptMs);
  report.changedRefreshScriptMs = round(changing.scriptMs);
  // An open chat reloads its view with every refresh: unchanged, nothing moves.
  await page.getByRole("tab", { name: "Chaty" }).tap();
  // The chat's model choices come after its first drawing; counting starts
  // once they are there.
  const choicesLoaded = page.waitForResponse((answer) => answer.url().includes("/api/choices?"));
  await page.locator("#tab button.item").first().tap();
  await page.locator("#messages").waitFor();
  await choicesLoaded;
  const chat = await measure(false);
  report.unchangedChatRefreshMutations = chat.mutations;
  report.unchangedChatRefreshScriptMs = round(chat.scriptMs);
  // What moved, when something did: a live run's clock ticks on its own.
  report.unchangedMoved = [...unchanged.changed, ...chat.changed];
  await context.close();
  report.ok = true;
} catch (error) {
  report.ok = false;
  report.error = String((error && error.stack) || error);
} finally {
  await browser.close();
}
console.log(JSON.stringify(report));
