// The phone web app: pairing, the refreshed state, the five tabs, the chat
// page with its composer, and the settings.
import { api, storeToken, storedToken, NO_ANSWER } from "./api";
import { LANGS, LANG_NAMES, Lang, pickLang, setLang, t, lang } from "./i18n";
import { markdownToHtml, setDigestLanguage } from "./markdown";
import { pullable, tapAfterPull } from "./gestures";
import {
  ChoiceDraft, Notice, accountOf, adjustDraft, chatRows, choiceSummary, countForm, effortName, failureText, leftText, levelsOf,
  newNotices, preview, resetText, runningFor, sinceText, startingDraft, uniqueParts, escapeHtml as e,
  greetingName, greetingWords, projectColour, projectIcon,
} from "./text";
import { startDictation, DictationSession } from "./dictation";
import { applyTheme, fitViewport, loadPrefs, savePrefs, Prefs } from "./frame";
import { bridgeHas, bridgeInfo, callBridge } from "./host";
import { inRelayMode, relayComputerKey, relayLinkFragment, relayLinkToken } from "./relay";

type Tab = "home" | "chats" | "todos" | "projects" | "activity" | "promotion";
const TABS: [Tab, string][] = [
  ["home", "Domů"], ["chats", "Chaty"], ["todos", "Úkoly"], ["projects", "Projekty"], ["activity", "Aktivita"],
];

const app = document.getElementById("app")!;
// The file pickers live outside what a draw replaces: a page redrawn while
// the system's picker is open (an answer arriving meanwhile) would hand the
// chosen files to an input that is no longer in the page.
{
  const pickers = document.createElement("div");
  pickers.hidden = true;
  pickers.innerHTML = `<input type="file" id="attach-camera" accept="image/*" capture="environment" data-attach>
    <input type="file" id="attach-photo" accept="image/*,video/*" multiple data-attach>
    <input type="file" id="attach-file" multiple data-attach>`;
  document.body.append(pickers);
}
let data: any = null;
let tab: Tab = "home";
let page: { kind: "chat"; agent: string; conversation: string } | { kind: "settings" } | { kind: "project"; id: string } | null = null;
type Sheet =
  | { kind: "choice" }
  | { kind: "earlier"; list: any[] | null; error: string }
  | { kind: "newchat" }
  | { kind: "project"; error: string }
  | { kind: "agent"; project: string; error: string }
  | { kind: "task"; agent: string; error: string }
  | { kind: "agentinfo" }
  | { kind: "unpair" };
let sheet: Sheet | null = null;
let choices: any = null;
// The answers whose steps the user unfolded, by place in the chat: a redraw keeps them open.
const openSteps = new Set<number>();
let choiceDraft: ChoiceDraft | null = null;
let search = "";
let activityFilter = "all";
let promotionFilter = "";
let taskAgent = "";
let wideFull = false;
const LOCALES: Record<string, string> = { cs: "cs-CZ", en: "en-GB", de: "de-DE", es: "es-ES", fr: "fr-FR", it: "it-IT", nl: "nl-NL", pl: "pl-PL", pt: "pt-BR" };
const locale = () => LOCALES[lang()] ?? "en-GB";
let chatView: any = null;
let failures = 0;
let lastGood = 0;
let offline = false;
let shownMarkup = "";
let prefs: Prefs = loadPrefs();
let pendingFiles: File[] = [];
let dictation: DictationSession | null = null;
let dictationSince = 0;
let transcribing = false;
let attachOpen = false;
let pendingTaskFiles: File[] = [];
const previews = new WeakMap<File, string>();
let notice = "";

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

function timeText(at: unknown): string {
  return sinceText(at, locale());
}

function agentOf(id: string): any {
  return (data?.agents ?? []).find((a: any) => a.id === id) ?? { id, name: "Agent", status: "free" };
}

// Pictures the page loads itself: those behind the token and, through the
// relay, every picture of the computer, since the relay serves none.
function behindToken(src: string): boolean {
  return src.startsWith("/api/") || (inRelayMode() && src.startsWith("/"));
}

function avatar(agent: any, size = ""): string {
  const src = typeof agent.avatar === "string" && agent.avatar ? agent.avatar : "";
  const cls = `avatar ${size} status-${e(agent.status ?? "free")}`;
  const initial = e(String(agent.name ?? "?").slice(0, 1));
  if (behindToken(src)) return `<img class="${cls}" alt="" data-initial="${initial}" data-api-src="${e(src)}">`;
  if (src.startsWith("/")) return `<img class="${cls}" alt="" data-initial="${initial}" src="${e(src)}">`;
  return `<span class="${cls} initial" aria-hidden="true">${e(String(agent.name ?? "?").slice(0, 1))}</span>`;
}

function statusText(status: string): string {
  return ({ done: "Hotovo", failed: "Nepovedlo se", running: "Pracuje", waiting: "Čeká na vás" } as Record<string, string>)[status] ?? status;
}

function agentState(status: string): string {
  return ({ busy: "Pracuje", waiting: "Čeká na vás", failed: "Nepovedlo se" } as Record<string, string>)[status] ?? "Volný";
}

function approvalCard(item: any): string {
  const agent = agentOf(item.agentId);
  return `<article class="card approval" data-own>
    <header>${avatar(agent)}<b>${e(t("{0} čeká na schválení", agent.name))}</b></header>
    <small>${t("Zadání")}</small><p class="prompt">${e(item.prompt)}</p>
    <div class="row"><button data-decide="${e(item.id)}" data-approve="0">${t("Zamítnout")}</button>
    <button class="primary" data-decide="${e(item.id)}" data-approve="1">${t("Schválit")}</button></div></article>`;
}

const POST_STATES: Record<string, string> = {
  sent: "Odesláno", failed: "Nepovedlo se", rejected: "Zamítnuto", approved: "Naplánováno", sending: "Odesílá se",
};

function postCard(post: any, waiting: boolean): string {
  const agent = agentOf(post.agentId);
  const when = typeof post.at === "number" && post.at > 0
    ? new Date(post.at * 1000).toLocaleString(locale(), { weekday: "short", day: "numeric", month: "numeric", hour: "2-digit", minute: "2-digit" })
    : "";
  const state = waiting ? "" : `<p class="badge">${t(POST_STATES[post.status] ?? String(post.status ?? ""))}</p>
    ${typeof post.url === "string" && post.url.startsWith("https://") ? `<a href="${e(post.url)}" target="_blank" rel="noopener noreferrer">${t("Otevřít")}</a>` : ""}
    ${post.error ? `<p class="error">${e(post.error)}</p>` : ""}`;
  return `<article class="card">
    ${post.image ? `<img class="picture zoom" alt="" data-api-src="${e(post.image)}">` : ""}
    <header><b>${e(post.channel ?? "")}</b></header>
    <small>${e(when)}${t(", připravil ")}${e(agent.name)}</small>
    <p class="post" data-own>${e(post.text)}</p>
    ${state}
    ${waiting ? `<div class="row"><button data-post="${e(post.id)}" data-approve="0">${t("Zamítnout")}</button>
    <button class="primary" data-post="${e(post.id)}" data-approve="1">${t("Schválit")}</button></div>` : ""}</article>`;
}

function emptyText(title: string, line = ""): string {
  return `<div class="empty"><p><b>${t(title)}</b></p>${line ? `<p>${t(line)}</p>` : ""}</div>`;
}

function teamState(): string {
  const agents = data.agents ?? [];
  if (!agents.length) return "";
  const approvals = (data.approvals ?? []).length;
  if (approvals) return `<button class="link" data-goto="approvals">${e(t("{0} ke schválení", approvals))}</button>`;
  const busy = agents.filter((a: any) => a.status === "busy");
  if (busy.length === 1) return e(t("{0} pracuje", busy[0].name));
  if (busy.length > 1) return e(t(countForm(busy.length, lang(), "{0} pracuje", "{0} pracují", "{0} pracuje"), busy.length));
  return t("Připojeno");
}

const STATUS_ORDER: Record<string, number> = { waiting: 0, busy: 1, failed: 2, queued: 3 };

function homeTab(): string {
  const approvals = data.approvals ?? [];
  const agents: any[] = data.agents ?? [];
  const running = (data.running ?? []).filter((r: any) => r.status === "running");
  const results = (data.results ?? []).filter((r: any) => !prefs.dismissed.includes(r.id));
  const posts = data.posts ?? [];
  const channels = data.promotion?.channels ?? [];
  const who = greetingName(data.me?.name, prefs.vocative, lang() === "cs");
  const greeting = t(greetingWords(new Date().getHours())) + (who ? ", " : "");
  let html = `<p class="team-state">${teamState()}</p><h2 class="greeting" id="greeting">${e(greeting)}<span data-own>${e(who)}</span></h2>`;
  if (!agents.length) html += `<p>${t("Zatím tu není žádný agent. Vytvořte ho v Velmar na počítači a tady se hned objeví.")}</p>`;
  else {
    html += `<div class="row quick"><button class="primary grow" data-task>${t("Co je potřeba?")}</button>
      <button class="icon" data-task-dictate aria-label="${t("Diktovat")}">🎙</button></div>`;
    const juniors = new Set(agents.flatMap((a: any) => (Array.isArray(a.juniors) ? a.juniors : [])));
    const ids = new Set(agents.map((a) => a.id));
    const seniors = agents.filter((a) => !juniors.has(a.id) || !agents.some((s) => ids.has(s.id) && (s.juniors ?? []).includes(a.id)));
    const sorted = seniors.map((a, i) => [a, i] as const).sort(([a, i], [b, j]) => (STATUS_ORDER[a.status] ?? 4) - (STATUS_ORDER[b.status] ?? 4) || i - j);
    html += `<div class="team" data-keep-scroll="team">${sorted.map(([agent]) => {
      const label = ({ waiting: "Čeká", failed: "Chyba", busy: "Pracuje", queued: "Ve frontě" } as Record<string, string>)[agent.status];
      const small = (agent.juniors ?? []).map(agentOf);
      return `<button class="member" data-open="${e(agent.id)}">${avatar(agent, "big")}<b data-own>${e(agent.name)}</b>
        <small>${label ? t(label) : e(agent.role ?? "")}</small>
        ${small.length ? `<span class="juniors">${small.slice(0, 3).map((j: any) => avatar(j, "tiny")).join("")}${small.length > 3 ? `<small>+${small.length - 3}</small>` : ""}</span>` : ""}</button>`;
    }).join("")}</div>`;
  }
  if (approvals.length) html += `<h2 id="approvals">${t("Čeká na vás")}</h2>` + approvals.map(approvalCard).join("");
  if (results.length)
    html += `<h2>${t("Mezitím hotovo")}</h2>` + results.map((r: any) => {
      const agent = agentOf(r.agentId);
      const picture = r.image ? `<img class="avatar" alt="" data-api-src="${e(r.image)}">` : avatar(agent);
      return `<div class="item result"><button class="item-main" data-open="${e(r.agentId)}" data-conversation="${e(r.conversationId ?? "")}">${picture}<span><b data-own>${e(agent.name)}: ${e(r.title)}</b><small data-own>${e(preview(r.summary))}</small></span></button>
        <button class="icon" data-dismiss="${e(r.id)}" aria-label="${t("Odebrat")}">✕</button></div>`;
    }).join("");
  if (running.length)
    html += `<h2>${t("Právě pracují")}</h2>` + running.map((r: any) => {
      const agent = agentOf(r.agentId);
      return `<div class="item"><button class="item-main" data-open="${e(r.agentId)}">${avatar(agent)}<span><b data-own>${e(agent.name)}</b><small data-own>${e(r.last || r.prompt || "")}</small></span></button>
        <button class="icon" data-cancel="${e(r.id)}" aria-label="${t("Zastavit")}">■</button></div>`;
    }).join("");
  html += todaySection();
  if (posts.length || channels.length)
    html += `<button class="item promo" data-tab="promotion"><span><b>${t("Propagace")}</b><small>${e(t("{0} ke schválení", posts.length))}</small></span></button>`;
  const projects = (data.projects ?? []).filter((p: any) => !prefs.hidden.includes(p.id)).slice(0, 6);
  if (projects.length)
    html += `<h2 class="with-link">${t("Projekty")} <button class="link" data-tab="projects">${t("Všechny")}</button></h2><div class="tiles">${projects.map(projectTile).join("")}</div>`;
  return html;
}

function today(): string {
  const now = new Date();
  return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, "0")}-${String(now.getDate()).padStart(2, "0")}`;
}

function todaySection(): string {
  const todos = (data.todos ?? []).filter((x: any) => x.status !== "done" && typeof x.due === "string" && x.due && x.due <= today()).slice(0, 5);
  const schedules = (data.today?.schedules ?? []).slice(0, 6);
  if (!todos.length && !schedules.length) return "";
  return `<h2 class="with-link">${t("Dnes")} <button class="link" data-tab="todos">${t("Všechny úkoly")}</button></h2>
    ${todos.map((x: any) => `<p class="item todo"><span><b data-own>${e(x.title)}</b></span></p>`).join("")}
    ${schedules.map((s: any) => {
      const times: string[] = Array.isArray(s.times) ? s.times : [];
      const extra = [times.slice(1).join(", "), s.watch ? t("hlídá") : "", s.paused ? t("pozastaveno") : ""].filter(Boolean).join(" · ");
      return `<p class="item"><time>${e(times[0] ?? "")}</time><span><b data-own>${e(s.name)}</b><small>${e(agentOf(s.agentId).name)}${extra ? " · " + e(extra) : ""}</small></span></p>`;
    }).join("")}`;
}

function chatRowsHtml(): string {
  const rows = chatRows(data, search);
  if (!rows.length) return emptyText("Nic nenalezeno", "Zkuste jméno agenta.");
  return rows.map((row) => {
    const status = row.agent.status;
    const line = status === "busy" ? row.live || t("Pracuje…") : status === "waiting" ? t("Čeká na vaše schválení") : status === "failed" ? t("Poslední běh se nepovedl") : row.preview;
    return `<button class="item" data-open="${e(row.agent.id)}">${avatar(row.agent)}<span><b data-own>${e(row.agent.name)}</b><small data-own>${e(line)}</small></span><time>${e(timeText(row.at))}</time></button>`;
  }).join("");
}

function chatsTab(): string {
  return `<input type="search" id="search" class="search" placeholder="${t("Hledat agenta nebo zprávu")}" aria-label="${t("Hledat agenta nebo zprávu")}" value="${e(search)}">
    <div id="chat-list">${chatRowsHtml()}</div>`;
}

function dueText(due: string): string {
  if (due === today()) return t("dnes");
  const tomorrow = new Date(Date.now() + 86400000);
  const date = new Date(due + "T12:00:00");
  if (Number.isNaN(date.getTime())) return due;
  if (date.toDateString() === tomorrow.toDateString()) return t("zítra");
  return date.getDate() + ". " + (date.getMonth() + 1) + "." + (date.getFullYear() !== new Date().getFullYear() ? " " + date.getFullYear() : "");
}

function todosTab(): string {
  const todos: any[] = data.todos ?? [];
  const now = today();
  const week = new Date(Date.now() + 7 * 86400000);
  const weekText = `${week.getFullYear()}-${String(week.getMonth() + 1).padStart(2, "0")}-${String(week.getDate()).padStart(2, "0")}`;
  const open = todos.filter((x) => x.status !== "done").sort((a, b) => String(a.due || "9999").localeCompare(String(b.due || "9999")));
  const groups: [string, any[]][] = [
    ["Po termínu", open.filter((x) => x.due && x.due < now)],
    ["Dnes", open.filter((x) => x.due === now)],
    ["Příštích 7 dní", open.filter((x) => x.due && x.due > now && x.due <= weekText)],
    ["Později", open.filter((x) => x.due && x.due > weekText)],
    ["Bez termínu", open.filter((x) => !x.due)],
    ["Hotové", todos.filter((x) => x.status === "done")],
  ];
  const row = (todo: any) => {
    const owner = todo.owner === "user" ? t("Vy") : todo.owner || t("Kdokoli");
    const meta = [todo.due ? dueText(todo.due) : "", owner, todo.project ?? ""].filter(Boolean).join(" · ");
    return `<label class="item todo${todo.due && todo.due < now && todo.status !== "done" ? " late" : ""}"><input type="checkbox" data-todo="${e(todo.id)}" ${todo.status === "done" ? "checked" : ""} aria-label="${e(todo.title)}"><span><b data-own>${e(todo.title)}</b><small>${e(meta)}</small>${todo.status === "done" && todo.result ? `<small data-own>${e(todo.result)}</small>` : ""}</span></label>`;
  };
  const body = todos.length
    ? groups.filter(([, list]) => list.length).map(([title, list]) => `<h2>${t(title)}</h2>` + list.map(row).join("")).join("")
    : emptyText("Zatím žádné úkoly.", "Úkoly zapisujte sem nebo je zadejte agentovi v chatu.");
  return `<form id="todo-add" class="row"><input id="todo-title" class="grow" maxlength="200" placeholder="${t("Nový úkol…")}" aria-label="${t("Nový úkol…")}">
    <input id="todo-due" type="date" aria-label="${t("Termín")}"><button type="submit" class="primary">${t("Přidat")}</button></form>${body}`;
}

function projectIconImage(p: any): string {
  if (typeof p.icon === "string" && p.icon.startsWith("/api/")) return `<img class="project-icon" alt="" data-api-src="${e(p.icon)}">`;
  const src = `/project-icons/${projectIcon(p.name, p.icon)}.svg`;
  return `<img class="project-icon" alt="" ${behindToken(src) ? "data-api-src" : "src"}="${e(src)}">`;
}

function projectTile(p: any): string {
  const busy = (p.agents ?? []).some((id: string) => agentOf(id).status === "busy");
  const icon = projectIconImage(p);
  return `<button class="tile" data-project="${e(p.id)}">${busy ? `<span class="lamp" title="${t("Někdo na něm pracuje")}" aria-label="${t("Někdo na něm pracuje")}"></span>` : ""}${icon}<b data-own>${e(p.name)}</b>
    <small data-own>${e(p.last || (p.lastAt ? timeText(p.lastAt) : t("Zatím bez práce")))}</small></button>`;
}

function projectsTab(): string {
  const projects = data.projects ?? [];
  return `<h2 class="with-link">${t("Projekty")} <button data-new-project>+ ${t("Projekt")}</button></h2>
    <div class="tiles">${projects.map(projectTile).join("")}</div>
    <h2 class="with-link">${t("Agenti")} <button data-new-agent>+ ${t("Agent")}</button></h2>
    ${(data.agents ?? []).map((a: any) => `<button class="item" data-open="${e(a.id)}">${avatar(a)}<span><b data-own>${e(a.name)}</b><small data-own>${e(uniqueParts([a.role, a.projectName]))}</small></span></button>`).join("")}`;
}

const FILTERS: [string, string][] = [["all", "Vše"], ["waiting", "Čeká"], ["running", "Běží"], ["done", "Hotovo"], ["failed", "Nepovedlo se"]];

function chips(name: string, items: [string, string][], chosen: string): string {
  return `<div class="chips" role="group" data-keep-scroll="${name}">${items.map(([id, label]) => `<button class="chip" data-${name}="${e(id)}" aria-pressed="${id === chosen}">${e(label)}</button>`).join("")}</div>`;
}

function activityTab(): string {
  const items = (data.activity ?? []).filter((a: any) => activityFilter === "all" || a.status === activityFilter);
  const list = items.map((a: any) => {
    const agent = agentOf(a.agentId);
    return `<button class="item" data-open="${e(a.agentId)}">${avatar(agent)}<span><b data-own>${e(a.text)}</b><small>${e(agent.name)} · ${t(statusText(a.status))}</small></span><time>${e(timeText(a.at))}</time></button>`;
  }).join("");
  return chips("filter", FILTERS.map(([id, label]) => [id, t(label)]), activityFilter) + (list || emptyText("Tady je klid", "V tomhle výběru nic není."));
}

function promotionTab(): string {
  const posts = data.posts ?? [];
  const scheduled = data.promotion?.scheduled ?? [];
  const done = data.promotion?.done ?? [];
  const channels = data.promotion?.channels ?? [];
  const chosen = promotionFilter || (posts.length || (!scheduled.length && !done.length) ? "waiting" : scheduled.length ? "scheduled" : "done");
  const items: [string, string][] = [
    ["waiting", t("Ke schválení") + (posts.length ? " · " + posts.length : "")], ["scheduled", t("Naplánované")], ["done", t("Hotovo")], ["channels", t("Kanály")],
  ];
  let body = "";
  if (chosen === "waiting") body = posts.map((p: any) => postCard(p, true)).join("") || emptyText("Nic nečeká", "Až agent připraví příspěvek, objeví se tady.");
  else if (chosen === "scheduled") body = scheduled.map((p: any) => postCard(p, false)).join("") || emptyText("Nic naplánovaného.");
  else if (chosen === "done") body = done.map((p: any) => postCard(p, false)).join("") || emptyText("Zatím nic odeslaného.");
  else
    body = channels.map((c: any) => `<div class="item"><span><b data-own>${e(c.name)}</b><small>${e(c.platform ?? "")} · ${t(c.mode === "auto" ? "bez schvalování" : "po schválení")}</small></span><span class="badge">${t(c.enabled ? "Zapnuto" : "Vypnuto")}</span></div>`).join("")
      || emptyText("Žádný kanál. Kanály se přidávají na počítači.");
  return `<h2 class="tab-title"><button data-tab="home" aria-label="${t("Zpět")}">‹</button> ${t("Propagace")}</h2>` + chips("promo", items, chosen) + body;
}

function offlineStrip(): string {
  if (!offline) return "";
  const time = new Date(lastGood).toLocaleTimeString(locale(), { hour: "2-digit", minute: "2-digit" });
  return `<div class="offline" role="status">${t("Počítač neodpovídá.")}${t(" Ukazuji poslední stav z {0}.", time)} <button data-retry>${t("Zkusit znovu")}</button></div>`;
}

// The greeting shrinks by half a pixel down to 16 px to stay on one line,
// and wraps at 20 px when even that is too wide.
function fitGreeting(): void {
  const element = document.getElementById("greeting");
  if (!element) return;
  let size = 26;
  element.style.whiteSpace = "nowrap";
  element.style.fontSize = size + "px";
  while (element.scrollWidth > element.clientWidth && size > 16) {
    size -= 0.5;
    element.style.fontSize = size + "px";
  }
  if (element.scrollWidth > element.clientWidth) {
    element.style.whiteSpace = "normal";
    element.style.fontSize = "20px";
  }
}

// A row of chips that does not fit first loses its inner padding, then
// shrinks its text by half a pixel down to 10 px.
function fitChips(): void {
  app.querySelectorAll<HTMLElement>(".chips").forEach((row) => {
    if (row.scrollWidth <= row.clientWidth) return;
    const chips = Array.from(row.querySelectorAll<HTMLElement>(".chip"));
    chips.forEach((chip) => (chip.style.padding = "4px 6px"));
    let size = 13;
    while (row.scrollWidth > row.clientWidth && size > 10) {
      size -= 0.5;
      chips.forEach((chip) => (chip.style.fontSize = size + "px"));
    }
  });
}

function isWide(): boolean {
  return matchMedia("(min-width: 700px)").matches;
}

function chatMessages(): string {
  const open = page as { kind: "chat"; agent: string; conversation: string };
  const view = chatView ?? {};
  const list: any[] = view.messages ?? [];
  let html = list.map((m: any, index: number) => {
    const mine = m.role === "user";
    const body = mine ? `<p>${e(m.text)}</p>` : markdownToHtml(String(m.text ?? ""));
    const images = (m.images ?? []).map((src: string) => `<img class="picture zoom" alt="" data-api-src="${e(src)}">`).join("");
    const docs = (m.docs ?? []).filter(Boolean).map((name: string) => `<span class="chip">📄 ${e(name)}</span>`).join("");
    const steps = mine ? "" : answerSteps(m, index);
    return `<div class="message ${mine ? "mine" : "theirs"}">${steps}<div data-own>${images}${docs}${body}</div></div>`;
  }).join("");
  if (chatView && !list.length) html += emptyText("Začni první zprávou", "Napište, co potřebujete.");
  if (view.waiting) html += approvalCard({ ...view.waiting, agentId: open.agent });
  else if (view.failed && !view.run) html += `<p class="failure" role="status">${e(failureText(view.failed))}</p>`;
  if (view.run)
    html += `<div class="running" role="status"><span class="spinner" aria-hidden="true"></span><span data-own>${e(view.run.last || t("Přemýšlí…"))}</span>
      <time id="run-time" data-since="${e(view.run.since ?? "")}"></time>
      <button data-cancel="${e(view.run.id)}">${t("Zastavit")}</button></div>`;
  for (const item of view.queue ?? [])
    html += `<div class="queued"><small>${t("Ve frontě")}</small><span data-own>${e(item.text)}</span><button class="icon" data-cancel-queued="${e(item.id)}" aria-label="${t("Zrušit")}">✕</button></div>`;
  return html;
}

const STEP_KINDS: Record<string, string> = {
  say: "Píše", web: "Web", tool: "Nástroj", terminal: "Terminál", file: "Soubor", read: "Čte", agent: "Agent",
  skill: "Dovednost", browser: "Prohlížeč", notice: "Upozornění", failed: "Chyba",
};

// The steps of an agent's answer, folded under their count; the chat view
// sends the last ones of a long run and the count of all.
function answerSteps(m: any, index: number): string {
  const steps: any[] = Array.isArray(m.steps) ? m.steps : [];
  const count = typeof m.stepCount === "number" && m.stepCount >= steps.length ? m.stepCount : steps.length;
  if (!count) return "";
  const label = t(countForm(count, lang(), "{0} krok", "{0} kroky", "{0} kroků"), count);
  const earlier = count > steps.length ? `<li class="earlier">${e(t("…a {0} dřívějších", count - steps.length))}</li>` : "";
  const rows = steps.map((step: any) => {
    const kind = STEP_KINDS[step?.kind] ? t(STEP_KINDS[step.kind]) : String(step?.kind ?? "");
    return `<li class="step step-${e(STEP_KINDS[step?.kind] ? step.kind : "other")}">${kind ? `<b>${e(kind)}</b> ` : ""}<span data-own>${e(step?.text ?? "")}</span></li>`;
  }).join("");
  return `<details class="steps" data-steps="${index}"${openSteps.has(index) ? " open" : ""}><summary>${e(label)}</summary><ol aria-label="${e(t("Kroky agenta"))}">${earlier}${rows}</ol></details>`;
}

// The model the chat answers with, when it is not the account's default:
// the chat's own choice, else the agent's model.
function modelInUse(agent: any): string {
  const chosen = choices?.chosen;
  const model = chosen && typeof chosen === "object" ? chosen.model : agent.model;
  return typeof model === "string" ? model.trim() : "";
}

function chatPage(): string {
  const open = page as { kind: "chat"; agent: string; conversation: string };
  const agent = agentOf(open.agent);
  const view = chatView ?? {};
  const files = pendingFiles.map((f, i) => {
    const shown = f.type.startsWith("image/") ? `<img class="thumb" alt="${e(f.name)}" src="${e(previewOf(f))}">` : e(f.name.slice(0, 20));
    return `<span class="chip file">${shown}<button type="button" class="icon small" data-unfile="${i}" aria-label="${t("Odebrat")}">✕</button></span>`;
  }).join("");
  const subline = view.run ? t("Pracuje") : uniqueParts([agent.role, view.project]);
  const own = !!choices?.chosen;
  const summary = choices ? choiceSummary(choices, startingDraft(choices)) : t("Model");
  const model = modelInUse(agent);
  const wide = isWide();
  return `<header class="top chat-bar"><button data-back aria-label="${t("Zpět")}">‹</button>
    <button class="who" data-agent-info>${avatar(agent)}<span><b data-own>${e(agent.name)}</b><small data-own>${e(subline)}</small></span></button>
    ${model ? `<span class="pill model-pill" role="note" aria-label="${e(t("Model v tomto chatu") + ": " + model)}" data-own>${e(model)}</span>` : ""}
    <button class="chip${own ? " own" : ""}" data-choice aria-label="${e(t("Model a úsilí") + ": " + summary)}">${e(summary)}</button>
    <button class="icon" data-earlier aria-label="${t("Dřívější chaty")}">☰</button>
    <button class="icon" data-new-chat aria-label="${t("Nový chat")}">+</button>
    ${wide ? `<button class="icon" data-full aria-label="${t(wideFull ? "Zpět vedle seznamu" : "Na celou obrazovku")}">⤢</button>` : ""}</header>
  <main class="chat" id="messages">${chatMessages()}</main>
  <form class="composer" id="composer">
    <div class="files">${files}</div>
    ${notice ? `<p class="error" role="alert">${e(notice)}</p>` : ""}
    ${attachOpen ? `<div class="attach-menu" role="group" aria-label="${t("Přiložit")}">
      <label class="chip" for="attach-camera">${t("Vyfotit")}</label>
      <label class="chip" for="attach-photo">${t("Vybrat fotku")}</label>
      <label class="chip" for="attach-file">${t("Vybrat soubor")}</label></div>` : ""}
    <div class="row">
      <button type="button" class="icon" data-attach-menu aria-expanded="${attachOpen}" aria-label="${t("Přiložit")}">+</button>
      ${dictationPlace()}
      <textarea id="text" rows="1" maxlength="16000" ${dictation || transcribing ? "hidden" : ""} placeholder="${e(t("Napište agentovi {0}", agent.name))}" aria-label="${e(t("Napište agentovi {0}", agent.name))}"></textarea>
      <button type="button" class="icon" data-dictate aria-label="${t(dictation ? "Zastavit" : "Diktovat")}">${dictation ? "■" : "🎙"}</button>
      <button type="submit" class="primary" id="send">${t(view.run ? "Přidat do fronty" : "Odeslat")}</button>
    </div>
  </form>`;
}

function previewOf(file: File): string {
  let url = previews.get(file);
  if (!url) {
    url = URL.createObjectURL(file);
    previews.set(file, url);
  }
  return url;
}

// While recording, a clock and moving bars stand where the text was.
function dictationPlace(): string {
  if (transcribing) return `<p class="dictating grow" role="status">${t("Převádím řeč na text…")}</p>`;
  if (!dictation) return "";
  return `<p class="dictating grow" role="status"><time id="dictation-clock"></time><span class="bars" aria-hidden="true"><i></i><i></i><i></i><i></i><i></i></span></p>`;
}

function clockText(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  return Math.floor(seconds / 60) + ":" + String(seconds % 60).padStart(2, "0");
}

function projectPage(): string {
  const id = (page as { kind: "project"; id: string }).id;
  const project = (data.projects ?? []).find((p: any) => p.id === id) ?? { name: "", agents: [], notes: [] };
  const notes = Array.isArray(project.notes) ? project.notes : [];
  const icon = projectIconImage(project);
  return `<header class="top project-bar" style="--page: ${projectColour(project.name)}"><button data-back aria-label="${t("Zpět")}">‹</button>${icon}<h1 data-own>${e(project.name)}</h1></header>
  <main>
    ${project.brief ? `<p data-own>${e(project.brief)}</p>` : ""}
    <h2>${t("Tým")}</h2>
    ${(project.agents ?? []).map((aid: string) => { const a = agentOf(aid); return `<button class="item" data-open="${e(aid)}">${avatar(a)}<span><b data-own>${e(a.name)}</b><small>${t(agentState(a.status))}</small></span></button>`; }).join("")}
    <button data-new-agent="${e(id)}">${t("Nový agent v tomto projektu")}</button>
    <h2>${t("Co si tým pamatuje")}</h2>
    ${notes.length ? notes.map((n: any) => `<p class="card" data-own>${e(typeof n === "string" ? n : n?.text ?? "")}</p>`).join("") : `<p>${t("Zatím žádné poznámky.")}</p>`}
  </main>`;
}

function limitBars(windows: any[]): string {
  return (windows ?? []).map((w: any) => {
    const left = typeof w.left === "number" ? w.left : 0;
    const level = left < 15 ? "low" : left < 40 ? "middle" : "";
    return `<div class="limit ${level}"><span>${e(w.label ?? "")} · ${e(leftText(left))} ${e(resetText(w.resetsAt, locale()))}</span>
      <span class="bar" role="img" aria-label="${e(leftText(left))}"><span style="width:${Math.max(0, Math.min(100, left))}%"></span></span></div>`;
  }).join("");
}

function settingsPage(): string {
  const connection = offline ? "Odpojeno" : data?.connection?.online ? "Připojeno" : "Nedostupný";
  const themes: [string, string][] = [["auto", "Jako telefon"], ["light", "Světlý"], ["dark", "Tmavý"], ["sunset", "Západ slunce"], ["lavender", "Levandule"], ["mint", "Máta"], ["dune", "Duna"]];
  const sizes: [string, string][] = [["s", "Menší"], ["m", "Normální"], ["l", "Větší"], ["xl", "Největší"]];
  const limits: any[] = data?.limits ?? [];
  const tightest = (l: any) => Math.min(...(l.windows ?? []).map((w: any) => (typeof w.left === "number" ? w.left : 100)), 100);
  const best = limits.slice().sort((a, b) => tightest(b) - tightest(a))[0];
  const lock = bridgeInfo("lockInfo");
  const appInfo = bridgeInfo("appInfo");
  const toggle = (key: "ask" | "done" | "failed" | "posts", label: string) =>
    `<label>${t(label)} <input type="checkbox" data-pref="${key}" ${prefs[key] ? "checked" : ""}></label>`;
  return `<header class="top"><button data-back aria-label="${t("Zpět")}">‹</button><h1>${t("Nastavení")}</h1></header>
  <main class="settings">
    <p><b data-own>${e(data?.connection?.computer ?? "")}</b> · ${t(connection)}</p>
    <details><summary>${t("Limity účtů")}${best ? ` · ${e(leftText(tightest(best)))} · <span data-own>${e(best.name)}</span>` : ""}</summary>
      ${limits.length ? limits.map((l) => `<h3 data-own>${e(l.name)}</h3>${limitBars(l.windows)}`).join("") : `<p>${t("Účty zatím limit nenahlásily.")}</p>`}</details>
    ${lock.available ? `<h2>${t("Zabezpečení")}</h2>
      <label>${t("Odemykat obličejem nebo otiskem prstu")} <input type="checkbox" data-lock ${lock.on ? "checked" : ""}></label>
      <p><small>${t("Když aplikaci otevřete nebo se k ní za chvíli vrátíte, odemknete ji obličejem, otiskem prstu nebo kódem telefonu.")}</small></p>` : ""}
    <h2>${t("Jazyk")}</h2>
    <label>${t("Jazyk aplikace")} <select id="lang">${LANGS.map((l) => `<option value="${l}" ${l === lang() ? "selected" : ""}>${LANG_NAMES[l]}</option>`).join("")}</select></label>
    <h2>${t("Vzhled")}</h2>
    <label>${t("Motiv")} <select id="theme">${themes.map(([v, label]) => `<option value="${v}" ${v === prefs.theme ? "selected" : ""}>${t(label)}</option>`).join("")}</select></label>
    <label>${t("Velikost písma v chatu")} <select id="size">${sizes.map(([v, label]) => `<option value="${v}" ${v === prefs.size ? "selected" : ""}>${t(label)}</option>`).join("")}</select></label>
    <label>${t("Oslovení")} <input id="vocative" maxlength="30" value="${e(prefs.vocative)}" placeholder="${e(greetingName(data?.me?.name, "", lang() === "cs"))}"></label>
    <h2>${t("Oznámení")}</h2>
    ${toggle("ask", "Agent čeká na schválení")}${toggle("done", "Agent má hotovo")}${toggle("failed", "Něco se nepovedlo")}${toggle("posts", "Příspěvek ke schválení")}
    <h2>${t("Projekty na domovské stránce")}</h2>
    ${(data?.projects ?? []).map((p: any) => `<label><span class="with-icon">${projectIconImage(p)}<span data-own>${e(p.name)}</span></span> <input type="checkbox" data-home-project="${e(p.id)}" ${prefs.hidden.includes(p.id) ? "" : "checked"}></label>`).join("")}
    <p><small>${t("Domovská stránka ukáže prvních šest zapnutých.")}</small></p>
    <button data-unpair>${t("Odpojit tento telefon")}</button>
    <p><small>${t("Účty, klíče a zálohy se spravují jen na počítači.")}</small></p>
    ${appInfo.version ? `<p><small>${t("Verze aplikace")} ${e(appInfo.version)}${appInfo.build ? ` (${e(appInfo.build)})` : ""}</small></p>` : ""}
    ${data?.connection?.version ? `<p><small>${t("Velmar v počítači")} ${e(data.connection.version)}</small></p>` : ""}
  </main>`;
}

function mainScreen(): string {
  const body = { home: homeTab, chats: chatsTab, todos: todosTab, projects: projectsTab, activity: activityTab, promotion: promotionTab }[tab]();
  const approvals = (data.approvals ?? []).length;
  const mine = (data.todos ?? []).filter((x: any) => x.owner === "user" && x.status !== "done" && x.due && x.due <= today()).length;
  const lit = tab === "promotion" ? "home" : tab;
  const badge = (id: Tab) => (id === "home" && approvals ? ` <span class="count">${approvals}</span>` : id === "todos" && mine ? ` <span class="count">${mine}</span>` : "");
  return `<header class="top"><div class="mark small" aria-hidden="true">V</div><h1>Velmar</h1><button data-settings aria-label="${t("Nastavení")}">⚙</button></header>
  <main id="tab" class="tab-${tab}">${body}</main>
  ${offlineStrip()}
  <nav class="tabs" role="tablist">${TABS.map(([id, label]) => `<button role="tab" aria-selected="${id === lit}" data-tab="${id}">${t(label)}${badge(id)}</button>`).join("")}</nav>`;
}

// Rebuilds the markup only when it changed, so an unchanged refresh
// touches nothing (and a half-typed message survives).
function draw(): void {
  const active = document.activeElement as HTMLElement | null;
  const onTab = (name: Tab) => page === null && tab === name && !!data;
  if (active?.id === "search" && onTab("chats") && document.getElementById("chat-list")) {
    // While searching only the list follows the state.
    const list = document.getElementById("chat-list")!;
    const rows = chatRowsHtml();
    if (list.innerHTML !== rows) list.innerHTML = rows;
    loadPictures(list);
    return;
  }
  if (active && (active.id === "todo-title" || active.id === "todo-due") && onTab("todos")) return;
  let markup: string;
  if (!data) markup = `<main class="center"><h1>${t("Počítač neodpovídá")}</h1><p>${t("Zkontrolujte, že Velmar na počítači běží.")}</p><button data-reload>${t("Zkusit znovu")}</button>${bridgeHas("repair") ? `<button data-repair>${t("Spárovat znovu")}</button>` : ""}</main>`;
  else if (page?.kind === "chat") markup = isWide() && !wideFull ? `<div class="split"><div class="list-pane">${mainScreen()}</div><div class="chat-pane">${chatPage()}</div></div>` : chatPage();
  else if (page?.kind === "settings") markup = settingsPage();
  else if (page?.kind === "project") markup = projectPage();
  else markup = mainScreen();
  if (markup === shownMarkup) return;
  // Half-typed fields survive a redraw.
  const kept = ["text", "todo-title", "todo-due"].map((id) => [id, (document.getElementById(id) as HTMLInputElement | null)?.value ?? ""] as const);
  const focused = active?.id === "text";
  const caret = focused ? [(active as HTMLTextAreaElement).selectionStart, (active as HTMLTextAreaElement).selectionEnd] : null;
  const messages = document.getElementById("messages");
  const nearEnd = !messages || messages.scrollHeight - messages.scrollTop - messages.clientHeight < 90;
  const tabScroll = document.getElementById("tab")?.scrollTop ?? 0;
  const sideways = new Map<string, number>();
  app.querySelectorAll<HTMLElement>("[data-keep-scroll]").forEach((row) => sideways.set(row.dataset.keepScroll!, row.scrollLeft));
  const firstChat = !shownMarkup.includes('id="messages"');
  shownMarkup = markup;
  app.innerHTML = markup;
  for (const [id, value] of kept) {
    const input = document.getElementById(id) as HTMLInputElement | null;
    if (input && value) input.value = value;
  }
  if (focused) {
    const again = document.getElementById("text") as HTMLTextAreaElement | null;
    again?.focus();
    if (again && caret) again.setSelectionRange(caret[0], caret[1]);
  }
  tickClocks();
  const box = document.getElementById("text") as HTMLTextAreaElement | null;
  if (box && box.value) grow(box);
  updateSend();
  fitGreeting();
  const tabMain = document.getElementById("tab");
  if (tabMain) tabMain.scrollTop = tabScroll;
  app.querySelectorAll<HTMLElement>("[data-keep-scroll]").forEach((row) => (row.scrollLeft = sideways.get(row.dataset.keepScroll!) ?? 0));
  fitChips();
  const shown = document.getElementById("messages");
  if (shown && (firstChat || nearEnd)) shown.scrollTop = shown.scrollHeight;
  loadPictures(app);
}

const pictureCache = new Map<string, Promise<string>>();
function loadPictures(root: ParentNode): void {
  for (const img of Array.from(root.querySelectorAll<HTMLImageElement>("img[data-api-src]"))) {
    const src = img.dataset.apiSrc!;
    if (!pictureCache.has(src)) pictureCache.set(src, api.picture(src));
    pictureCache.get(src)!.then((url) => (img.src = url), () => img.remove());
  }
}

// Sheets, the toast and the notice live outside the page's markup, so a
// refresh that redraws the page leaves a half-filled sheet alone.
const sheetHost = document.createElement("div");
const toastHost = document.createElement("div");
const bannerHost = document.createElement("div");
sheetHost.id = "sheet-host";
toastHost.id = "toast-host";
bannerHost.id = "banner-host";
document.body.append(sheetHost, toastHost, bannerHost);

function field(id: string, label: string, max: number, hint: string, area = false): string {
  const input = area
    ? `<textarea id="${id}" maxlength="${max}" placeholder="${e(t(hint))}"></textarea>`
    : `<input id="${id}" maxlength="${max}" placeholder="${e(t(hint))}">`;
  return `<label class="field"><span>${t(label)}</span>${input}</label>`;
}

function choiceSheet(): string {
  const draft = choiceDraft!;
  const account = accountOf(choices, draft.accountId);
  const models: any[] = account?.models ?? [];
  const levels = levelsOf(account, draft.model);
  const limits = (data?.limits ?? []).find((l: any) => l.id === draft.accountId);
  const option = (value: string, label: string, chosen: string) => `<option value="${e(value)}" ${value === chosen ? "selected" : ""}>${e(label)}</option>`;
  return `<h2>${t("Model a úsilí")}</h2>
    <label class="field"><span>${t("Účet")}</span><select id="choice-account">${(choices.accounts ?? []).map((a: any) => option(a.id, a.name ?? a.id, draft.accountId)).join("")}</select></label>
    ${limits ? limitBars(limits.windows) : ""}
    <label class="field"><span>${t("Model")}</span><select id="choice-model">${option("", t("Výchozí"), draft.model)}${models.map((m) => option(m.id, m.label ?? m.id, draft.model)).join("")}</select></label>
    ${levels.length ? `<label class="field"><span>${t(account?.method === "acp" ? "Úroveň přemýšlení" : "Úsilí")}</span><select id="choice-effort">${option("", t("Výchozí"), draft.effort)}${levels.map((l) => option(l, effortName(String(account?.method ?? ""), l), draft.effort)).join("")}</select></label>` : ""}
    <div class="row"><button data-choice-clear>${t("Výchozí agenta")}</button><button class="primary" data-choice-save>${t("Uložit pro chat")}</button></div>`;
}

function sheetMarkup(open: Sheet): string {
  switch (open.kind) {
    case "choice":
      return choiceSheet();
    case "earlier": {
      const current = page?.kind === "chat" ? page.conversation : "";
      const rows = open.list === null
        ? `<p>${t("Načítám…")}</p>`
        : open.list.length
          ? open.list.map((c: any) => `<button class="item" data-conversation-pick="${e(c.id ?? "")}" aria-current="${c.id === current}"><span><b data-own>${e(c.title || t("Chat"))}</b><small data-own>${e(uniqueParts([c.project, timeText(c.at)]))}</small></span>${c.id === current ? "✓" : ""}</button>`).join("")
          : `<p>${t("Zatím žádný chat")}</p>`;
      return `<h2>${t("Dřívější chaty")}</h2>${open.error ? `<p class="error" role="alert">${e(open.error)}</p>` : rows}`;
    }
    case "newchat": {
      const agent = page?.kind === "chat" ? agentOf(page.agent) : { projects: [] };
      return `<h2>${t("Nový chat, pro který projekt?")}</h2>${(agent.projects ?? []).map((p: any) => `<button class="item" data-new-chat-project="${e(p.id)}"><span><b data-own>${e(p.name)}</b></span></button>`).join("")}`;
    }
    case "project":
      return `<h2>${t("Nový projekt")}</h2><form id="project-form">${field("project-name", "Název", 120, "Například Truhlárna")}${field("project-description", "Popis (nepovinný)", 2000, "O čem projekt je", true)}
        ${open.error ? `<p class="error" role="alert">${e(open.error)}</p>` : ""}
        <div class="row"><button type="button" data-close-sheet>${t("Zrušit")}</button><button type="submit" class="primary">${t("Založit projekt")}</button></div></form>`;
    case "agent": {
      const projects = data?.projects ?? [];
      const avatars = (data?.avatars ?? []).slice(0, 30);
      return `<h2>${t("Nový agent")}</h2><form id="agent-form">${field("agent-name", "Jméno", 120, "Například Klára")}${field("agent-role", "Role", 200, "Například Marketing")}
        <label class="field"><span>${t("Projekt")}</span><select id="agent-project">${projects.map((p: any) => `<option value="${e(p.id)}" ${p.id === open.project ? "selected" : ""}>${e(p.name)}</option>`).join("")}</select></label>
        <fieldset><legend>${t("Co smí")}</legend>${[["read-only", "Jen číst"], ["ask", "Ptát se"], ["full", "Full auto"]].map(([v, l]) => `<label><input type="radio" name="agent-permission" value="${v}" ${v === "ask" ? "checked" : ""}> ${t(l)}</label>`).join("")}</fieldset>
        <fieldset><legend>${t("Vzhled")}</legend><div class="avatars">${avatars.map((a: any, i: number) => `<label><input type="radio" name="agent-avatar" value="${e(a.id)}" ${i === 0 ? "checked" : ""}><img class="avatar" alt="${e(a.id)}" data-initial="${i + 1}" ${behindToken("/avatars/") ? "data-api-src" : "src"}="/avatars/${e(encodeURIComponent(a.id))}-animated.svg"></label>`).join("")}</div></fieldset>
        ${open.error ? `<p class="error" role="alert">${e(open.error)}</p>` : ""}
        <div class="row"><button type="button" data-close-sheet>${t("Zrušit")}</button><button type="submit" class="primary">${t("Založit agenta")}</button></div></form>`;
    }
    case "task": {
      const agents = data?.agents ?? [];
      return `<h2>${t("Co je potřeba?")}</h2><div class="chips" role="radiogroup" aria-label="${t("Agent")}">${agents.map((a: any) => `<button class="chip" role="radio" aria-checked="${a.id === open.agent}" data-task-agent="${e(a.id)}">${e(a.name)}</button>`).join("")}</div>
        ${pendingTaskFiles.length ? `<div class="files">${pendingTaskFiles.map((f) => `<span class="chip">${e(f.name.slice(0, 20))}</span>`).join("")}</div>` : ""}
        <form id="task-form" class="row">${open.error ? `<p class="error" role="alert">${e(open.error)}</p>` : ""}
        <textarea id="task-text" class="grow" maxlength="16000" placeholder="${t("Napište úkol")}" aria-label="${t("Napište úkol")}"></textarea>
        <button type="button" class="icon" data-dictate="task" aria-label="${t(dictation ? "Zastavit" : "Diktovat")}">${dictation ? "■" : "🎙"}</button>
        <button type="submit" class="primary" id="task-send">${t("Odeslat")}</button></form>`;
    }
    case "agentinfo": {
      const agent = page?.kind === "chat" ? agentOf(page.agent) : agentOf("");
      const fact = (label: string, value: unknown) => `<p class="fact"><span>${t(label)}</span><b data-own>${e(value ?? "")}</b></p>`;
      return `<div class="who-big">${avatar(agent, "big")}<h2 data-own>${e(agent.name)}</h2><p>${e(uniqueParts([agent.role]))} · ${t(agentState(agent.status))}</p></div>
        ${fact("Projekt", agent.projectName || t("Bez projektu"))}${fact("Účet", agent.account)}${fact("Model", agent.model)}${fact("Režim", agent.mode)}
        <button class="primary" data-new-chat>${t("Začít nový chat")}</button>`;
    }
    case "unpair":
      return `<h2>${t("Odpojit tento telefon?")}</h2><p>${t("Znovu se připojíte novým kódem z počítače. Na počítači se nic nesmaže.")}</p>
        <div class="row"><button data-close-sheet>${t("Nechat připojený")}</button><button class="primary danger" data-unpair-confirm>${t("Odpojit")}</button></div>`;
  }
}

let shownSheet = "";
function drawSheet(): void {
  const markup = sheet ? `<div class="sheet-back" data-close-sheet></div><section class="sheet" role="dialog" aria-modal="true" aria-label="${e(sheetTitle())}"><span class="grip" aria-hidden="true"></span>${sheetMarkup(sheet)}</section>` : "";
  if (markup === shownSheet) return;
  const active = document.activeElement as HTMLElement | null;
  const keep = new Map<string, string>();
  for (const input of Array.from(sheetHost.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>("input[id],textarea[id]"))) keep.set(input.id, input.value);
  const opening = !shownSheet && !!markup;
  shownSheet = markup;
  sheetHost.innerHTML = markup;
  for (const [id, value] of keep) {
    const input = document.getElementById(id) as HTMLInputElement | null;
    if (input) input.value = value;
  }
  if (active?.id && sheetHost.contains(document.getElementById(active.id))) document.getElementById(active.id)!.focus();
  else if (opening) sheetHost.querySelector<HTMLElement>(".sheet input:not([type=radio]), .sheet select, .sheet textarea, .sheet button")?.focus({ preventScroll: true });
  const element = sheetHost.querySelector<HTMLElement>(".sheet");
  if (element) pullable(element, { directions: ["down"], atTop: () => element.scrollTop <= 0, onClose: closeSheet });
  loadPictures(sheetHost);
  updateSend();
}

const SHEET_TITLES: Record<Sheet["kind"], string> = {
  choice: "Model a úsilí", earlier: "Dřívější chaty", newchat: "Nový chat", project: "Nový projekt", agent: "Nový agent",
  task: "Co je potřeba?", agentinfo: "Agent", unpair: "Odpojit tento telefon?",
};

function sheetTitle(): string {
  return sheet ? t(SHEET_TITLES[sheet.kind]) : "";
}

function openSheet(next: Sheet): void {
  sheet = next;
  drawSheet();
}

function closeSheet(): void {
  sheet = null;
  drawSheet();
}

let toastTimer = 0;
function toast(text: string): void {
  clearTimeout(toastTimer);
  toastHost.innerHTML = `<div class="toast" role="status">${e(text)}</div>`;
  const element = toastHost.firstElementChild as HTMLElement;
  pullable(element, { directions: ["side", "down"], onClose: () => (toastHost.innerHTML = "") });
  toastTimer = window.setTimeout(() => (toastHost.innerHTML = ""), 2400);
}

let bannerTimer = 0;
let bannerNotice: Notice | null = null;
function showNotice(item: Notice): void {
  if (page?.kind === "chat" && page.agent === item.agentId) return;
  clearTimeout(bannerTimer);
  bannerNotice = item;
  bannerHost.innerHTML = `<button class="banner" data-banner><span class="mark small" aria-hidden="true">V</span><span><b data-own>${e(item.title)}</b> <small>${t("teď")}</small><small data-own>${e(item.text)}</small></span></button>`;
  pullable(bannerHost.firstElementChild as HTMLElement, { directions: ["up"], onClose: hideNotice });
  bannerTimer = window.setTimeout(hideNotice, 6000);
}

function hideNotice(): void {
  bannerHost.innerHTML = "";
  bannerNotice = null;
}

let firstAttempted = false;
async function refresh(): Promise<void> {
  try {
    const state = await api.state();
    failures = 0;
    offline = false;
    lastGood = Date.now();
    const raised = newNotices(data, state, prefs);
    const waiting = (state.approvals ?? []).length;
    if (waiting !== (data?.approvals ?? []).length || !data) callBridge("status", JSON.stringify({ waiting }));
    data = state;
    const last = raised[raised.length - 1];
    if (last) showNotice(last);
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
  const asked = page;
  try {
    const view = await api.chat(asked.agent, asked.conversation);
    // An answer for a chat the user already left is dropped.
    if (page === asked) {
      chatView = view;
      if (!asked.conversation && typeof view.conversationId === "string") asked.conversation = view.conversationId;
    }
  } catch {
    // The next refresh tries again.
  }
}

async function loadChoices(): Promise<void> {
  if (page?.kind !== "chat") return;
  const asked = page;
  try {
    const answer = await api.choices(asked.agent, asked.conversation);
    if (page === asked) choices = answer;
  } catch {
    // The chip keeps its plain label until the next open.
  }
}

async function openChat(agent: string, conversation = ""): Promise<void> {
  page = { kind: "chat", agent, conversation };
  chatView = null;
  choices = null;
  openSteps.clear();
  notice = "";
  pendingFiles = [];
  closeSheet();
  if (bannerNotice?.agentId === agent) hideNotice();
  draw();
  await reloadChat();
  await loadChoices();
  draw();
}

function goBack(): void {
  page = null;
  chatView = null;
  choices = null;
  closeSheet();
  draw();
}

function failed(error: unknown): string {
  return error instanceof Error && error.message ? error.message : t("Akce se nepovedla.");
}

async function act(work: () => Promise<unknown>, success = ""): Promise<void> {
  notice = "";
  try {
    await work();
    if (success) toast(t(success));
  } catch (error) {
    toast(failed(error));
  }
  await refresh();
}

async function send(): Promise<void> {
  if (page?.kind !== "chat") return;
  // The send button also ends a recording and sends what was heard.
  if (dictation) await toggleDictation("chat");
  const box = document.getElementById("text") as HTMLTextAreaElement;
  const text = box.value.trim();
  if (!text && !pendingFiles.length) return;
  const open = page;
  const files = pendingFiles;
  box.value = "";
  pendingFiles = [];
  notice = "";
  draw();
  try {
    const task = await api.send(open.agent, open.conversation, text, files);
    if (!open.conversation && typeof task.conversationId === "string") open.conversation = task.conversationId;
  } catch (error) {
    // A failed send gives back what was typed and attached.
    const again = document.getElementById("text") as HTMLTextAreaElement | null;
    if (again) again.value = text;
    pendingFiles = files;
    notice = failed(error);
  }
  await refresh();
}

async function sendTask(): Promise<void> {
  if (sheet?.kind !== "task") return;
  const box = document.getElementById("task-text") as HTMLTextAreaElement;
  const text = box.value.trim();
  const files = pendingTaskFiles;
  if (!text && !files.length) return;
  const agent = sheet.agent;
  try {
    await api.send(agent, "", text, files);
    pendingTaskFiles = [];
    closeSheet();
    await refresh();
    await openChat(agent);
  } catch (error) {
    sheet = { ...sheet, error: failed(error) };
    drawSheet();
  }
}

function fieldValue(id: string): string {
  return ((document.getElementById(id) as HTMLInputElement | null)?.value ?? "").trim();
}

async function createProject(): Promise<void> {
  try {
    await api.createProject(fieldValue("project-name"), fieldValue("project-description"));
    closeSheet();
    toast(t("Projekt je založený"));
    await refresh();
  } catch (error) {
    sheet = { kind: "project", error: failed(error) };
    drawSheet();
  }
}

async function createAgent(): Promise<void> {
  const checked = (name: string) => (document.querySelector(`input[name="${name}"]:checked`) as HTMLInputElement | null)?.value ?? "";
  const project = fieldValue("agent-project");
  try {
    const made = await api.createAgent({
      name: fieldValue("agent-name"), role: fieldValue("agent-role"), projectId: project, permission: checked("agent-permission") || "ask", avatar: checked("agent-avatar"),
    });
    closeSheet();
    toast(t("Agent je založený"));
    await refresh();
    if (typeof made.id === "string") await openChat(made.id);
  } catch (error) {
    sheet = { kind: "agent", project, error: failed(error) };
    drawSheet();
  }
}

async function startNewChat(projectId: string): Promise<void> {
  if (page?.kind !== "chat") return;
  const agent = page.agent;
  try {
    const made = await api.newChat(agent, projectId);
    closeSheet();
    toast(t("Nový chat je připravený"));
    await openChat(agent, typeof made.conversationId === "string" ? made.conversationId : "");
  } catch (error) {
    toast(failed(error));
  }
}

function newChat(): void {
  if (page?.kind !== "chat") return;
  const projects = agentOf(page.agent).projects ?? [];
  if (projects.length < 2) void startNewChat("");
  else openSheet({ kind: "newchat" });
}

async function showEarlier(): Promise<void> {
  if (page?.kind !== "chat") return;
  const open: Sheet = { kind: "earlier", list: null, error: "" };
  openSheet(open);
  try {
    const answer = await api.conversations(page.agent);
    if (sheet === open) openSheet({ ...open, list: Array.isArray(answer.conversations) ? answer.conversations : [] });
  } catch (error) {
    if (sheet === open) openSheet({ ...open, error: failed(error) });
  }
}

async function showChoice(): Promise<void> {
  if (!choices) await loadChoices();
  if (!choices?.accounts?.length) {
    toast(t("Žádný připojený účet. Účty se přidávají na počítači."));
    return;
  }
  choiceDraft = startingDraft(choices);
  openSheet({ kind: "choice" });
}

async function saveChoice(clear: boolean): Promise<void> {
  if (page?.kind !== "chat" || !choiceDraft) return;
  const open = page;
  try {
    const body = clear
      ? { agentId: open.agent, conversationId: open.conversation, clear: true }
      : { agentId: open.agent, conversationId: open.conversation, ...choiceDraft };
    const answer = await api.setChoice(body);
    if (choices) choices = { ...choices, chosen: answer.chosen ?? null };
    closeSheet();
    toast(t(clear ? "Chat použije nastavení agenta" : "Uloženo pro tento chat"));
    draw();
  } catch (error) {
    toast(failed(error));
  }
}

async function toggleDictation(target: "chat" | "task"): Promise<void> {
  const boxId = target === "task" ? "task-text" : "text";
  if (dictation) {
    const session = dictation;
    dictation = null;
    transcribing = true;
    draw();
    drawSheet();
    try {
      const text = await session.stop();
      const box = document.getElementById(boxId) as HTMLTextAreaElement | null;
      if (box) box.value = (box.value ? box.value + " " : "") + text;
    } catch (error) {
      notice = error instanceof Error ? t(error.message) : t("Diktování se nepovedlo.");
      if (target === "task") toast(notice);
    }
    transcribing = false;
    draw();
    drawSheet();
    updateSend();
    return;
  }
  if (typeof (api as any).transcribe !== "function") {
    notice = t("Diktování začne fungovat po propojení s počítačem.");
    if (target === "task") toast(notice);
    draw();
    return;
  }
  try {
    dictation = await startDictation(lang());
    dictationSince = Date.now();
  } catch (error) {
    notice = t(error instanceof Error && error.message ? error.message : "Mikrofon se nepodařilo zapnout.");
    if (target === "task") toast(notice);
  }
  draw();
  drawSheet();
}

function openTask(dictate: boolean): void {
  const agents = data?.agents ?? [];
  if (!taskAgent || !agents.some((a: any) => a.id === taskAgent)) taskAgent = (agents.find((a: any) => a.status === "free") ?? agents[0])?.id ?? "";
  pendingTaskFiles = [];
  openSheet({ kind: "task", agent: taskAgent, error: "" });
  if (dictate) void toggleDictation("task");
}

function deviceName(): string {
  const ua = navigator.userAgent;
  const phone = /iPhone/.test(ua) ? "iPhone" : /iPad/.test(ua) ? "iPad" : /Android/.test(ua) ? "Android" : "Telefon";
  const standalone = matchMedia("(display-mode: standalone)").matches;
  const browser = standalone ? "ikona" : /CriOS|Chrome/.test(ua) ? "Chrome" : /FxiOS|Firefox/.test(ua) ? "Firefox" : /EdgiOS|Edg/.test(ua) ? "Edge" : "Safari";
  const host = location.hostname;
  const route = inRelayMode() ? "server Velmar" : /^100./.test(host) || /.ts.net$/.test(host) ? "Tailscale" : "Wi-Fi";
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
      const token = String(answer.token ?? "");
      storeToken(token);
      // Through the relay the address keeps what a fresh start needs, so an
      // icon added to the home screen now still finds the computer.
      const kept = inRelayMode() && relayComputerKey() ? relayLinkFragment(token, lang()) : "";
      history.replaceState(null, "", location.pathname + kept);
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

document.addEventListener("click", (event) => {
  const target = (event.target as HTMLElement).closest("button,[data-close-sheet],img.zoom,.zoomed") as HTMLElement | null;
  if (!target) return;
  if (tapAfterPull()) {
    event.preventDefault();
    return;
  }
  const d = target.dataset;
  if (target.classList.contains("zoomed")) {
    target.remove();
    return;
  }
  if (target.tagName === "IMG") {
    // A tap on a picture shows it full screen; a tap there closes it.
    const zoomed = document.createElement("div");
    zoomed.className = "zoomed";
    zoomed.setAttribute("role", "dialog");
    zoomed.setAttribute("aria-label", t("Obrázek"));
    const copy = document.createElement("img");
    copy.src = (target as HTMLImageElement).src;
    copy.alt = "";
    zoomed.append(copy);
    document.body.append(zoomed);
    pullable(zoomed, { directions: ["down"], onClose: () => zoomed.remove() });
    return;
  }
  if (d.closeSheet !== undefined) closeSheet();
  else if (d.tab) {
    tab = d.tab as Tab;
    if (tab === "promotion") promotionFilter = "";
    page = null;
    closeSheet();
    draw();
  } else if (d.open) void openChat(d.open, d.conversation ?? "");
  else if (d.back !== undefined) goBack();
  else if (d.settings !== undefined) {
    page = { kind: "settings" };
    draw();
  } else if (d.project) {
    page = { kind: "project", id: d.project };
    draw();
  } else if (d.goto) document.getElementById(d.goto)?.scrollIntoView({ behavior: "smooth" });
  else if (d.decide) void act(() => api.decide(d.decide!, d.approve === "1"), d.approve === "1" ? "Schváleno" : "Zamítnuto");
  else if (d.post) void act(() => api.post(d.post!, d.approve === "1"), d.approve === "1" ? "Příspěvek schválený" : "Příspěvek zamítnutý");
  else if (d.cancel) void act(() => api.cancel(d.cancel!), "Zastaveno");
  else if (d.cancelQueued) void act(() => api.cancel(d.cancelQueued!), "Zpráva zrušena");
  else if (d.dismiss) {
    prefs = { ...prefs, dismissed: [...prefs.dismissed, d.dismiss].slice(-200) };
    savePrefs(prefs);
    draw();
  } else if (d.filter) {
    activityFilter = d.filter;
    draw();
  } else if (d.promo) {
    promotionFilter = d.promo;
    draw();
  } else if (d.retry !== undefined) void refresh();
  else if (d.reload !== undefined) location.reload();
  else if (d.repair !== undefined) callBridge("repair");
  else if (d.dictate !== undefined) void toggleDictation(d.dictate === "task" ? "task" : "chat");
  else if (d.attachMenu !== undefined) {
    attachOpen = !attachOpen;
    draw();
  } else if (d.unfile) {
    pendingFiles = pendingFiles.filter((_, i) => String(i) !== d.unfile);
    draw();
  } else if (d.unpair !== undefined) openSheet({ kind: "unpair" });
  else if (d.unpairConfirm !== undefined) {
    storeToken(null);
    location.reload();
  } else if (d.task !== undefined) openTask(false);
  else if (d.taskDictate !== undefined) openTask(true);
  else if (d.taskAgent && sheet?.kind === "task") {
    taskAgent = d.taskAgent;
    openSheet({ ...sheet, agent: taskAgent });
  } else if (d.newProject !== undefined) openSheet({ kind: "project", error: "" });
  else if (d.newAgent !== undefined) {
    if (!(data?.projects ?? []).length) toast(t("Nejdřív založte projekt."));
    else openSheet({ kind: "agent", project: d.newAgent || data.projects[0].id, error: "" });
  } else if (d.agentInfo !== undefined) openSheet({ kind: "agentinfo" });
  else if (d.newChat !== undefined) newChat();
  else if (d.newChatProject) void startNewChat(d.newChatProject);
  else if (d.earlier !== undefined) void showEarlier();
  else if (d.conversationPick !== undefined && page?.kind === "chat") void openChat(page.agent, d.conversationPick);
  else if (d.choice !== undefined) void showChoice();
  else if (d.choiceSave !== undefined) void saveChoice(false);
  else if (d.choiceClear !== undefined) void saveChoice(true);
  else if (d.full !== undefined) {
    wideFull = !wideFull;
    draw();
  } else if (d.banner !== undefined && bannerNotice) {
    const item = bannerNotice;
    hideNotice();
    void openChat(item.agentId, item.conversationId);
  }
});

// Escape closes the zoomed picture, else the open sheet.
// Unfolded steps stay unfolded through the redraws of the 2.5 s refresh.
document.addEventListener("toggle", (event) => {
  const folded = event.target as HTMLElement;
  if (!(folded instanceof HTMLDetailsElement) || folded.dataset.steps === undefined) return;
  const index = Number(folded.dataset.steps);
  if (folded.open) openSteps.add(index);
  else openSteps.delete(index);
  // The markup drawn next says the same, so an unchanged chat is not rebuilt.
  shownMarkup = shownMarkup.replace(new RegExp(`data-steps="${index}"( open)?>`), `data-steps="${index}"${folded.open ? " open" : ""}>`);
}, true);

document.addEventListener("keydown", (event) => {
  if (event.key !== "Escape") return;
  const zoomed = document.querySelector(".zoomed");
  if (zoomed) zoomed.remove();
  else if (sheet) closeSheet();
});

document.addEventListener("submit", (event) => {
  const id = (event.target as HTMLElement).id;
  event.preventDefault();
  if (id === "composer") void send();
  else if (id === "task-form") void sendTask();
  else if (id === "project-form") void createProject();
  else if (id === "agent-form") void createAgent();
  else if (id === "todo-add") {
    const title = document.getElementById("todo-title") as HTMLInputElement;
    const due = document.getElementById("todo-due") as HTMLInputElement;
    if (!title.value.trim()) {
      title.focus();
      return;
    }
    const body = { title: title.value.trim(), due: due.value };
    title.value = "";
    due.value = "";
    title.blur();
    due.blur();
    void act(() => api.todo(body), "Úkol přidán");
  }
});

document.addEventListener("input", (event) => {
  const target = event.target as HTMLInputElement;
  if (target.id === "search") {
    search = target.value;
    draw();
  } else if (target.id === "text" || target.id === "task-text") {
    grow(target as unknown as HTMLTextAreaElement);
    updateSend();
  }
});

document.addEventListener("paste", (event) => {
  if ((event.target as HTMLElement).id !== "text" || page?.kind !== "chat") return;
  const files = Array.from(event.clipboardData?.files ?? []);
  if (!files.length) return;
  pendingFiles = [...pendingFiles, ...files].slice(0, 20);
  draw();
});

document.addEventListener("change", (event) => {
  const target = event.target as HTMLInputElement;
  if (target.dataset.attach !== undefined && target.files) {
    pendingFiles = [...pendingFiles, ...Array.from(target.files)].slice(0, 20);
    target.value = "";  // the same file can be picked again
    attachOpen = false;
    draw();
  } else if (target.dataset.todo) {
    const done = target.checked;
    void act(() => api.todo({ id: target.dataset.todo, status: done ? "done" : "open" }), done ? "Hotovo" : "Vráceno mezi otevřené");
  } else if (target.id === "lang") {
    try {
      localStorage.setItem("velmar-lang", target.value);
    } catch {
      // The choice then lasts for this page only.
    }
    setLang(target.value as Lang);
    document.documentElement.lang = target.value;
    setDigestLanguage(lang(), locale());
    draw();
  } else if (target.id === "theme") {
    prefs = { ...prefs, theme: target.value };
    savePrefs(prefs);
    applyTheme(prefs.theme);
  } else if (target.id === "size") {
    prefs = { ...prefs, size: target.value };
    savePrefs(prefs);
    document.documentElement.dataset.size = prefs.size;
  } else if (target.id === "vocative") {
    prefs = { ...prefs, vocative: target.value.slice(0, 30) };
    savePrefs(prefs);
  } else if (target.dataset.lock !== undefined) {
    // The app asks the user and then calls velmarLockChanged.
    callBridge("setLock", target.checked);
  } else if (target.dataset.pref) {
    prefs = { ...prefs, [target.dataset.pref]: target.checked };
    savePrefs(prefs);
  } else if (target.dataset.homeProject) {
    const id = target.dataset.homeProject;
    prefs = { ...prefs, hidden: target.checked ? prefs.hidden.filter((x) => x !== id) : [...prefs.hidden, id] };
    savePrefs(prefs);
  } else if (target.id.startsWith("choice-") && choiceDraft) {
    const key = ({ "choice-account": "accountId", "choice-model": "model", "choice-effort": "effort" } as Record<string, keyof ChoiceDraft>)[target.id];
    if (key) {
      choiceDraft = adjustDraft(choices, { ...choiceDraft, [key]: target.value });
      drawSheet();
    }
  }
});

// The text field grows with its text; sending needs text or a file.
function grow(box: HTMLTextAreaElement): void {
  box.style.height = "auto";
  box.style.height = Math.min(box.scrollHeight, 180) + "px";
}

function updateSend(): void {
  const box = document.getElementById("text") as HTMLTextAreaElement | null;
  const button = document.getElementById("send") as HTMLButtonElement | null;
  if (box && button) button.disabled = !box.value.trim() && !pendingFiles.length && !dictation;
  const taskBox = document.getElementById("task-text") as HTMLTextAreaElement | null;
  const taskButton = document.getElementById("task-send") as HTMLButtonElement | null;
  if (taskBox && taskButton) taskButton.disabled = !taskBox.value.trim() && !pendingTaskFiles.length && !dictation;
}

// An avatar the computer cannot serve shows the name's initial instead; a
// missing project icon leaves its place empty.
document.addEventListener("error", (event) => {
  const img = event.target as HTMLElement;
  if (!(img instanceof HTMLImageElement)) return;
  if (img.classList.contains("project-icon")) img.classList.add("missing");
  if (!img.classList.contains("avatar")) return;
  const stand = document.createElement("span");
  stand.className = img.className + " initial";
  stand.textContent = img.dataset.initial ?? "";
  if (img.alt) {
    stand.setAttribute("role", "img");
    stand.setAttribute("aria-label", img.alt);
  } else stand.setAttribute("aria-hidden", "true");
  img.replaceWith(stand);
}, true);

// The running time of a live run and the recording clock tick every second
// outside the markup, so a ticking clock never rebuilds the chat.
function tickClocks(): void {
  const clock = document.getElementById("run-time");
  if (clock) clock.textContent = runningFor(clock.dataset.since ?? "");
  const recording = document.getElementById("dictation-clock");
  if (recording) recording.textContent = clockText(Date.now() - dictationSince);
}
setInterval(tickClocks, 1000);

// What the host apps may call on the page.
const host = window as any;
host.showBanner = (title: unknown, text: unknown, agent: unknown, conversation: unknown) =>
  showNotice({ title: String(title ?? ""), text: String(text ?? ""), agentId: String(agent ?? ""), conversationId: String(conversation ?? "") });
host.velmarLockChanged = () => {
  shownMarkup = "";
  draw();
};
host.velmarShare = async (shared: { text?: unknown; files?: { name?: unknown; type?: unknown; data?: unknown }[] }) => {
  // The first state may still be on its way: up to 15 seconds.
  for (let i = 0; i < 60 && !data; i++) await new Promise((done) => setTimeout(done, 250));
  if (!data) return;
  const files: File[] = [];
  for (const file of Array.isArray(shared?.files) ? shared.files.slice(0, 20) : []) {
    try {
      const bytes = Uint8Array.from(atob(String(file.data ?? "")), (c) => c.charCodeAt(0));
      files.push(new File([bytes], String(file.name ?? "file"), { type: String(file.type ?? "") }));
    } catch {
      // A file that is not Base64 is left out.
    }
  }
  openTask(false);
  pendingTaskFiles = files;
  drawSheet();
  const box = document.getElementById("task-text") as HTMLTextAreaElement | null;
  if (box && typeof shared?.text === "string") box.value = shared.text;
  updateSend();
};

function start(): void {
  chooseLanguage();
  setDigestLanguage(lang(), locale());
  applyTheme(prefs.theme);
  document.documentElement.dataset.size = prefs.size;
  fitViewport();
  const linkToken = relayLinkToken();
  if (linkToken && !storedToken()) storeToken(linkToken);
  // A page pulled from the left edge goes back.
  pullable(app, { directions: ["right"], edge: 28, far: 110, enabled: () => page !== null && !sheet, onClose: goBack });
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
