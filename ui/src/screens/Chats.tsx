import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { ArrowUp, CircleStop, MessagesSquare, PanelLeft, Pin, PinOff, Search, SquarePen, Trash2 } from 'lucide-preact';
import { t } from '../locales';
import { has } from '../lib/capabilities';
import {
  chatList,
  deleteConversation,
  isPinned,
  loadConversation,
  newConversation,
  refreshChats,
  searchChats,
  secondsOf,
  setPinned,
  titleOf,
} from '../lib/conversations';
import { composerKeyAction } from '../lib/keys';
import { linkTarget } from '../lib/links';
import { markdown } from '../lib/markdown-loader';
import { go, listOpen, newChatAgent, searchFocus, selectedChat } from '../lib/nav';
import { activeStatuses, progress } from '../lib/progress';
import { cancelRun, now, sendMessage } from '../lib/runs';
import { buildTimeline, cardTasks, type TimelineItem } from '../lib/timeline';
import { agentById, orderedAgents, workspaceData } from '../lib/workspace';
import { invoke } from '../bridge';
import type { ConversationItem, ConversationView, Message } from '../lib/types';
import { VirtualList } from '../components/VirtualList';
import { Avatar, EmptyState, ErrorLine, messageOf } from '../components/bits';
import { Confirm } from '../components/Dialog';
import { notify, notifyError } from '../components/Toasts';
import { RunCard } from './RunCard';

export function timeAgo(seconds: number, nowSeconds: number): string {
  if (!seconds) return '';
  const diff = nowSeconds - seconds;
  if (diff < 60) return t('justNow');
  if (diff < 3600) return t('minutesAgo', { count: Math.floor(diff / 60) });
  if (diff < 86400) return t('hoursAgo', { count: Math.floor(diff / 3600) });
  return new Date(seconds * 1000).toLocaleDateString('en', { day: 'numeric', month: 'short' });
}

export function closeListWhenNarrow(): void {
  if (typeof matchMedia === 'function' && matchMedia('(max-width: 960px)').matches) listOpen.value = false;
}

// Links inside answers open through the backend, never in the web view.
export function openLinkFrom(event: Event): void {
  const url = linkTarget(event);
  if (!url) return;
  event.preventDefault();
  invoke('open_web_link', { url }).catch((error) => notify(t('linkFailed', { error: messageOf(error) }), 'error'));
}

function ChatRow({ item, active }: { item: ConversationItem; active: boolean }) {
  const agent = agentById(item.agentId);
  const title = titleOf(item, t('untitled'));
  return (
    <div class={`chat-row ${active ? 'active' : ''}`}>
      <button
        type="button"
        class="chat-row-main"
        aria-current={active ? 'true' : undefined}
        onClick={() => {
          selectedChat.value = item.id;
          closeListWhenNarrow();
        }}
      >
        <Avatar name={agent?.name ?? title} size={32} />
        <span class="chat-row-text">
          <span class="chat-row-title">{title}</span>
          <span class="chat-row-meta">
            {agent?.name ?? t('withoutAgent')} · {timeAgo(secondsOf(item.timestamp), now.value)}
          </span>
        </span>
        {isPinned(item) ? <Pin size={14} class="pin-mark" aria-label={t('pinned')} /> : null}
      </button>
      <button
        type="button"
        class="icon-button small row-action"
        aria-label={isPinned(item) ? `${t('unpin')}: ${title}` : `${t('pin')}: ${title}`}
        title={isPinned(item) ? t('unpin') : t('pin')}
        onClick={() => setPinned(item.id, !isPinned(item)).catch(notifyError)}
      >
        {isPinned(item) ? <PinOff size={14} aria-hidden="true" /> : <Pin size={14} aria-hidden="true" />}
      </button>
    </div>
  );
}

export function ChatColumn() {
  const input = useRef<HTMLInputElement>(null);
  const [query, setQuery] = useState(chatList.value.query);
  useEffect(() => {
    void searchChats(chatList.value.query);
  }, []);
  useEffect(() => {
    if (searchFocus.value) input.current?.focus();
  }, [searchFocus.value]);
  useEffect(() => {
    const timer = setTimeout(() => {
      if (query !== chatList.value.query) void searchChats(query);
    }, 180);
    return () => clearTimeout(timer);
  }, [query]);
  const list = chatList.value;
  const selected = selectedChat.value;
  return (
    <>
      <header class="column-head">
        <h1>{t('chats')}</h1>
        <button type="button" class="icon-button" aria-label={t('newChatShortcut')} title={t('newChatShortcut')} onClick={() => (selectedChat.value = 'new')} data-action="new-chat">
          <SquarePen size={18} aria-hidden="true" />
        </button>
      </header>
      <div class="search" role="search">
        <Search size={16} aria-hidden="true" />
        <input
          ref={input}
          type="search"
          aria-label={t('searchChats')}
          placeholder={t('searchPlaceholder')}
          value={query}
          onInput={(e) => setQuery(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape' && query) {
              e.stopPropagation();
              setQuery('');
            }
          }}
        />
      </div>
      {list.indexing ? <p class="column-note">{t('indexing')}</p> : null}
      <ErrorLine text={list.error} />
      {list.items.length === 0 && !list.loading ? (
        <p class="column-empty">{list.query.trim() ? t('noChatsFound', { query: list.query.trim() }) : t('noChats')}</p>
      ) : (
        <VirtualList
          items={list.items}
          keyOf={(item) => item.id}
          estimate={() => 56}
          label={t('conversationList')}
          role="list"
          rowRole="listitem"
          class="chat-list"
          render={(item) => <ChatRow item={item} active={item.id === selected} />}
          onEndReached={() => {
            if (!list.loading && list.items.length < list.total) void searchChats(list.query, true);
          }}
        />
      )}
    </>
  );
}

function MessageBubble({ message, pending = false }: { message: Message; pending?: boolean }) {
  const mine = message.role === 'user';
  const render = markdown.value;
  const html = useMemo(() => (mine || !render ? null : render(message.text ?? '')), [message.text, mine, render]);
  if (message.role === 'system') return <p class="system-note">{message.text}</p>;
  return (
    <div class={`message ${mine ? 'mine' : 'theirs'} ${pending ? 'pending' : ''}`} data-role={message.role} aria-busy={pending ? 'true' : undefined}>
      {mine ? <p class="plain">{message.text}</p> : html !== null ? <div class="markdown" dangerouslySetInnerHTML={{ __html: html }} /> : <p class="markdown plain-answer">{message.text}</p>}
    </div>
  );
}

function Composer(props: { agentName: string; onSend: (text: string) => Promise<boolean>; activeTask: string | null; disabled?: boolean }) {
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    area.current?.focus();
  }, [props.agentName]);
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, 200)}px`;
  }, [text]);
  const send = async () => {
    if (busy || !text.trim()) return;
    setBusy(true);
    const sent = await props.onSend(text);
    setBusy(false);
    if (sent) setText('');
    area.current?.focus();
  };
  if (!has('create_run')) return <p class="composer-off">{t('sendingUnavailable')}</p>;
  return (
    <form
      class="composer"
      onSubmit={(e) => {
        e.preventDefault();
        void send();
      }}
    >
      <textarea
        ref={area}
        rows={1}
        aria-label={t('composerLabel')}
        placeholder={t('composerPlaceholder', { agent: props.agentName })}
        value={text}
        disabled={props.disabled}
        onInput={(e) => setText(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (composerKeyAction(e) === 'send') {
            e.preventDefault();
            void send();
          }
        }}
      />
      <div class="composer-bar">
        <span class="hint">{t('composerHint')}</span>
        {props.activeTask && has('cancel_run') ? (
          <button type="button" class="button small" onClick={() => cancelRun(props.activeTask!).catch(notifyError)}>
            <CircleStop size={16} aria-hidden="true" />
            {t('stop')}
          </button>
        ) : null}
        <button type="submit" class="button primary small" disabled={busy || !text.trim() || props.disabled} aria-label={t('send')}>
          <ArrowUp size={16} aria-hidden="true" />
          {busy ? t('sending') : t('send')}
        </button>
      </div>
    </form>
  );
}

function ListToggle() {
  return (
    <button type="button" class="icon-button list-toggle" aria-label={t('toggleList')} title={t('toggleList')} aria-expanded={listOpen.value} onClick={() => (listOpen.value = !listOpen.value)}>
      <PanelLeft size={18} aria-hidden="true" />
    </button>
  );
}

function NewChat() {
  const agents = orderedAgents.value;
  const [agentId, setAgentId] = useState(newChatAgent.value || agents[0]?.id || '');
  const [error, setError] = useState<string | null>(null);
  const [created, setCreated] = useState<{ id: string; agentId: string } | null>(null);
  const agent = agents.find((a) => a.id === agentId) ?? null;
  if (workspaceData.value.accounts.length === 0) {
    return (
      <section class="pane" aria-label={t('newChat')}>
        <header class="pane-head">
          <ListToggle />
          <h2>{t('newChat')}</h2>
        </header>
        <EmptyState icon={<MessagesSquare size={28} />} title={t('startChatTitle')} text={t('noAccountsForChat')} action={<button type="button" class="button primary" onClick={() => go('accounts')}>{t('addAccount')}</button>} />
      </section>
    );
  }
  if (agents.length === 0) {
    return (
      <section class="pane" aria-label={t('newChat')}>
        <header class="pane-head">
          <ListToggle />
          <h2>{t('newChat')}</h2>
        </header>
        <EmptyState icon={<MessagesSquare size={28} />} title={t('startChatTitle')} text={t('noAgentsForChat')} action={<button type="button" class="button primary" onClick={() => go('agents')}>{t('addAgent')}</button>} />
      </section>
    );
  }
  const onSend = async (text: string): Promise<boolean> => {
    setError(null);
    try {
      // A chat made for a message that was then refused is used again.
      const id = created && created.agentId === agentId ? created.id : await newConversation(agent?.id ?? '', agent?.accountId || 'auto');
      if (!created || created.id !== id) {
        setCreated({ id, agentId });
        void refreshChats();
      }
      await sendMessage({ conversationId: id, agent, prompt: text });
      selectedChat.value = id;
      void refreshChats();
      return true;
    } catch (e) {
      setError(messageOf(e));
      return false;
    }
  };
  return (
    <section class="pane chat" aria-label={t('newChat')}>
      <header class="pane-head">
        <ListToggle />
        <h2>{t('newChat')}</h2>
      </header>
      <div class="new-chat">
        <div class="new-chat-intro">
          <Avatar name={agent?.name ?? '?'} size={56} />
          <h3>{t('startChatTitle')}</h3>
          <p class="secondary">{t('startChatBody')}</p>
          <label class="inline-field">
            <span>{t('agentLabel')}</span>
            <select value={agentId} onChange={(e) => setAgentId(e.currentTarget.value)}>
              {agents.map((a) => (
                <option key={a.id} value={a.id}>
                  {a.name}
                </option>
              ))}
            </select>
          </label>
        </div>
      </div>
      <div class="composer-wrap">
        <ErrorLine text={error} />
        <Composer agentName={agent?.name ?? t('assistant')} onSend={onSend} activeTask={null} />
      </div>
    </section>
  );
}

function estimateOf(item: TimelineItem): number {
  if (item.kind === 'task') return 160;
  const lines = Math.ceil((item.message.text?.length ?? 0) / 90) + (item.message.text?.split('\n').length ?? 1);
  return 40 + lines * 21;
}

function ChatView({ id }: { id: string }) {
  const [view, setView] = useState<ConversationView | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [sendError, setSendError] = useState<string | null>(null);
  // The message being sent, shown at once until its task (or, for a message
  // passed into a running task, the stored copy) takes over.
  const [pending, setPending] = useState<string | null>(null);
  // This chat's runs seen unfinished since the shown messages were read: one
  // that completes stays (its request bubble with it) until the reload that
  // brings its stored messages, so nothing blinks out in between.
  const held = useRef(new Set<string>());
  const loads = useRef(0);
  const openTasks = () =>
    Object.values(workspaceData.value.tasks)
      .filter((task) => task.conversationId === id && task.status !== 'completed')
      .map((task) => task.id);
  const load = async () => {
    const mine = ++loads.current;
    const openAtRead = openTasks();
    try {
      const next = await loadConversation(id);
      // An older read answering late would bring back what a newer one replaced.
      if (mine !== loads.current) return;
      held.current = new Set([...openAtRead, ...openTasks()]);
      setView(next);
      setError(null);
    } catch (e) {
      if (mine === loads.current) setError(messageOf(e));
    }
  };
  useEffect(() => {
    setView(null);
    setSendError(null);
    void load();
  }, [id]);
  // Reload when one of this chat's runs ends: its answer is a stored message.
  const tasks = workspaceData.value.tasks;
  const finishedKey = Object.values(tasks)
    .filter((task) => task.conversationId === id && !activeStatuses.has(task.status))
    .map((task) => `${task.id}:${task.status}`)
    .join(',');
  // A run stores the user's message as it starts: show the stored copy then.
  const storedKey = Object.values(tasks)
    .filter((task) => task.conversationId === id && typeof task.userMessageFor === 'string')
    .map((task) => task.id)
    .join(',');
  const finalKey = Object.values(progress.value.runs)
    .filter((run) => run.status && tasks[run.id]?.conversationId === id)
    .map((run) => `${run.id}:${run.status}`)
    .join(',');
  useEffect(() => {
    if (view) void load();
  }, [finishedKey, finalKey, storedKey]);

  const listItem = chatList.value.items.find((item) => item.id === id);
  const header = view?.header ?? listItem;
  const organization = view?.organization ?? listItem?.organization ?? {};
  const agent = agentById((header?.agentId as string | undefined) ?? undefined) ?? null;
  const title = titleOf({ ...(header ?? { id }), organization }, t('untitled'));
  for (const taskId of openTasks()) held.current.add(taskId);
  const cards = cardTasks(Object.values(tasks), id, held.current);
  const stored = buildTimeline(view?.messages ?? [], cards);
  const timeline: TimelineItem[] = pending
    ? [...stored, { kind: 'message', key: 'msg:pending', pending: true, message: { id: 'pending', role: 'user', text: pending } }]
    : stored;
  const active = cards.find((task) => task.status === 'running' || task.status === 'queued');
  const pinned = organization.pinned === true;

  const onSend = async (text: string): Promise<boolean> => {
    setSendError(null);
    setPending(text);
    try {
      const task = await sendMessage({ conversationId: id, agent, prompt: text });
      if (task?.steered) notify(t('steered'));
      // The new task now shows its own request; a passed-on message waits
      // for the stored copy.
      else setPending(null);
      await load();
      void refreshChats();
      return true;
    } catch (e) {
      setSendError(messageOf(e));
      return false;
    } finally {
      setPending(null);
    }
  };

  return (
    <section class="pane chat" aria-labelledby="chat-title">
      <header class="pane-head">
        <ListToggle />
        <Avatar name={agent?.name ?? title} size={28} />
        <div class="pane-title">
          <h2 id="chat-title">{title}</h2>
          <span class="secondary">{agent ? [agent.name, agent.model].filter(Boolean).join(' · ') : t('withoutAgent')}</span>
        </div>
        <span class="spacer" />
        <button
          type="button"
          class="icon-button"
          aria-pressed={pinned}
          aria-label={pinned ? t('unpin') : t('pin')}
          title={pinned ? t('unpin') : t('pin')}
          onClick={async () => {
            try {
              await setPinned(id, !pinned);
              await load();
            } catch (e) {
              notifyError(e);
            }
          }}
        >
          {pinned ? <PinOff size={18} aria-hidden="true" /> : <Pin size={18} aria-hidden="true" />}
        </button>
        <button type="button" class="icon-button" aria-label={t('deleteChat')} title={t('deleteChat')} onClick={() => setConfirmDelete(true)}>
          <Trash2 size={18} aria-hidden="true" />
        </button>
      </header>
      {error ? (
        <div class="pane-error">
          <ErrorLine text={error} />
          <button type="button" class="button" onClick={load}>
            {t('retry')}
          </button>
        </div>
      ) : !view ? (
        <div class="timeline loading" aria-busy="true">
          <p class="secondary">{t('loadingChat')}</p>
        </div>
      ) : (
        <div class="timeline-wrap" onClick={openLinkFrom} onKeyDown={(e) => e.key === 'Enter' && openLinkFrom(e)}>
          <VirtualList
            items={timeline}
            keyOf={(item) => item.key}
            estimate={estimateOf}
            stickToBottom
            label={t('messages')}
            role="log"
            class="timeline"
            render={(item) => (item.kind === 'message' ? <MessageBubble message={item.message} pending={item.pending === true} /> : <RunCard task={item.task} />)}
          />
        </div>
      )}
      <div class="composer-wrap">
        <ErrorLine text={sendError} />
        <Composer agentName={agent?.name ?? t('assistant')} onSend={onSend} activeTask={active?.id ?? null} />
      </div>
      {confirmDelete ? (
        <Confirm
          title={t('deleteChat')}
          text={t('deleteChatConfirm', { title })}
          confirm={t('delete')}
          onClose={() => setConfirmDelete(false)}
          onConfirm={async () => {
            try {
              await deleteConversation(id);
              selectedChat.value = null;
            } catch (e) {
              notifyError(e);
            }
          }}
        />
      ) : null}
    </section>
  );
}

export function ChatPane() {
  const selected = selectedChat.value;
  if (selected === 'new') return <NewChat />;
  if (selected) return <ChatView key={selected} id={selected} />;
  const hasAgents = workspaceData.value.agents.length > 0;
  return (
    <section class="pane" aria-label={t('chats')}>
      <header class="pane-head bare">
        <ListToggle />
      </header>
      <EmptyState
        icon={<MessagesSquare size={28} />}
        title={t('chats')}
        text={hasAgents ? t('chooseChat') : t('noAgentsForChat')}
        action={
          hasAgents ? (
            <button type="button" class="button primary" onClick={() => (selectedChat.value = 'new')}>
              {t('newChat')}
            </button>
          ) : (
            <button type="button" class="button primary" onClick={() => go('agents')}>
              {t('addAgent')}
            </button>
          )
        }
      />
    </section>
  );
}

export { ListToggle };
