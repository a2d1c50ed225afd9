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
  indexing: boolean;
  error: string | null;
}

export const chatList = signal<ChatList>({ query: '', items: [], total: 0, loading: false, indexing: false, error: null });

export function isPinned(item: ConversationItem): boolean {
  return item.organization?.pinned === true;
}

// Pinned first; the incoming order kept otherwise (a stable partition).
export function pinnedFirst<T extends ConversationItem>(items: readonly T[]): T[] {
  return [...items.filter(isPinned), ...items.filter((item) => !isPinned(item))];
}

export function titleOf(item: ConversationItem | undefined, fallback: string): string {
  const own = item?.organization?.title;
  if (typeof own === 'string' && own.trim()) return own;
  if (typeof item?.title === 'string' && item.title.trim()) return item.title;
  return fallback;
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

let generation = 0;

export async function searchChats(query: string, append = false): Promise<void> {
  const mine = ++generation;
  const current = chatList.value;
  const offset = append ? current.items.length : 0;
  chatList.value = { ...current, query, loading: true, error: null, items: append ? current.items : current.query === query ? current.items : [] };
  try {
    const answer = await call<SearchAnswer>('search', query.trim() ? { query, offset } : { offset });
    if (mine !== generation) return;
    const page = Array.isArray(answer?.items) ? answer.items.filter((i) => i && typeof i.id === 'string') : [];
    const items = append ? [...chatList.value.items, ...page.filter((p) => !chatList.value.items.some((i) => i.id === p.id))] : page;
    chatList.value = { query, items, total: typeof answer?.total === 'number' ? answer.total : items.length, loading: false, indexing: answer?.indexing === true, error: null };
  } catch (error) {
    if (mine !== generation) return;
    chatList.value = { ...chatList.value, loading: false, error: error instanceof Error ? error.message : String(error) };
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

export async function deleteConversation(id: string): Promise<void> {
  await call('deleteConversation', { id });
  chatList.value = { ...chatList.value, items: chatList.value.items.filter((i) => i.id !== id), total: Math.max(0, chatList.value.total - 1) };
}
