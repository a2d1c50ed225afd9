// Small text rules the screens share: previews, time texts, counts, the
// model-choice summary and the notices a new state raises. Pure functions,
// so the page's test can run them without a computer.
import { t } from "./i18n";

export function escapeHtml(text: unknown): string {
  return String(text ?? "").replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]!);
}

// Parts joined by " · ", each only once (trimmed, ignoring case).
export function uniqueParts(parts: unknown[]): string {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const part of parts) {
    const text = typeof part === "string" ? part.trim() : "";
    if (!text || seen.has(text.toLowerCase())) continue;
    seen.add(text.toLowerCase());
    out.push(text);
  }
  return out.join(" · ");
}

// Czech counts: one form for 1, another for 2 to 4, a third otherwise.
// The Czech text of a count (one, few or many) whose translation fits `n` in
// the page language: its own plural rule picks the form (Polish 22 is "few").
export function countForm(n: number, language: string, one: string, few: string, many: string): string {
  const rule = new Intl.PluralRules(language).select(n);
  return rule === "one" ? one : rule === "few" || rule === "two" ? few : many;
}

const NEWS_BLOCK = /```velmar-news[^\n]*\n([\s\S]*?)```/;

export function newsDigest(source: string): any | null {
  if (source.length > 200_000) return null;
  try {
    const value = JSON.parse(source);
    if (value && typeof value === "object" && !Array.isArray(value) && (typeof value.summary === "string" || Array.isArray(value.sections)))
      return value;
  } catch {
    // Not a digest: drawn as code.
  }
  return null;
}

// A message as one line of plain prose for lists, results and notices.
export function preview(text: unknown): string {
  const source = typeof text === "string" ? text : "";
  const block = NEWS_BLOCK.exec(source);
  if (block) {
    const digest = newsDigest(block[1]);
    if (digest && typeof digest.summary === "string" && digest.summary.trim()) return digest.summary.trim();
  }
  const lines: string[] = [];
  for (let line of source.replace(/\r\n?/g, "\n").split("\n")) {
    if (/^\s*```/.test(line)) continue;
    if (/^\s*\|?\s*:?-{3,}:?\s*(\|\s*:?-{3,}:?\s*)*\|?\s*$/.test(line)) continue;
    line = line.replace(/^\s*(>\s*)+/, "").replace(/^\s*([-*•]|\d+[.)])\s+/, "").replace(/^\s*#{1,6}\s+/, "");
    if (/^\s*\|.*\|\s*$/.test(line))
      line = line.trim().slice(1, -1).split("|").map((cell) => cell.trim()).join(" · ");
    line = line.replace(/!?\[([^\]]*)\]\([^)]*\)/g, "$1");
    line = line.replace(/\*\*|__|~~|`/g, "").replace(/(^|\s)[*_]([^*_]+)[*_](?=\s|$|[.,!?])/g, "$1$2");
    if (line.trim()) lines.push(line.trim());
  }
  return lines.join(" ");
}

// Since a time: "teď", minutes, the clock under a day, else day and month.
export function sinceText(at: unknown, locale: string, now = Date.now()): string {
  if (typeof at !== "number" || !Number.isFinite(at) || at <= 0) return "";
  const ms = at > 1e12 ? at : at * 1000;
  const seconds = (now - ms) / 1000;
  if (seconds < 60) return t("teď");
  if (seconds < 3600) return Math.floor(seconds / 60) + " min";
  if (seconds < 86400) return new Date(ms).toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
  return new Date(ms).toLocaleDateString(locale, { day: "numeric", month: "numeric" });
}

// How long a run has been going: seconds, then minutes and seconds.
export function runningFor(since: unknown, now = Date.now()): string {
  // A stored start may be seconds, milliseconds or a date-time text.
  const text = typeof since === "string" ? since.trim() : "";
  const number = typeof since === "number" ? since : /^\d+(\.\d+)?$/.test(text) ? Number(text) : NaN;
  const ms = Number.isFinite(number) ? (number > 1e12 ? number : number * 1000) : text ? Date.parse(text) : NaN;
  if (!Number.isFinite(ms) || ms <= 0) return "";
  const total = Math.max(0, Math.floor((now - ms) / 1000));
  return total < 60 ? total + " s" : Math.floor(total / 60) + " min " + (total % 60) + " s";
}

export function resetText(at: unknown, locale: string, now = Date.now()): string {
  if (typeof at !== "number" || at <= 0) return "";
  const ms = at > 1e12 ? at : at * 1000;
  const minutes = (ms - now) / 60000;
  if (minutes <= 0) return "";
  if (minutes < 90) return t("obnoví se za {0} min", Math.max(1, Math.round(minutes)));
  if (minutes < 36 * 60) return t("obnoví se za {0} h", Math.round(minutes / 60));
  return t("obnoví se {0}", new Date(ms).toLocaleString(locale, { weekday: "short", hour: "2-digit", minute: "2-digit" }));
}

export function leftText(left: unknown): string {
  return t("zbývá {0} %", Math.round(typeof left === "number" ? left : 0));
}

// Effort names by method; a level without a name shows as it is.
const EFFORT_NAMES: Record<string, Record<string, string>> = {
  "claude-code": { low: "Low", medium: "Medium", high: "High", xhigh: "Extra", max: "Max" },
  codex: { low: "Light", medium: "Medium", high: "High", xhigh: "Extra High", max: "Max", ultra: "Ultra" },
  acp: { low: "Low", medium: "Medium", high: "High", xhigh: "Extra", max: "Max" },
  "gemini-cli": { low: "Low", high: "High" },
};

export function effortName(method: string, level: string): string {
  return (EFFORT_NAMES[method] ?? EFFORT_NAMES["claude-code"])[level] ?? level;
}

export interface ChoiceDraft {
  accountId: string;
  model: string;
  effort: string;
}

export function accountOf(choices: any, id: string): any | null {
  return (choices?.accounts ?? []).find((a: any) => a?.id === id) ?? null;
}

// A model's own levels when it lists any, else the account's.
export function levelsOf(account: any, model: string): string[] {
  const own = model ? account?.modelEfforts?.[model] : undefined;
  const list = Array.isArray(own) && own.length ? own : account?.efforts;
  return Array.isArray(list) ? list.filter((x: unknown) => typeof x === "string") : [];
}

export function startingDraft(choices: any): ChoiceDraft | null {
  const accounts = choices?.accounts ?? [];
  if (!accounts.length) return null;
  const chosen = choices.chosen;
  if (chosen && typeof chosen === "object")
    return { accountId: String(chosen.accountId ?? ""), model: String(chosen.model ?? ""), effort: String(chosen.effort ?? "") };
  const agent = choices.agent ?? {};
  const account = accountOf(choices, agent.accountId) ?? accounts[0];
  return { accountId: String(account.id ?? ""), model: String(agent.model ?? ""), effort: String(agent.effort ?? "") };
}

// Keeps a draft consistent after one of its fields changed.
export function adjustDraft(choices: any, draft: ChoiceDraft): ChoiceDraft {
  const account = accountOf(choices, draft.accountId);
  const models: string[] = (account?.models ?? []).map((m: any) => String(m?.id ?? ""));
  const model = models.includes(draft.model) ? draft.model : "";
  const effort = levelsOf(account, model).includes(draft.effort) ? draft.effort : "";
  return { accountId: draft.accountId, model, effort };
}

export function choiceSummary(choices: any, draft: ChoiceDraft | null): string {
  if (!choices || !draft) return "Model";
  const account = accountOf(choices, draft.accountId);
  const effort = draft.effort ? effortName(String(account?.method ?? ""), draft.effort) : "";
  return [account?.name ?? draft.accountId, draft.model || t("výchozí"), effort].filter(Boolean).join(" · ");
}

export interface Notice {
  agentId: string;
  conversationId: string;
  title: string;
  text: string;
}

// The notices a new state raises against the one before it.
export function newNotices(before: any, after: any, prefs: { ask: boolean; done: boolean }): Notice[] {
  if (!before || !after) return [];
  const name = (id: string) => (after.agents ?? []).find((a: any) => a.id === id)?.name ?? "Agent";
  const out: Notice[] = [];
  if (prefs.ask) {
    const known = new Set((before.approvals ?? []).map((a: any) => a.id));
    for (const item of after.approvals ?? [])
      if (!known.has(item.id)) out.push({ agentId: item.agentId, conversationId: "", title: t("{0} čeká na schválení", name(item.agentId)), text: String(item.prompt ?? "") });
  }
  if (prefs.done) {
    const known = new Set((before.results ?? []).map((r: any) => r.id));
    for (const item of after.results ?? [])
      if (!known.has(item.id))
        out.push({ agentId: item.agentId, conversationId: String(item.conversationId ?? ""), title: t("{0} má hotovo", name(item.agentId)), text: preview(item.summary) });
  }
  return out;
}

// The chats tab's rows: the state's chats, then agents without a chat.
export function chatRows(state: any, search: string): { agent: any; preview: string; at: unknown; live: string }[] {
  const agents: any[] = state?.agents ?? [];
  const find = (id: string) => agents.find((a) => a.id === id) ?? { id, name: "Agent", status: "free" };
  const rows: { agent: any; preview: string; at: unknown; live: string }[] = [];
  const seen = new Set<string>();
  for (const chat of state?.chats ?? []) {
    seen.add(chat.agentId);
    rows.push({ agent: find(chat.agentId), preview: preview(chat.preview), at: chat.at, live: String(chat.live ?? "") });
  }
  for (const agent of agents) if (!seen.has(agent.id)) rows.push({ agent, preview: String(agent.role ?? ""), at: null, live: "" });
  const wanted = search.trim().toLowerCase();
  if (!wanted) return rows;
  return rows.filter((row) => (String(row.agent.name ?? "") + " " + row.preview).toLowerCase().includes(wanted));
}

// A news digest's UTC time ("YYYY-MM-DD HH:MM", optionally seconds, T, Z or UTC) in the phone's time.
export function digestTime(text: unknown, locale: string): string {
  const match = /^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2}))?\s*(?:Z|UTC)?$/.exec(typeof text === "string" ? text.trim() : "");
  if (!match) return typeof text === "string" ? text : "";
  const ms = Date.UTC(+match[1], +match[2] - 1, +match[3], +match[4], +match[5], +(match[6] ?? 0));
  return new Date(ms).toLocaleString(locale, { day: "numeric", month: "numeric", hour: "2-digit", minute: "2-digit" });
}

export const DIGEST_LABELS: Record<string, [string, string, string]> = {
  cs: ["Den v kostce", "Co sledovat dál", "Ve vašich zdrojích nejsou žádné nové zprávy."],
  en: ["The day in brief", "What to watch", "No new stories in your sources."],
  de: ["Der Tag in Kürze", "Was Sie im Blick behalten sollten", "Keine neuen Meldungen in Ihren Quellen."],
  es: ["El día en breve", "Qué seguir", "No hay noticias nuevas en sus fuentes."],
  fr: ["La journée en bref", "À suivre", "Aucune nouvelle information dans vos sources."],
  it: ["La giornata in breve", "Da seguire", "Nessuna notizia nuova nelle sue fonti."],
  nl: ["De dag in het kort", "Om in de gaten te houden", "Geen nieuwe berichten in uw bronnen."],
  pl: ["Dzień w skrócie", "Co warto śledzić", "W Państwa źródłach nie ma nowych wiadomości."],
  pt: ["O dia em resumo", "O que acompanhar", "Não há notícias novas nas suas fontes."],
};

export function digestHtml(digest: any, lang: string, locale: string): string {
  const e = escapeHtml;
  const [summaryLabel, watchLabel, nothing] = DIGEST_LABELS[lang] ?? DIGEST_LABELS.en;
  let html = '<div class="digest" data-own>';
  if (typeof digest.summary === "string" && digest.summary.trim())
    html += `<section class="digest-card"><h4>${e(summaryLabel)}</h4><p>${e(digest.summary)}</p></section>`;
  const sections = Array.isArray(digest.sections) ? digest.sections : [];
  let anyItems = false;
  for (const section of sections) {
    const items = Array.isArray(section?.items) ? section.items : [];
    if (!items.length) continue;
    anyItems = true;
    html += `<section class="digest-card"><h4>${e(section.title ?? "")}</h4><ul>`;
    for (const item of items) {
      const title = e(item?.title ?? "");
      const url = typeof item?.url === "string" && item.url.startsWith("https://") ? item.url : "";
      const head = url ? `<a href="${e(url)}" target="_blank" rel="noopener noreferrer">${title}</a>` : `<b>${title}</b>`;
      const meta = [item?.source, digestTime(item?.time ?? item?.at, locale)].filter((x) => typeof x === "string" && x).join(" · ");
      html += `<li>${head}${meta ? `<small>${e(meta)}</small>` : ""}${item?.why ? `<p>${e(item.why)}</p>` : ""}</li>`;
    }
    html += "</ul></section>";
  }
  if (!anyItems) html += `<p class="digest-none">${e(nothing)}</p>`;
  const watch = Array.isArray(digest.watch) ? digest.watch.filter((x: unknown) => typeof x === "string") : [];
  if (watch.length) html += `<section class="digest-card"><h4>${e(watchLabel)}</h4><ul>${watch.map((w: string) => `<li>${e(w)}</li>`).join("")}</ul></section>`;
  return html + "</div>";
}

// The plain text of a chat's failure.
export function failureText(failure: unknown): string {
  const text = typeof failure === "string" ? failure : "";
  const lower = text.toLowerCase();
  if (lower.includes("timed out")) return t("Agent se dlouho neozval, tak se běh ukončil. Co stihl, zůstalo uložené; napište mu, ať pokračuje.");
  if (lower.includes("not logged in") || lower.includes("/login")) return t("Účet není přihlášený. Přihlaste ho na počítači v Nastavení, Účty.");
  if (lower.includes("limit")) return t("Účet narazil na limit. Počkejte na obnovení, nebo agentovi na počítači přepněte účet.");
  return text || t("Poslední běh se nepovedl.");
}

// The Czech vocative of a name's first word, as the greeting addresses the user.
export function czechVocative(name: string): string {
  const word = name.trim().split(/\s+/)[0] ?? "";
  if (!word) return "";
  const l = word.toLowerCase();
  let out: string;
  if (l.endsWith("a")) out = l.slice(0, -1) + "o";
  else if (/[áeěéiíoóuúůyý]$/.test(l)) out = l;
  else if (l.endsWith("něk")) out = l.slice(0, -3) + "ňku";
  else if (l.endsWith("ek")) out = l.slice(0, -2) + "ku";
  else if (/(iel|ael)$/.test(l)) out = l + "i";
  else if (l.endsWith("el")) out = l.slice(0, -2) + "le";
  else if (/[^aáeéěiíoóuúůyý]r$/.test(l)) out = l.slice(0, -1) + "ře";
  else if (/[khg]$/.test(l)) out = l + "u";
  else if (/[šsčžzřjcx]$/.test(l)) out = l + "i";
  else out = l + "e";
  return word[0] === word[0].toLowerCase() ? out : out[0].toUpperCase() + out.slice(1);
}

export function greetingWords(hour: number): string {
  return hour < 5 ? "Dobrou noc" : hour < 10 ? "Dobré ráno" : hour < 18 ? "Dobrý den" : "Dobrý večer";
}

// How the greeting names the user: the chosen form, else the Czech vocative
// (in Czech) or the first word of the name.
export function greetingName(name: unknown, vocative: string, czech: boolean): string {
  if (vocative.trim()) return vocative.trim();
  const text = typeof name === "string" ? name.trim() : "";
  if (!text) return "";
  return czech ? czechVocative(text) : text.split(/\s+/)[0];
}

// Project icons: sixteen themed ones found by the project's name, then
// thirty plain ones picked by a hash of the name.
export const THEMED_ICONS: [string, string, RegExp][] = [
  ["garden", "#3f8f3a", /zahrad|garden|květin|flower/i],
  ["website", "#2a6be0", /web|stránk|site/i],
  ["marketing", "#d9480f", /marketing|reklam|kampaň|campaign/i],
  ["invoice", "#0b7285", /faktur|invoice|účetn|accounting/i],
  ["house", "#a0522d", /dům|domov|house|home|byt\b|flat/i],
  ["school", "#5f3dc4", /škol|school|výuk|kurz|course/i],
  ["health", "#c2255c", /zdrav|health|lékař|doctor/i],
  ["fitness", "#e8590c", /fitness|sport|trénink|training/i],
  ["recipe", "#f08c00", /recept|recipe|vaření|kuchyn|kitchen/i],
  ["podcast", "#862e9c", /podcast|rádio|radio/i],
  ["newsletter", "#1971c2", /newsletter|zpravodaj/i],
  ["photo", "#495057", /foto|photo/i],
  ["wedding", "#d6336c", /svatb|wedding/i],
  ["car", "#364fc7", /\baut[oa]|\bcar\b|garáž|garage/i],
  ["research", "#087f5b", /výzkum|research|studie|study/i],
  ["mobile-app", "#1098ad", /aplikac|\bapp\b|mobil/i],
];
export const PLAIN_ICONS = [
  "rocket", "code", "terminal", "database", "cloud", "shield", "key", "science", "book", "music", "camera", "film", "paint", "pen", "planet",
  "leaf", "mountain", "coffee", "cooking", "paw", "tools", "building", "finance", "shop", "travel", "heart", "calendar", "target", "puzzle", "idea",
];

export function projectIcon(name: unknown, icon: unknown): string {
  const text = typeof name === "string" ? name : "";
  if (typeof icon === "string" && (PLAIN_ICONS.includes(icon) || THEMED_ICONS.some(([id]) => id === icon))) return icon;
  const themed = THEMED_ICONS.find(([, , pattern]) => pattern.test(text));
  if (themed) return themed[0];
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
  return PLAIN_ICONS[h % 30];
}

export function projectColour(name: unknown): string {
  const text = typeof name === "string" ? name : "";
  return THEMED_ICONS.find(([, , pattern]) => pattern.test(text))?.[1] ?? "#2a6be0";
}
