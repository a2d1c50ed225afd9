// The phone web app: pairing, the refreshed state, the five tabs, the chat
// page with its composer, and the settings.
import { api, storeToken, storedToken, NO_ANSWER } from "./api";
import { LANGS, LANG_NAMES, Lang, pickLang, setLang, t, lang } from "./i18n";
import { markdownToHtml } from "./markdown";
import { startDictation, DictationSession } from "./dictation";
import { applyTheme, fitViewport, loadPrefs, savePrefs, Prefs } from "./frame";

type Tab = "home" | "chats" | "todos" | "projects" | "activity";
const TABS: [Tab, string][] = [
  ["home", "Domů"], ["chats", "Chaty"], ["todos", "Úkoly"], ["projects", "Projekty"], ["activity", "Aktivita"],
];

const app = document.getElementById("app")!;
let data: any = null;
let tab: Tab = "home";
let page: { kind: "chat"; agent: string; conversation: string } | { kind: "settings" } | null = null;
let chatView: any = null;
let failures = 0;
let lastGood = 0;
let offline = false;
let shownMarkup = "";
let prefs: Prefs = loadPrefs();
let pendingFiles: File[] = [];
let dictation: DictationSession | null = null;
let notice = "";

function escapeHtml(text: unknown): string {
  return String(text ?? "").replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]!);
}
const e = escapeHtml;

function storage(kind: "local" | "session"): Storage | null {
  try {
    return kind === "local" ? localStorage : sessionStorage;
  } catch {
    return null;
  }
}

function chooseLanguage(): void {
  const query = new URLSearchParams(location.search).get("lang");
  const fragment = new URLSearchParams(location.hash.slice(1)).get("lang");
  const store = storage("local");
  let remembered: string | null = null;
  try {
    if (query) store?.setItem("velmar-lang", query);
    else if (fragment && !store?.getItem("velmar-lang")) store?.setItem("velmar-lang", fragment);
    remembered = store?.getItem("velmar-lang") ?? null;
  } catch {
    remembered = null;
  }
  const wanted = query || remembered || fragment || navigator.language || "en";
  const chosen = pickLang(wanted);
  setLang(chosen);
  document.documentElement.lang = chosen;
}

// Seconds since the epoch (or an ISO text) as a short relative time.
export function timeText(at: unknown, now = Date.now()): string {
  let ms = typeof at === "number" ? at * 1000 : typeof at === "string" ? Date.parse(at) : NaN;
  if (!Number.isFinite(ms)) return "";
  const minutes = Math.floor((now - ms) / 60000);
  if (minutes < 1) return t("právě teď");
  if (minutes < 60) return t("před {0} min", minutes);
  if (minutes < 24 * 60) return t("před {0} h", Math.floor(minutes / 60));
  if (minutes < 48 * 60) return t("včera");
  return new Date(ms).toLocaleDateString(lang(), { day: "numeric", month: "numeric" });
}

function agentOf(id: string): any {
  return (data?.agents ?? []).find((a: any) => a.id === id) ?? { id, name: id };
}

function avatar(agent: any): string {
  const src = typeof agent.avatar === "string" && agent.avatar ? agent.avatar : "";
  if (src.startsWith("/api/")) return `<img class="avatar" alt="" data-api-src="${e(src)}">`;
  if (src.startsWith("/")) return `<img class="avatar" alt="" src="${e(src)}">`;
  return `<span class="avatar initial" aria-hidden="true">${e(String(agent.name ?? "?").slice(0, 1))}</span>`;
}

function statusText(status: string): string {
  return ({ done: "Hotovo", failed: "Selhalo", running: "Běží", waiting: "Čeká" } as Record<string, string>)[status] ?? status;
}

function approvalCard(item: any): string {
  const agent = agentOf(item.agentId);
  return `<article class="card" data-own>
    <header>${avatar(agent)}<b data-own>${e(agent.name)}</b></header>
    <p class="prompt">${e(item.prompt)}</p>
    <div class="row"><button class="primary" data-decide="${e(item.id)}" data-approve="1">${t("Schválit")}</button>
    <button data-decide="${e(item.id)}" data-approve="0">${t("Odmítnout")}</button></div></article>`;
}

function postCard(post: any): string {
  const agent = agentOf(post.agentId);
  return `<article class="card">
    <header>${avatar(agent)}<b>${e(agent.name)}</b> <small>${e(post.channel)}</small></header>
    <p class="post">${e(post.text)}</p>
    ${post.image ? `<img class="picture" alt="" data-api-src="${e(post.image)}">` : ""}
    <div class="row"><button class="primary" data-post="${e(post.id)}" data-approve="1">${t("Schválit")}</button>
    <button data-post="${e(post.id)}" data-approve="0">${t("Odmítnout")}</button></div></article>`;
}

function empty(): string {
  return `<p class="empty">${t("Zatím tu nic není.")}</p>`;
}

function homeTab(): string {
  const approvals = data.approvals ?? [];
  const posts = data.posts ?? [];
  const running = data.running ?? [];
  const results = data.results ?? [];
  let html = "";
  if (approvals.length) html += `<h2>${t("Čeká na schválení")}</h2>` + approvals.map(approvalCard).join("");
  if (posts.length) html += `<h2>${t("Příspěvky ke schválení")}</h2>` + posts.map(postCard).join("");
  if (running.length)
    html += `<h2>${t("Běží")}</h2>` + running.map((r: any) => `<button class="item" data-open="${e(r.agentId)}">${avatar(agentOf(r.agentId))}<span><b>${e(agentOf(r.agentId).name)}</b><small>${e(r.prompt)}</small></span></button>`).join("");
  if (results.length)
    html += `<h2>${t("Hotovo")}</h2>` + results.map((r: any) => `<button class="item" data-open="${e(r.agentId)}" data-conversation="${e(r.conversationId)}">${avatar(agentOf(r.agentId))}<span><b>${e(r.title)}</b><small>${e(r.summary)}</small></span><time>${e(timeText(r.at))}</time></button>`).join("");
  return html || empty();
}

function chatsTab(): string {
  const chats = data.chats ?? [];
  const seen = new Set(chats.map((c: any) => c.agentId));
  const rows = chats.map((c: any) => {
    const agent = agentOf(c.agentId);
    return `<button class="item" data-open="${e(c.agentId)}">${avatar(agent)}<span><b>${e(agent.name)}</b><small>${e(c.preview ?? "")}</small></span><time>${e(timeText(c.at))}</time></button>`;
  });
  for (const agent of data.agents ?? [])
    if (!seen.has(agent.id))
      rows.push(`<button class="item" data-open="${e(agent.id)}">${avatar(agent)}<span><b>${e(agent.name)}</b><small>${e(agent.role ?? "")}</small></span></button>`);
  return rows.join("") || empty();
}

function todosTab(): string {
  const todos = data.todos ?? [];
  return todos.map((todo: any) => `<label class="item todo"><input type="checkbox" data-todo="${e(todo.id)}" ${todo.status === "done" ? "checked" : ""} aria-label="${e(todo.title)}"><span><b>${e(todo.title)}</b><small>${e(todo.due ?? "")}</small></span></label>`).join("") || empty();
}

function projectsTab(): string {
  const projects = data.projects ?? [];
  return projects.map((p: any) => `<article class="card"><h3>${e(p.name)}</h3><p>${e(p.brief ?? "")}</p>
    <div class="row">${(p.agents ?? []).map((id: string) => `<button class="chip" data-open="${e(id)}">${e(agentOf(id).name)}</button>`).join("")}</div></article>`).join("") || empty();
}

function activityTab(): string {
  const items = data.activity ?? [];
  return items.map((a: any) => `<button class="item" data-open="${e(a.agentId)}">${avatar(agentOf(a.agentId))}<span><b>${e(agentOf(a.agentId).name)}</b><small>${e(a.text)}</small></span><span class="badge ${e(a.status)}">${t(statusText(a.status))}</span></button>`).join("") || empty();
}

function offlineStrip(): string {
  if (!offline) return "";
  const time = new Date(lastGood).toLocaleTimeString(lang(), { hour: "2-digit", minute: "2-digit" });
  return `<div class="offline" role="status">${t("Počítač neodpovídá.")}${t(" Ukazuji poslední stav z {0}.", time)} <button data-retry>${t("Zkusit znovu")}</button></div>`;
}

function chatPage(): string {
  const open = page as { kind: "chat"; agent: string; conversation: string };
  const agent = agentOf(open.agent);
  const view = chatView ?? {};
  const messages = (view.messages ?? []).map((m: any) => {
    const mine = m.role === "user";
    const body = mine ? `<p>${e(m.text)}</p>` : markdownToHtml(String(m.text ?? ""));
    const images = (m.images ?? []).map((src: string) => `<img class="picture" alt="" data-api-src="${e(src)}">`).join("");
    return `<div class="message ${mine ? "mine" : "theirs"}" data-own>${body}${images}</div>`;
  });
  const waiting = view.waiting ? approvalCard({ ...view.waiting, agentId: open.agent }) : "";
  const running = view.run ? `<p class="running" role="status">${t("Pracuje…")}</p>` : "";
  const files = pendingFiles.map((f) => `<span class="chip">${e(f.name)}</span>`).join("");
  return `<header class="top"><button data-back aria-label="${t("Zpět")}">‹</button>${avatar(agent)}<h1 data-own>${e(agent.name)}</h1></header>
  <main class="chat" id="messages">${messages.join("")}${waiting}${running}</main>
  <form class="composer" id="composer">
    <div class="files">${files}</div>
    ${notice ? `<p class="error" role="alert">${e(notice)}</p>` : ""}
    <div class="row">
      <label class="icon" aria-label="${t("Přiložit obrázek")}">+<input type="file" accept="image/*" multiple id="file" hidden></label>
      <textarea id="text" rows="1" placeholder="${t("Napište zprávu")}" aria-label="${t("Napište zprávu")}"></textarea>
      <button type="button" class="icon" data-dictate aria-label="${t(dictation ? "Zastavit" : "Diktovat")}">${dictation ? "■" : "🎙"}</button>
      <button type="submit" class="primary" aria-label="${t("Odeslat")}">${t("Odeslat")}</button>
    </div>
  </form>`;
}

function settingsPage(): string {
  const connection = offline ? "Odpojeno" : data?.connection?.online ? "Připojeno" : "Nedostupný";
  const themes: [string, string][] = [["auto", "Automaticky"], ["light", "Světlý"], ["dark", "Tmavý"], ["sunset", "Sunset"], ["lavender", "Lavender"], ["mint", "Mint"], ["dune", "Dune"]];
  return `<header class="top"><button data-back aria-label="${t("Zpět")}">‹</button><h1>${t("Nastavení")}</h1></header>
  <main class="settings">
    <p>${e(data?.connection?.computer ?? "")} · ${t(connection)}</p>
    <label>${t("Jazyk")} <select id="lang">${LANGS.map((l) => `<option value="${l}" ${l === lang() ? "selected" : ""}>${LANG_NAMES[l]}</option>`).join("")}</select></label>
    <label>${t("Vzhled")} <select id="theme">${themes.map(([v, label]) => `<option value="${v}" ${v === prefs.theme ? "selected" : ""}>${t(label)}</option>`).join("")}</select></label>
    <button data-unpair>${t("Zrušit spárování")}</button>
  </main>`;
}

function mainScreen(): string {
  const body = { home: homeTab, chats: chatsTab, todos: todosTab, projects: projectsTab, activity: activityTab }[tab]();
  return `<header class="top"><h1>Velmar</h1><button data-settings aria-label="${t("Nastavení")}">⚙</button></header>
  <main id="tab" class="tab-${tab}">${body}</main>
  ${offlineStrip()}
  <nav class="tabs" role="tablist">${TABS.map(([id, label]) => `<button role="tab" aria-selected="${id === tab}" data-tab="${id}">${t(label)}</button>`).join("")}</nav>`;
}

// Rebuilds the markup only when it changed, so an unchanged refresh
// touches nothing (and a half-typed message survives).
function draw(): void {
  let markup: string;
  if (!data) markup = `<main class="center"><h1>${t("Počítač neodpovídá")}</h1><p>${t("Zkontrolujte, že Velmar na počítači běží.")}</p><button data-reload>${t("Zkusit znovu")}</button></main>`;
  else if (page?.kind === "chat") markup = chatPage();
  else if (page?.kind === "settings") markup = settingsPage();
  else markup = mainScreen();
  if (markup === shownMarkup) return;
  const typed = (document.getElementById("text") as HTMLTextAreaElement | null)?.value ?? "";
  const focused = document.activeElement?.id === "text";
  shownMarkup = markup;
  app.innerHTML = markup;
  const text = document.getElementById("text") as HTMLTextAreaElement | null;
  if (text) {
    text.value = typed;
    if (focused) text.focus();
  }
  const messages = document.getElementById("messages");
  if (messages) messages.scrollTop = messages.scrollHeight;
  loadPictures();
}

const pictureCache = new Map<string, Promise<string>>();
function loadPictures(): void {
  for (const img of Array.from(app.querySelectorAll<HTMLImageElement>("img[data-api-src]"))) {
    const src = img.dataset.apiSrc!;
    if (!pictureCache.has(src)) pictureCache.set(src, api.picture(src));
    pictureCache.get(src)!.then((url) => (img.src = url), () => img.remove());
  }
}

let firstAttempted = false;
async function refresh(): Promise<void> {
  try {
    const state = await api.state();
    failures = 0;
    offline = false;
    lastGood = Date.now();
    data = state;
  } catch {
    failures += 1;
    if (data && failures >= 2) offline = true;
  }
  firstAttempted = true;
  if (page?.kind === "chat") await reloadChat();
  draw();
}

async function reloadChat(): Promise<void> {
  if (page?.kind !== "chat") return;
  try {
    const view = await api.chat(page.agent, page.conversation);
    if (page?.kind === "chat") {
      chatView = view;
      if (!page.conversation && typeof view.conversationId === "string") page.conversation = view.conversationId;
    }
  } catch {
    // The next refresh tries again.
  }
}

async function openChat(agent: string, conversation = ""): Promise<void> {
  page = { kind: "chat", agent, conversation };
  chatView = null;
  notice = "";
  pendingFiles = [];
  draw();
  await reloadChat();
  draw();
}

async function act(work: () => Promise<unknown>): Promise<void> {
  notice = "";
  try {
    await work();
  } catch (error) {
    notice = error instanceof Error ? error.message : NO_ANSWER;
    if (page?.kind !== "chat") alert(notice);
  }
  await refresh();
}

async function send(): Promise<void> {
  if (page?.kind !== "chat") return;
  const box = document.getElementById("text") as HTMLTextAreaElement;
  const text = box.value.trim();
  if (!text && !pendingFiles.length) return;
  const open = page;
  const files = pendingFiles;
  await act(async () => {
    const task = await api.send(open.agent, open.conversation, text, files);
    box.value = "";
    pendingFiles = [];
    if (!open.conversation && typeof task.conversationId === "string") open.conversation = task.conversationId;
  });
}

async function toggleDictation(): Promise<void> {
  if (dictation) {
    const session = dictation;
    dictation = null;
    draw();
    try {
      const text = await session.stop();
      const box = document.getElementById("text") as HTMLTextAreaElement | null;
      if (box) box.value = (box.value ? box.value + " " : "") + text;
    } catch (error) {
      notice = error instanceof Error ? error.message : t("Diktování se nepovedlo.");
    }
    draw();
    return;
  }
  try {
    dictation = await startDictation(lang());
  } catch (error) {
    notice = t(error instanceof Error ? error.message : "Diktování se nepovedlo.");
  }
  draw();
}

function deviceName(): string {
  const ua = navigator.userAgent;
  const phone = /iPhone/.test(ua) ? "iPhone" : /iPad/.test(ua) ? "iPad" : /Android/.test(ua) ? "Android" : "Telefon";
  const standalone = matchMedia("(display-mode: standalone)").matches;
  const browser = standalone ? "ikona" : /CriOS|Chrome/.test(ua) ? "Chrome" : /FxiOS|Firefox/.test(ua) ? "Firefox" : /EdgiOS|Edg/.test(ua) ? "Edge" : "Safari";
  const host = location.hostname;
  const route = /^100./.test(host) || /.ts.net$/.test(host) ? "Tailscale" : "Wi-Fi";
  return [phone, browser, route].join(" · ");
}

function pairingView(): void {
  const code = new URLSearchParams(location.hash.slice(1)).get("pair") ?? "";
  app.innerHTML = `<main class="center pairing">
    <div class="mark" aria-hidden="true">V</div>
    <h1>${t("Spojte telefon se svým počítačem")}</h1>
    <p>${t("V Velmar na počítači otevřete Nastavení, Telefon. Opište kód, který tam uvidíte.")}</p>
    <form id="pair"><input id="code" maxlength="8" autocapitalize="characters" autocomplete="off" spellcheck="false" placeholder="••••••••" aria-label="${t("Kód")}" value="${e(code.replace(/\W/g, ""))}">
    <p class="error" id="pair-error" role="alert"></p>
    <button type="submit" class="primary">${t("Spárovat telefon")}</button></form></main>`;
  const form = document.getElementById("pair") as HTMLFormElement;
  const submit = async () => {
    const field = document.getElementById("code") as HTMLInputElement;
    try {
      const answer = await api.pair(field.value.trim(), deviceName());
      storeToken(String(answer.token ?? ""));
      history.replaceState(null, "", location.pathname);
      location.reload();
    } catch (error) {
      document.getElementById("pair-error")!.textContent = error instanceof Error ? error.message : t(NO_ANSWER);
    }
  };
  form.addEventListener("submit", (event) => {
    event.preventDefault();
    void submit();
  });
  // A pairing link's code is tried once per tab, so a refused code is no loop.
  const session = storage("session");
  if (code && session?.getItem("velmar-auto-pair") !== code) {
    try {
      session?.setItem("velmar-auto-pair", code);
    } catch {
      // Without session storage the code is still tried only on this load.
    }
    void submit();
  }
}

app.addEventListener("click", (event) => {
  const target = (event.target as HTMLElement).closest("button,[data-open]") as HTMLElement | null;
  if (!target) return;
  const d = target.dataset;
  if (d.tab) {
    tab = d.tab as Tab;
    draw();
  } else if (d.open) void openChat(d.open, d.conversation ?? "");
  else if (d.back !== undefined) {
    page = null;
    chatView = null;
    draw();
  } else if (d.settings !== undefined) {
    page = { kind: "settings" };
    draw();
  } else if (d.decide) void act(() => api.decide(d.decide!, d.approve === "1"));
  else if (d.post) void act(() => api.post(d.post!, d.approve === "1"));
  else if (d.retry !== undefined) void refresh();
  else if (d.reload !== undefined) location.reload();
  else if (d.dictate !== undefined) void toggleDictation();
  else if (d.unpair !== undefined) {
    storeToken(null);
    location.reload();
  }
});

app.addEventListener("submit", (event) => {
  if ((event.target as HTMLElement).id !== "composer") return;
  event.preventDefault();
  void send();
});

app.addEventListener("change", (event) => {
  const target = event.target as HTMLInputElement;
  if (target.id === "file" && target.files) {
    pendingFiles = [...pendingFiles, ...Array.from(target.files)];
    draw();
  } else if (target.dataset.todo) {
    void act(() => api.todo({ id: target.dataset.todo, status: target.checked ? "done" : "open" }));
  } else if (target.id === "lang") {
    try {
      localStorage.setItem("velmar-lang", target.value);
    } catch {
      // The choice then lasts for this page only.
    }
    setLang(target.value as Lang);
    document.documentElement.lang = target.value;
    draw();
  } else if (target.id === "theme") {
    prefs = { ...prefs, theme: target.value };
    savePrefs(prefs);
    applyTheme(prefs.theme);
  }
});

function start(): void {
  chooseLanguage();
  applyTheme(prefs.theme);
  document.documentElement.dataset.size = prefs.size;
  fitViewport();
  if (!storedToken()) {
    pairingView();
    return;
  }
  void refresh();
  setInterval(() => {
    if (document.visibilityState === "visible" && storedToken()) void refresh();
  }, 2500);
  void firstAttempted;
}

start();
