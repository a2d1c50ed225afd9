import { signal } from '@preact/signals';
import { call } from './workspace';
import type { ConversationItem, ConversationView } from './types';

// The conversation list as the search answers it, one page of at most 100
// at a time, pinned conversations first.
export interface ChatList {
  query: string;
  items: ConversationItem[];
  total: number;
  loading: boolean;
  loaded: boolean;
  indexing: boolean;
  error: string | null;
}

// `loaded` stays false until the first answer, so the list can show that it
// is loading rather than that there is nothing.
export const chatList = signal<ChatList>({ query: '', items: [], total: 0, loading: true, loaded: false, indexing: false, error: null });

export function isPinned(item: ConversationItem): boolean {
  return item.organization?.pinned === true;
}

// Pinned first; the incoming order kept otherwise (a stable partition).
export function pinnedFirst<T extends ConversationItem>(items: readonly T[]): T[] {
  return [...items.filter(isPinned), ...items.filter((item) => !isPinned(item))];
}

// The title a new chat gets from the backend until something better is known.
export const defaultTitle = 'New conversation';

// Titles the window made from a chat's first message, by conversation id,
// for chats the backend has not titled yet.
export const firstMessageTitles = signal<Record<string, string>>({});

// A title from the first user message: its first line, white space folded,
// at most 70 characters. Messages that open with "[" or "<" are
// machine-made and skipped.
export function titleFromMessages(messages: readonly { role: string; text?: string }[]): string | null {
  for (const message of messages) {
    if (message.role !== 'user' || typeof message.text !== 'string') continue;
    const text = message.text.trim();
    if (!text || text.startsWith('[') || text.startsWith('<')) continue;
    const line = text.split('\n')[0].replace(/\r$/, '').replace(/\s+/g, ' ').trim();
    const chars = [...line];
    return chars.length > 70 ? `${chars.slice(0, 70).join('')}…` : line;
  }
  return null;
}

export function noteFirstMessageTitle(id: string, title: string | null): void {
  if (!title || firstMessageTitles.value[id] === title) return;
  firstMessageTitles.value = { ...firstMessageTitles.value, [id]: title };
}

export function titleOf(item: ConversationItem | undefined, fallback: string): string {
  const own = item?.organization?.title;
  if (typeof own === 'string' && own.trim()) return own;
  const stored = typeof item?.title === 'string' ? item.title.trim() : '';
  if (stored && stored !== defaultTitle) return stored;
  const made = item ? firstMessageTitles.value[item.id] : undefined;
  if (made) return made;
  return stored || fallback;
}

// Whether a chat still has only the backend's placeholder title.
// The ids of listed chats whose title another listed chat shares (letters
// compared without case and spacing), so each of them can say more.
export function sharedTitles(items: readonly ConversationItem[], fallback: string): Set<string> {
  const byTitle = new Map<string, string[]>();
  for (const item of items) {
    const key = titleOf(item, fallback).trim().replace(/\s+/g, ' ').toLocaleLowerCase();
    byTitle.set(key, [...(byTitle.get(key) ?? []), item.id]);
  }
  return new Set([...byTitle.values()].filter((ids) => ids.length > 1).flat());
}

export function needsTitle(item: ConversationItem): boolean {
  const own = item.organization?.title;
  if (typeof own === 'string' && own.trim()) return false;
  const stored = typeof item.title === 'string' ? item.title.trim() : '';
  return (!stored || stored === defaultTitle) && !(item.id in firstMessageTitles.value);
}

// Untitled chats in the list get their title from their first message,
// each chat once. The ids asked for while the list renders go out together
// in one call (at most 100 at a time); the backend reads each chat only up
// to that message and applies the same rule as titleFromMessages.
const maxTitleIds = 100;
const asked = new Set<string>();
let waiting: string[] = [];

export function requestTitle(id: string): void {
  if (asked.has(id)) return;
  asked.add(id);
  waiting.push(id);
  if (waiting.length === 1) queueMicrotask(sendTitles);
}

function sendTitles(): void {
  const ids = waiting;
  waiting = [];
  for (let at = 0; at < ids.length; at += maxTitleIds) void fetchTitles(ids.slice(at, at + maxTitleIds));
}

async function fetchTitles(ids: string[]): Promise<void> {
  try {
    const answer = await call<{ titles?: Record<string, unknown> }>('firstMessageTitles', { ids });
    const titles = answer?.titles ?? {};
    const made: Record<string, string> = {};
    for (const id of ids) {
      const title = Object.prototype.hasOwnProperty.call(titles, id) ? titles[id] : undefined;
      if (typeof title === 'string' && title && firstMessageTitles.value[id] !== title) made[id] = title;
    }
    if (Object.keys(made).length) firstMessageTitles.value = { ...firstMessageTitles.value, ...made };
  } catch {
    // The placeholder title stays.
  }
}

// A snippet's text in pieces, the marked ones being what matched.
export function snippetParts(snippet: string): { text: string; match: boolean }[] {
  const parts: { text: string; match: boolean }[] = [];
  let match = false;
  let text = '';
  for (const ch of snippet) {
    if (ch === '\u0002' || ch === '\u0003') {
      if (text) parts.push({ text, match });
      text = '';
      match = ch === '\u0002';
    } else text += ch;
  }
  if (text) parts.push({ text, match });
  return parts;
}

// Where the words of a query occur in a text (case and accents ignored),
// as pieces like a snippet's.
export function markMatches(text: string, query: string): { text: string; match: boolean }[] {
  const fold = (s: string) => s.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase();
  const words = query
    .split(/\s+/)
    .map((w) => fold(w.replace(/"/g, '')))
    .filter(Boolean);
  if (!words.length) return [{ text, match: false }];
  // Folding keeps one letter per letter only for texts whose folded length
  // stays the same; otherwise nothing is marked rather than the wrong part.
  const folded = fold(text);
  if (folded.length !== text.length) return [{ text, match: false }];
  const marks = new Array<boolean>(text.length).fill(false);
  for (const word of words) {
    let at = folded.indexOf(word);
    while (at >= 0) {
      for (let i = at; i < at + word.length; i++) marks[i] = true;
      at = folded.indexOf(word, at + word.length);
    }
  }
  const parts: { text: string; match: boolean }[] = [];
  for (let i = 0; i < text.length; i++) {
    const last = parts[parts.length - 1];
    if (last && last.match === marks[i]) last.text += text[i];
    else parts.push({ text: text[i], match: marks[i] });
  }
  return parts;
}

// Seconds of a conversation or message time: whole seconds, milliseconds
// or an RFC 3339 text.
export function secondsOf(value: unknown): number {
  if (typeof value === 'number' && Number.isFinite(value)) return value > 1e11 ? value / 1000 : value;
  if (typeof value === 'string') {
    const parsed = Date.parse(value);
    return Number.isNaN(parsed) ? 0 : parsed / 1000;
  }
  return 0;
}

interface SearchAnswer {
  total?: number;
  items?: ConversationItem[];
  indexing?: boolean;
}

// The search's own filters beside the query. Archived chats are listed
// only when asked for, and then only they.
export interface ChatFilters {
  agent: string;
  project: string;
  kind: '' | 'native' | 'imported';
  archived: boolean;
  from: string;
  to: string;
}
export const noFilters: ChatFilters = { agent: '', project: '', kind: '', archived: false, from: '', to: '' };
export const chatFilters = signal<ChatFilters>(noFilters);

export function filterCount(filters: ChatFilters): number {
  return (Object.keys(noFilters) as (keyof ChatFilters)[]).filter((key) => filters[key] !== noFilters[key]).length;
}

// The search request: the query, the page and only the filters that are set.
export function searchRequest(query: string, offset: number, filters: ChatFilters): Record<string, unknown> {
  const request: Record<string, unknown> = { offset };
  if (query.trim()) request.query = query;
  if (filters.agent) request.agent = filters.agent;
  if (filters.project) request.project = filters.project;
  if (filters.kind) request.kind = filters.kind;
  if (filters.archived) request.archived = true;
  if (/^\d{4}-\d\d-\d\d$/.test(filters.from)) request.from = filters.from;
  if (/^\d{4}-\d\d-\d\d$/.test(filters.to)) request.to = filters.to;
  return request;
}

let generation = 0;

export async function searchChats(query: string, append = false): Promise<void> {
  const mine = ++generation;
  const current = chatList.value;
  const offset = append ? current.items.length : 0;
  chatList.value = { ...current, query, loading: true, error: null, items: append ? current.items : current.query === query ? current.items : [] };
  try {
    const answer = await call<SearchAnswer>('search', searchRequest(query, offset, chatFilters.value));
    if (mine !== generation) return;
    const page = Array.isArray(answer?.items) ? answer.items.filter((i) => i && typeof i.id === 'string') : [];
    const items = append ? [...chatList.value.items, ...page.filter((p) => !chatList.value.items.some((i) => i.id === p.id))] : page;
    chatList.value = { query, items, total: typeof answer?.total === 'number' ? answer.total : items.length, loading: false, loaded: true, indexing: answer?.indexing === true, error: null };
  } catch (error) {
    if (mine !== generation) return;
    chatList.value = { ...chatList.value, loading: false, loaded: true, error: error instanceof Error ? error.message : String(error) };
  }
}

export function refreshChats(): Promise<void> {
  return searchChats(chatList.value.query);
}

export async function loadConversation(id: string): Promise<ConversationView> {
  const view = await call<ConversationView>('conversation', { id });
  return {
    header: view?.header ?? { id },
    organization: view?.organization ?? {},
    messages: Array.isArray(view?.messages) ? view.messages : [],
  };
}

export async function newConversation(agentId: string, accountId: string, projectId = ''): Promise<string> {
  const answer = await call<{ id: string }>('newConversation', { agentId, accountId, projectId });
  return answer.id;
}

export async function setPinned(id: string, pinned: boolean): Promise<void> {
  // Shown at once; the list order follows.
  chatList.value = {
    ...chatList.value,
    items: pinnedFirst(
      chatList.value.items.map((item) =>
        item.id === id ? { ...item, organization: { ...(item.organization ?? {}), pinned } } : item,
      ),
    ),
  };
  try {
    await call('organize', { id, patch: { pinned } });
  } finally {
    await refreshChats();
  }
}

// Renames a chat: its own title, shown at once; an empty one goes back to
// the title it had.
export async function renameConversation(id: string, title: string): Promise<void> {
  const patch = { title: title.trim() };
  chatList.value = {
    ...chatList.value,
    items: chatList.value.items.map((item) => (item.id === id ? { ...item, organization: { ...(item.organization ?? {}), ...patch } } : item)),
  };
  try {
    await call('organize', { id, patch });
  } finally {
    await refreshChats();
  }
}

// Moves a chat into a project, or out of any with ''.
export async function moveToProject(id: string, projectId: string): Promise<void> {
  await call('assignConversations', { ids: [id], projectId });
  await refreshChats();
}

export async function deleteConversation(id: string): Promise<void> {
  await call('deleteConversation', { id });
  chatList.value = { ...chatList.value, items: chatList.value.items.filter((i) => i.id !== id), total: Math.max(0, chatList.value.total - 1) };
}

// Archives a chat or brings it back; it leaves the list it was in.
export async function setArchived(id: string, archived: boolean): Promise<void> {
  await call('organize', { id, patch: { archived } });
  chatList.value = { ...chatList.value, items: chatList.value.items.filter((i) => i.id !== id), total: Math.max(0, chatList.value.total - 1) };
  await refreshChats();
}

export const maxTags = 50;

// A tag list as the store keeps it: trimmed, no empty and no repeated tag
// (case ignored), at most 50.
export function normalTags(tags: readonly string[]): string[] {
  const out: string[] = [];
  for (const tag of tags) {
    const clean = tag.trim().replace(/\s+/g, ' ');
    if (clean && !out.some((t) => t.toLowerCase() === clean.toLowerCase())) out.push(clean);
  }
  return out.slice(0, maxTags);
}

export async function setTags(id: string, tags: readonly string[]): Promise<void> {
  await call('organize', { id, patch: { tags: normalTags(tags) } });
  await refreshChats();
}
