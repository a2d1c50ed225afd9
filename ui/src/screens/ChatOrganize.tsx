import { useEffect, useState } from 'preact/hooks';
import { effect } from '@preact/signals';
import { Archive, ArchiveRestore, SlidersHorizontal, X } from 'lucide-preact';
import { invoke } from '../bridge';
import { chatFilters, filterCount, maxTags, noFilters, normalTags, refreshChats, setArchived, setTags, type ChatFilters } from '../lib/conversations';
import { selectedChat } from '../lib/nav';
import { call, workspaceData } from '../lib/workspace';
import { ProjectChoices } from '../components/bits';
import { AgentOptions } from '../components/AgentOptions';
import { notify, notifyError } from '../components/Toasts';
import { ct } from '../locales/chatExtras';

// The chat list's filters, folded behind one button; the button says how
// many are on.
export function ChatFilterPanel() {
  const [open, setOpen] = useState(false);
  const filters = chatFilters.value;
  const count = filterCount(filters);
  const set = (patch: Partial<ChatFilters>) => {
    chatFilters.value = { ...chatFilters.value, ...patch };
    void refreshChats();
  };
  return (
    <div class="chat-filters">
      <button type="button" class="button small" aria-expanded={open} aria-controls="chat-filter-panel" data-action="chat-filters" onClick={() => setOpen(!open)}>
        <SlidersHorizontal size={14} aria-hidden="true" /> {count ? ct('filtersActive', { count }) : ct('filters')}
      </button>
      {open ? (
        <div id="chat-filter-panel" class="chat-filter-panel" role="group" aria-label={ct('filters')}>
          <label class="field">
            <span>{ct('agent')}</span>
            <select name="filterAgent" value={filters.agent} onChange={(e) => set({ agent: e.currentTarget.value })}>
              <AgentOptions placeholder={ct('anyAgent')} />
            </select>
          </label>
          <label class="field">
            <span>{ct('project')}</span>
            <select name="filterProject" value={filters.project} onChange={(e) => set({ project: e.currentTarget.value })}>
              <ProjectChoices none={ct('anyProject')} />
            </select>
          </label>
          <label class="field">
            <span>{ct('kind')}</span>
            <select name="filterKind" value={filters.kind} onChange={(e) => set({ kind: e.currentTarget.value as ChatFilters['kind'] })}>
              <option value="">{ct('anyKind')}</option>
              <option value="native">{ct('kindNative')}</option>
              <option value="imported">{ct('kindImported')}</option>
            </select>
          </label>
          <div class="field-row">
            <label class="field">
              <span>{ct('from')}</span>
              <input type="date" name="filterFrom" value={filters.from} onInput={(e) => set({ from: e.currentTarget.value })} />
            </label>
            <label class="field">
              <span>{ct('to')}</span>
              <input type="date" name="filterTo" value={filters.to} onInput={(e) => set({ to: e.currentTarget.value })} />
            </label>
          </div>
          <label class="check">
            <input type="checkbox" name="filterArchived" checked={filters.archived} onChange={(e) => set({ archived: e.currentTarget.checked })} /> {ct('archivedOnly')}
          </label>
          {count ? (
            <button type="button" class="button small" data-action="clear-filters" onClick={() => set(noFilters)}>
              {ct('clear')}
            </button>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

export function ArchiveButton(props: { id: string; archived: boolean; onDone: () => void }) {
  const toggle = async () => {
    try {
      await setArchived(props.id, !props.archived);
      notify(props.archived ? ct('unarchived') : ct('archived'));
      props.onDone();
    } catch (e) {
      notifyError(e);
    }
  };
  const label = props.archived ? ct('unarchive') : ct('archive');
  return (
    <button type="button" class="icon-button" aria-label={label} title={label} data-action={props.archived ? 'unarchive-chat' : 'archive-chat'} onClick={() => void toggle()}>
      {props.archived ? <ArchiveRestore size={18} aria-hidden="true" /> : <Archive size={18} aria-hidden="true" />}
    </button>
  );
}

// A chat's tags as removable chips and a field that adds one on Enter.
export function TagEditor(props: { id: string; tags: string[]; onDone: () => void }) {
  const [draft, setDraft] = useState('');
  const save = async (tags: string[]) => {
    try {
      await setTags(props.id, tags);
      props.onDone();
    } catch (e) {
      notifyError(e);
    }
  };
  const add = () => {
    const next = normalTags([...props.tags, draft]);
    if (props.tags.length >= maxTags) return notify(ct('tagsFull'), 'error');
    setDraft('');
    if (next.length !== props.tags.length) void save(next);
  };
  return (
    <div class="chat-tags" role="group" aria-label={ct('tags')} data-testid="chat-tags">
      {props.tags.map((tag) => (
        <span key={tag} class="tag-chip">
          {tag}
          <button type="button" class="icon-button tiny" aria-label={ct('removeTag', { tag })} onClick={() => void save(props.tags.filter((x) => x !== tag))}>
            <X size={12} aria-hidden="true" />
          </button>
        </span>
      ))}
      <input
        class="tag-input"
        name="addTag"
        value={draft}
        maxLength={60}
        placeholder={ct('addTag')}
        aria-label={ct('addTag')}
        onInput={(e) => setDraft(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && draft.trim()) {
            e.preventDefault();
            add();
          }
        }}
      />
    </div>
  );
}

// The stored form of the last open chat: the "conversations" entry of the
// window's preferences.
export function lastChatEntry(id: string): string {
  return JSON.stringify({ version: 1, value: { lastOpen: id } });
}
export function lastChatFrom(stored: unknown): string | null {
  if (typeof stored !== 'string') return null;
  try {
    const parsed = JSON.parse(stored) as { version?: unknown; value?: { lastOpen?: unknown } };
    return parsed.version === 1 && typeof parsed.value?.lastOpen === 'string' && parsed.value.lastOpen ? parsed.value.lastOpen : null;
  } catch {
    return null;
  }
}

// The chat open when the window closed is the one Chats shows at the next
// start, when it still exists; every chat opened after is remembered.
export function useLastOpenChat(): void {
  useEffect(() => {
    let live = true;
    let remembered: string | null = null;
    let stop: (() => void) | null = null;
    // The chat is looked for once the workspace is open.
    const opened = new Promise<void>((done) => {
      const stopWaiting = effect(() => {
        if (!workspaceData.value.loaded) return;
        done();
        queueMicrotask(() => stopWaiting());
      });
    });
    void (async () => {
      await opened;
      try {
        const state = await invoke<Record<string, unknown>>('load_state');
        const last = lastChatFrom(state?.conversations);
        if (live && last && selectedChat.value === null) {
          await call('conversation', { id: last });
          if (live && selectedChat.value === null) selectedChat.value = last;
        }
        remembered = last;
      } catch {
        // Gone or unreadable: the list opens without a chat.
      }
      if (!live) return;
      stop = effect(() => {
        const id = selectedChat.value;
        if (!id || id === 'new' || id === remembered) return;
        remembered = id;
        invoke('save_entry', { key: 'conversations', value: lastChatEntry(id) }).catch(() => undefined);
      });
    })();
    return () => {
      live = false;
      stop?.();
    };
  }, []);
}
