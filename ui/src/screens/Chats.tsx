import type { ComponentChildren } from 'preact';
import { ArchiveButton, ChatFilterPanel, TagEditor } from './ChatOrganize';
import { ct } from '../locales/chatExtras';
import { useEffect, useRef, useState } from 'preact/hooks';
import { BrowserPane, listenForBrowserPane, paneAgent } from './BrowserPane';
import { ArrowUp, CircleStop, Download, GitBranch, FolderInput, MessagesSquare, Pencil, Pin, PinOff, Search, SquarePen, Trash2 } from 'lucide-preact';
import { t } from '../locales';
import { has } from '../lib/capabilities';
import {
  chatList,
  deleteConversation,
  isPinned,
  loadConversation,
  markMatches,
  moveToProject,
  needsTitle,
  newConversation,
  noteFirstMessageTitle,
  refreshChats,
  renameConversation,
  requestTitle,
  searchChats,
  secondsOf,
  setPinned,
  sharedTitles,
  snippetParts,
  titleFromMessages,
  titleOf,
} from '../lib/conversations';
import { focusComposer, focusSoon } from '../lib/focus';
import { formatDateTime } from '../lib/dates';
import { requestLeave } from '../lib/leave';
import { composerKeyAction } from '../lib/keys';
import { AttachButton, MessageFiles, PendingChips, usePendingFiles } from '../components/Attachments';
import { DictationButton, TranscribeRecordingButton } from '../components/Dictation';
import { linkTarget } from '../lib/links';
import { addAccountOpen, go, newChatAgent, newChatProject, searchFocus, selectedAccount, selectedAgent, selectedChat, startNewChat } from '../lib/nav';
import { scheduleDraft, selectedSchedule, type Schedule } from '../lib/schedulePick';
import { activeStatuses, progress } from '../lib/progress';
import { cancelRun, now, sendMessage, type RunOptions } from '../lib/runs';
import { BranchChip, RunOptionsRow } from './RunOptions';
import { rt } from '../locales/runs';
import { buildTimeline, cardTasks, reviewOf, type TimelineItem } from '../lib/timeline';
import { accountById, agentById, orderedAgents, refreshWorkspace, workspaceData } from '../lib/workspace';
import { invoke } from '../bridge';
import type { Agent, ConversationItem, ConversationView, Message, Task } from '../lib/types';
import { VirtualList } from '../components/VirtualList';
import { loadMarkdown } from '../lib/markdown-loader';
import { closeListWhenNarrow, ListToggle } from '../components/ListToggle';
import { Avatar, EmptyState, ErrorLine, ProjectChoices } from '../components/bits';
import { Confirm } from '../components/Dialog';
import { notify, notifyError } from '../components/Toasts';
import { AnswerMessage, runRow } from './RunCard';
import { AgentLinks, PlansButton, ProposalsButton } from './AgentCollab';
import { TeamButton, TeamPanel, teamRunsOf } from './Teams';
import { ReportButton } from './ScheduleReports';
import { messageOf } from '../lib/format';
import { formatDayMonth } from '../lib/dates';

export function timeAgo(seconds: number, nowSeconds: number): string {
  if (!seconds) return '';
  const diff = nowSeconds - seconds;
  if (diff < 60) return t('justNow');
  if (diff < 3600) return t('minutesAgo', { count: Math.floor(diff / 60) });
  if (diff < 86400) return t('hoursAgo', { count: Math.floor(diff / 3600) });
  return formatDayMonth(seconds);
}

// Links inside answers open through the backend, never in the web view.
export function openLinkFrom(event: Event): void {
  const url = linkTarget(event);
  if (!url) return;
  event.preventDefault();
  invoke('open_web_link', { url }).catch((error) => notify(t('linkFailed', { error: messageOf(error) }), 'error'));
}

// A snippet is raw Markdown: its emphasis and code marks are left out.
function plainWords(text: string): string {
  return text.replace(/\*\*|__|`+|^#+\s|\s#+\s/g, (m) => (m.trim().startsWith('#') && m.startsWith(' ') ? ' ' : ''));
}

function Marked({ parts }: { parts: { text: string; match: boolean }[] }) {
  return <>{parts.map((part, i) => (part.match ? <mark key={i}>{part.text}</mark> : part.text))}</>;
}

function ChatRow({ item, active, query, alike }: { item: ConversationItem; active: boolean; query: string; alike: boolean }) {
  const agent = agentById(item.agentId);
  const title = titleOf(item, t('untitled'));
  // A title another chat shares gets the chat's last time beside it.
  const when = alike && secondsOf(item.timestamp) > 0 ? formatDateTime(secondsOf(item.timestamp)) : null;
  if (needsTitle(item)) requestTitle(item.id);
  const snippet = typeof item.snippet === 'string' && item.snippet ? item.snippet : null;
  // The pin button is invisible until the row is hovered or the button
  // focused; its icon is drawn from then on, not for every listed row.
  const [actionShown, setActionShown] = useState(false);
  const showAction = () => {
    if (!actionShown) setActionShown(true);
  };
  return (
    <div class={`chat-row ${active ? 'active' : ''} ${snippet ? 'with-snippet' : ''}`} onMouseEnter={showAction}>
      <button
        type="button"
        class="chat-row-main"
        data-chat={item.id}
        aria-current={active ? 'true' : undefined}
        onClick={() =>
          requestLeave(() => {
            selectedChat.value = item.id;
            closeListWhenNarrow();
          })
        }
      >
        <Avatar name={agent?.name ?? title} avatar={agent?.avatar} size={32} />
        <span class="chat-row-text">
          <span class="chat-row-title">
            {query.trim() ? <Marked parts={markMatches(title, query)} /> : title}
            {when ? (
              <span class="chat-row-when" data-testid="title-when">
                {' · '}
                {when}
              </span>
            ) : null}
          </span>
          {snippet ? (
            <span class="chat-row-snippet" data-testid="snippet">
              <Marked parts={snippetParts(snippet).map((part) => ({ ...part, text: plainWords(part.text) }))} />
            </span>
          ) : null}
          <span class="chat-row-meta">
            {item.type === 'imported' ? <span class="badge imported-badge" data-testid="imported-badge">{t('importedBadge')}</span> : null}
            {item.organization?.archived === true ? <span class="badge archived-badge">{ct('archivedBadge')}</span> : null}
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
        onFocus={showAction}
        onClick={() => setPinned(item.id, !isPinned(item)).catch(notifyError)}
      >
        {!actionShown ? null : isPinned(item) ? <PinOff size={14} aria-hidden="true" /> : <Pin size={14} aria-hidden="true" />}
      </button>
    </div>
  );
}

let searchHandled = 0;

export function ChatColumn() {
  const input = useRef<HTMLInputElement>(null);
  const [query, setQuery] = useState(chatList.value.query);
  useEffect(() => {
    void searchChats(chatList.value.query);
  }, []);
  useEffect(() => {
    // Once per request, after the pane's own first focus (its composer):
    // Ctrl+K from another screen mounts both.
    if (searchFocus.value <= searchHandled) return;
    searchHandled = searchFocus.value;
    focusSoon(() => input.current);
  }, [searchFocus.value]);
  useEffect(() => {
    const timer = setTimeout(() => {
      if (query !== chatList.value.query) void searchChats(query);
    }, 180);
    return () => clearTimeout(timer);
  }, [query]);
  const list = chatList.value;
  const selected = selectedChat.value;
  const alike = sharedTitles(list.items, t('untitled'));
  return (
    <>
      <header class="column-head">
        <h2>{t('chats')}</h2>
        <button type="button" class="icon-button" aria-label={t('newChatShortcut')} title={t('newChatShortcut')} onClick={() => startNewChat()} data-action="new-chat">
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
      <ChatFilterPanel />
      {list.indexing ? <p class="column-note">{t('indexing')}</p> : null}
      <ErrorLine text={list.error} />
      {!list.loaded ? (
        <p class="column-empty" role="status" aria-busy="true" data-testid="chats-loading">
          {t('loadingChats')}
        </p>
      ) : list.items.length === 0 && !list.loading ? (
        <p class="column-empty">{list.query.trim() ? t('noChatsFound', { query: list.query.trim() }) : t('noChats')}</p>
      ) : (
        <VirtualList
          items={list.items}
          keyOf={(item) => item.id}
          estimate={(item) => (typeof item.snippet === 'string' && item.snippet ? 92 : 56)}
          label={t('conversationList')}
          role="list"
          rowRole="listitem"
          class="chat-list"
          render={(item) => <ChatRow item={item} active={item.id === selected} query={list.query} alike={alike.has(item.id)} />}
          onEndReached={() => {
            if (!list.loading && list.items.length < list.total) void searchChats(list.query, true);
          }}
        />
      )}
    </>
  );
}

function taskOf(message: Message): Task | undefined {
  const meta = message.metadata;
  const id = meta && typeof meta === 'object' && !Array.isArray(meta) ? (meta as Record<string, unknown>).taskId : undefined;
  return typeof id === 'string' ? workspaceData.value.tasks[id] : undefined;
}

// The files a user's message carried: the run's stored attachments, or the
// files an import recorded on the message.
function messageFiles(message: Message): { name?: string; path?: string }[] {
  const listed = (value: unknown) => (Array.isArray(value) ? (value as { name?: string; path?: string }[]) : []);
  const fromTask = listed((taskOf(message) as { attachments?: unknown } | undefined)?.attachments);
  if (fromTask.length) return fromTask;
  const meta = message.metadata;
  return meta && typeof meta === 'object' && !Array.isArray(meta) ? listed((meta as Record<string, unknown>).attachments) : [];
}

// One row of the chat, called as a function so that a run's answer row and
// its stored answer are the same element (see runRow).
function messageRow(message: Message, pending = false, onBranch?: (message: Message) => void) {
  if (message.role === 'system') return <p class="system-note">{message.text}</p>;
  if (message.role !== 'user') {
    const task = taskOf(message);
    const answer = <AnswerMessage text={message.text ?? ''} task={task} status={task && activeStatuses.has(task.status) ? 'completed' : undefined} />;
    const reviewed = reviewOf(task);
    if (!reviewed) return answer;
    return (
      <div class="review" data-review-of={reviewed} role="group" aria-label={t('advisorReview')}>
        <p class="review-label secondary">{t('advisorReview')}</p>
        {answer}
      </div>
    );
  }
  return (
    <div class={`message mine ${pending ? 'pending' : ''}`} data-role={message.role} aria-busy={pending ? 'true' : undefined}>
      <p class="plain">{message.text}</p>
      <MessageFiles files={messageFiles(message)} />
      {onBranch && !pending ? (
        <button type="button" class="icon-button small message-action" data-action="branch" aria-label={rt('branchHere')} title={rt('branchHere')} onClick={() => onBranch(message)}>
          <GitBranch size={14} aria-hidden="true" />
        </button>
      ) : null}
    </div>
  );
}

interface ScheduleProposal {
  id: string;
  status?: string;
  conversationId?: string;
  name?: string;
  time?: string;
  moreTimes?: string[];
  days?: number[];
  watch?: boolean;
  until?: string;
  everyMinutes?: number;
}

// Schedules the agent proposed in this chat: nothing runs until the user
// confirms one here.
export function ProposalCards(props: { conversation: string }) {
  const proposals = workspaceData.value.settings.filter(
    (s): s is ScheduleProposal & Record<string, unknown> =>
      s.kind === 'schedule-proposal' && s.status === 'pending' && s.conversationId === props.conversation,
  );
  if (!proposals.length) return null;
  return (
    <>
      {proposals.map((p) => (
        <ProposalCard key={p.id} proposal={p} />
      ))}
    </>
  );
}

function ProposalCard({ proposal }: { proposal: ScheduleProposal }) {
  const [autoApprove, setAutoApprove] = useState(false);
  const [confirmed, setConfirmed] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const answer = async (action: 'confirm' | 'edit' | 'dismiss') => {
    setError(null);
    try {
      const result = await invoke<Record<string, unknown> | boolean>('schedule_proposal_action', {
        action,
        payload: action === 'confirm' ? { id: proposal.id, autoApprove, confirmed } : { id: proposal.id },
      });
      if (action === 'confirm') notify(t('proposalSaved'));
      if (action === 'edit' && result && typeof result === 'object') {
        scheduleDraft.value = result as Schedule;
        go('automation', () => (selectedSchedule.value = 'new'));
      }
      await refreshWorkspace();
    } catch (e) {
      setError(messageOf(e));
    }
  };
  const when = proposal.watch
    ? `${proposal.time ?? ''}–${proposal.until ?? ''} · ${proposal.everyMinutes ?? ''} min`
    : [proposal.time, ...(proposal.moreTimes ?? [])].filter(Boolean).join(', ');
  return (
    <section class="proposal-card" data-proposal={proposal.id} aria-label={t('proposalTitle')}>
      <p>
        <strong>{t('proposalTitle')}</strong>: {proposal.name} · {when}
      </p>
      <label class="check">
        <input type="checkbox" name="proposalAutoApprove" checked={autoApprove} onChange={(e) => setAutoApprove(e.currentTarget.checked)} /> {t('proposalAutoApprove')}
      </label>
      <label class="check">
        <input type="checkbox" name="proposalConfirmed" checked={confirmed} onChange={(e) => setConfirmed(e.currentTarget.checked)} /> {t('proposalConfirm')}
      </label>
      <ErrorLine text={error} />
      <div class="actions">
        <button type="button" class="button primary" data-action="confirm-proposal" disabled={!confirmed} onClick={() => void answer('confirm')}>
          {t('proposalSave')}
        </button>
        <button type="button" class="button" data-action="edit-proposal" onClick={() => void answer('edit')}>
          {t('proposalEdit')}
        </button>
        <button type="button" class="button" data-action="dismiss-proposal" onClick={() => void answer('dismiss')}>
          {t('proposalDismiss')}
        </button>
      </div>
    </section>
  );
}

interface ContextStatus {
  messages: number;
  carried: number;
  messageTokens: number;
  summaryTokens: number;
  summarizedThrough: number;
  untilAutomatic: number;
  enabled: boolean;
  busy: boolean;
  continuing: boolean;
}

// What travels with the next request: recent messages, the summary, and
// whether a summary is due or being made.
function ContextPanel(props: { conversation: string; refreshKey: number }) {
  const [status, setStatus] = useState<ContextStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const ask = async (action: 'status' | 'summarize') => {
    setError(null);
    try {
      setStatus(await invoke<ContextStatus>('context_action', { conversation: props.conversation, action }));
    } catch (e) {
      setError(messageOf(e));
    }
  };
  useEffect(() => {
    if (open) void ask('status');
  }, [open, props.conversation, props.refreshKey]);
  return (
    <details class="context-panel" data-panel="context" open={open} onToggle={(e) => setOpen((e.currentTarget as HTMLDetailsElement).open)}>
      <summary>{t('contextTitle')}</summary>
      {status ? (
        <ul class="context-facts" data-list="context">
          <li data-field="carried">{t('contextCarried', { carried: status.carried, messages: status.messages, tokens: status.messageTokens })}</li>
          <li data-field="summary">
            {status.summarizedThrough > 0 ? t('contextSummary', { count: status.summarizedThrough, tokens: status.summaryTokens }) : t('contextNoSummary')}
          </li>
          <li data-field="next">{status.enabled ? (status.busy ? t('contextBusy') : t('contextNext', { count: status.untilAutomatic })) : t('contextOff')}</li>
          {status.continuing ? <li data-field="continuing">{t('contextContinuing')}</li> : null}
        </ul>
      ) : null}
      <ErrorLine text={error} />
      <button type="button" class="button" data-action="summarize-now" disabled={status?.busy === true || status?.enabled === false} onClick={() => void ask('summarize')}>
        {t('summarizeNow')}
      </button>
    </details>
  );
}

type PendingFiles = ReturnType<typeof usePendingFiles>;

// `files`, when given, are the chat's own: its header's team form takes them too.
// What the composer's run options need of its chat: the chat (none before
// its first message), its agent, whether it holds messages, and the earlier
// message a reply branches from.
interface ComposerRun {
  conversationId: string | null;
  agent: Agent | null;
  chatHasMessages: boolean;
  // An imported chat always goes with its context: the engine starts a new
  // chat of its own from it.
  imported?: boolean;
  branch?: { id: string; text: string } | null;
  onBranchStop?: () => void;
}

function Composer(props: {
  agentName: string;
  onSend: (text: string, attachments: string[], options: RunOptions) => Promise<boolean>;
  activeTask: string | null;
  disabled?: boolean;
  files?: PendingFiles;
  run?: ComposerRun;
}) {
  const [text, setText] = useState('');
  const [options, setOptions] = useState<RunOptions>({});
  // Files reach only agent programs that take them; the composer says so before any is attached.
  const method = accountById(props.run?.agent?.accountId)?.method;
  const noFiles = Boolean(method) && !['acp', 'claude-code', 'codex'].includes(method!);
  // Each message's options start afresh, their panel closed.
  const [sends, setSends] = useState(0);
  const own = usePendingFiles();
  const pending = props.files ?? own;
  const [busy, setBusy] = useState(false);
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    // The writer starts in the composer, unless they are in the search box.
    if (!document.activeElement?.closest('[role=search]')) area.current?.focus();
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
    const branch = props.run?.branch?.id;
    const sent = await props.onSend(text, pending.files.map((f) => f.path), branch ? { ...options, branch } : options);
    setBusy(false);
    if (sent) {
      setText('');
      setOptions({});
      setSends((n) => n + 1);
      pending.clear();
    }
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
      onDragOver={(e) => e.preventDefault()}
      onDrop={pending.onDrop}
    >
      {props.run?.branch ? <BranchChip text={props.run.branch.text} onStop={() => props.run?.onBranchStop?.()} /> : null}
      <PendingChips files={pending.files} onRemove={pending.remove} />
      <textarea
        ref={area}
        rows={1}
        aria-label={t('composerLabel')}
        placeholder={t('composerPlaceholder', { agent: props.agentName })}
        value={text}
        disabled={props.disabled}
        onInput={(e) => setText(e.currentTarget.value)}
        onPaste={pending.onPaste}
        onKeyDown={(e) => {
          if (composerKeyAction(e) === 'send') {
            e.preventDefault();
            void send();
          }
        }}
      />
      <div class="composer-bar">
        <AttachButton onClick={() => void pending.choose()} disabled={props.disabled || noFiles} why={noFiles ? rt('attachNotHere') : undefined} />
        <DictationButton disabled={props.disabled} onText={(spoken) => setText((current) => (current.trim() ? `${current.trimEnd()} ${spoken}` : spoken))} />
        <TranscribeRecordingButton disabled={props.disabled} onTranscript={(path) => void pending.addPaths([path])} />
        {noFiles ? (
          <span class="hint" id="attach-why" role={pending.files.length ? 'alert' : undefined}>
            {rt('attachNotHere')}
          </span>
        ) : (
          <span class="hint">{t('composerHint')}</span>
        )}
        {props.run ? (
          <RunOptionsRow
            key={sends}
            options={options}
            onChange={setOptions}
            conversationId={props.run.conversationId}
            agent={props.run.agent}
            attachments={pending.files.length}
            chatHasMessages={props.run.chatHasMessages}
            imported={props.run.imported === true}
          />
        ) : null}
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

// A refusal of a message, with the way out where the backend names one:
// an account that must be checked first links to that account.
function SendError({ error, accountId }: { error: string | null; accountId: string | undefined }) {
  if (!error) return null;
  const account = accountById(accountId) ?? (workspaceData.value.accounts.length === 1 ? workspaceData.value.accounts[0] : undefined);
  if (account && /Check and connect this account/.test(error)) {
    return (
      <p class="error-line" role="alert">
        {t('accountNotConnected', { name: account.alias })}{' '}
        <button
          type="button"
          class="link-button"
          onClick={() => {
            go('accounts', () => (selectedAccount.value = account.id));
          }}
        >
          {t('openAccount', { name: account.alias })}
        </button>
      </p>
    );
  }
  return <ErrorLine text={error} />;
}

function FirstRunStep(props: { step: 1 | 2 | 3; title: string; text: string; action: ComponentChildren }) {
  return (
    <section class="pane" aria-labelledby="first-run-title">
      <header class="pane-head bare">
        <ListToggle />
      </header>
      <div class="empty">
        <div class="empty-icon">
          <MessagesSquare size={28} aria-hidden="true" />
        </div>
        <ol class="steps" aria-label={t('firstSteps')}>
          {([1, 2, 3] as const).map((n) => (
            <li key={n} class={n < props.step ? 'done' : n === props.step ? 'current' : ''} aria-current={n === props.step ? 'step' : undefined}>
              <span class="step-number" aria-hidden="true">
                {n}
              </span>
              {t(n === 1 ? 'stepAccount' : n === 2 ? 'stepAgent' : 'stepChat')}
            </li>
          ))}
        </ol>
        <h1 id="first-run-title">{props.title}</h1>
        <p>{props.text}</p>
        {props.action}
      </div>
    </section>
  );
}

// What a chat needs before it can start, in order: an account, an agent.
export function FirstRun(): preact.JSX.Element | null {
  const data = workspaceData.value;
  if (data.accounts.length === 0) {
    return (
      <FirstRunStep
        step={1}
        title={t('startChatTitle')}
        text={t('noAccountsForChat')}
        action={
          <button type="button" class="button primary" data-action="first-account" onClick={() => go('accounts', () => (addAccountOpen.value = true))}>
            {t('addAccount')}
          </button>
        }
      />
    );
  }
  if (data.agents.length === 0) {
    return (
      <FirstRunStep
        step={2}
        title={t('startChatTitle')}
        text={t('noAgentsForChat')}
        action={
          <button type="button" class="button primary" data-action="first-agent" onClick={() => go('agents', () => (selectedAgent.value = 'new'))}>
            {t('addAgent')}
          </button>
        }
      />
    );
  }
  return null;
}

function InlineSelect(props: { label: string; value: string; onChange: (value: string) => void; choices: { id: string; name: string }[]; testId: string }) {
  return (
    <label class="inline-field">
      <span>{props.label}</span>
      <select value={props.value} onChange={(e) => props.onChange(e.currentTarget.value)} data-testid={props.testId}>
        {props.choices.map((choice) => (
          <option key={choice.id} value={choice.id}>
            {choice.name}
          </option>
        ))}
      </select>
    </label>
  );
}

function NewChat() {
  const agents = orderedAgents.value;
  const [agentId, setAgentId] = useState(newChatAgent.value || agents[0]?.id || '');
  const [projectId, setProjectId] = useState(newChatProject.value);
  const [error, setError] = useState<string | null>(null);
  const agent = agents.find((a) => a.id === agentId) ?? null;
  const projects = workspaceData.value.projects;
  const gate = FirstRun();
  if (gate) return gate;
  const onSend = async (text: string, attachments: string[], options: RunOptions): Promise<boolean> => {
    setError(null);
    let id: string | null = null;
    try {
      id = await newConversation(agent?.id ?? '', agent?.accountId || 'auto', projectId);
      await sendMessage({ conversationId: id, agent, prompt: text, attachments, options });
    } catch (e) {
      // A chat exists only once its first message is taken: the one made
      // for a refused message goes again.
      if (id) await deleteConversation(id).catch(() => undefined);
      setError(messageOf(e));
      return false;
    }
    noteFirstMessageTitle(id, titleFromMessages([{ role: 'user', text }]));
    selectedChat.value = id;
    void refreshChats();
    return true;
  };
  return (
    <section class="pane chat" aria-labelledby="new-chat-title">
      <header class="pane-head">
        <ListToggle />
        <div class="pane-title">
          <h1 id="new-chat-title">{t('newChat')}</h1>
        </div>
      </header>
      <div class="new-chat">
        <div class="new-chat-intro">
          <Avatar name={agent?.name ?? '?'} avatar={agent?.avatar} animated size={56} />
          <h2>{t('startChatTitle')}</h2>
          <p class="secondary">{t('startChatBody')}</p>
          <div class="inline-fields">
            <InlineSelect label={t('agentLabel')} value={agentId} onChange={setAgentId} choices={agents.map((a) => ({ id: a.id, name: a.name }))} testId="new-chat-agent" />
            {projects.length ? (
              <InlineSelect
                label={t('projectLabel')}
                value={projectId}
                onChange={setProjectId}
                choices={[{ id: '', name: t('noProject') }, ...projects.map((p) => ({ id: p.id, name: p.name }))]}
                testId="new-chat-project"
              />
            ) : null}
          </div>
        </div>
      </div>
      <div class="composer-wrap">
        <SendError error={error} accountId={agent?.accountId} />
        <Composer agentName={agent?.name ?? t('assistant')} onSend={onSend} activeTask={null} run={{ conversationId: null, agent, chatHasMessages: false }} />
      </div>
    </section>
  );
}

function estimateOf(item: TimelineItem): number {
  if (item.kind === 'task') return 160;
  const lines = Math.ceil((item.message.text?.length ?? 0) / 90) + (item.message.text?.split('\n').length ?? 1);
  return 40 + lines * 21;
}

// The chat's title as a field: Enter keeps it, Escape leaves it as it was.
function RenameField(props: { title: string; onDone: (title: string | null) => void }) {
  const [value, setValue] = useState(props.title);
  const input = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, []);
  const finish = (title: string | null) => {
    if (done.current) return;
    done.current = true;
    props.onDone(title);
  };
  return (
    <input
      ref={input}
      class="rename-field"
      aria-label={t('chatTitle')}
      value={value}
      maxLength={200}
      onInput={(e) => setValue(e.currentTarget.value)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') {
          e.preventDefault();
          finish(value);
        } else if (e.key === 'Escape') {
          e.preventDefault();
          e.stopPropagation();
          finish(null);
        }
      }}
      onBlur={() => finish(value)}
    />
  );
}

function ChatView({ id }: { id: string }) {
  const [view, setView] = useState<ConversationView | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [sendError, setSendError] = useState<string | null>(null);
  const [renaming, setRenaming] = useState(false);
  const [branch, setBranch] = useState<{ id: string; text: string } | null>(null);
  const files = usePendingFiles();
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
      // Its answers are shown once, as Markdown: the renderer comes with the
      // first chat opened, not with the window.
      const [next] = await Promise.all([loadConversation(id), loadMarkdown()]);
      // An older read answering late would bring back what a newer one replaced.
      if (mine !== loads.current) return;
      held.current = new Set([...openAtRead, ...openTasks()]);
      setView(next);
      setError(null);
      noteFirstMessageTitle(id, titleFromMessages(next.messages));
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
  // A team started here posts its outcome into this chat when it ends.
  const teamKey = teamRunsOf(workspaceData.value.settings, id)
    .map((run) => `${String(run.id)}:${String(run.status)}`)
    .join(',');
  useEffect(() => {
    if (view) void load();
  }, [finishedKey, finalKey, storedKey, teamKey]);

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
  const projectId = typeof organization.projectId === 'string' ? organization.projectId : '';
  const project = workspaceData.value.projects.find((p) => p.id === projectId);

  const onSend = async (text: string, attachments: string[], options: RunOptions): Promise<boolean> => {
    setSendError(null);
    setPending(text);
    try {
      const task = await sendMessage({ conversationId: id, agent, prompt: text, attachments, options });
      setBranch(null);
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
        <Avatar name={agent?.name ?? title} avatar={agent?.avatar} animated size={28} />
        <div class="pane-title">
          {renaming ? (
            <RenameField
              title={title}
              onDone={async (next) => {
                setRenaming(false);
                focusSoon(() => document.querySelector<HTMLElement>('[data-action=rename]'));
                if (next === null || next === title) return;
                try {
                  await renameConversation(id, next);
                  await load();
                } catch (e) {
                  notifyError(e);
                }
              }}
            />
          ) : (
            <h1 id="chat-title">
              <button type="button" class="title-button" data-action="rename" title={t('renameChat')} aria-label={`${title} — ${t('renameChat')}`} onClick={() => setRenaming(true)}>
                <span>{title}</span>
                <Pencil size={14} aria-hidden="true" />
              </button>
            </h1>
          )}
          <span class="secondary">
            {[agent ? [agent.name, agent.model].filter(Boolean).join(' · ') : t('withoutAgent'), project?.name].filter(Boolean).join(' · ')}
          </span>
        </div>
        <span class="spacer" />
        {workspaceData.value.projects.length ? (
          <label class="project-move">
            <span class="sr-only">{t('moveToProject')}</span>
            <FolderInput size={16} aria-hidden="true" />
            <select
              value={projectId}
              data-action="move-project"
              title={t('moveToProject')}
              onChange={async (e) => {
                const target = e.currentTarget.value;
                try {
                  await moveToProject(id, target);
                  await load();
                  notify(target ? t('movedToProject') : t('movedOutOfProject'));
                } catch (err) {
                  notifyError(err);
                }
              }}
            >
              <ProjectChoices none={t('noProject')} />
            </select>
          </label>
        ) : null}
        <ReportButton messages={view?.messages ?? []} chatId={id} />
        <TeamButton chatId={id} projectId={projectId} leadId={agent?.id ?? ''} attachments={files.files.map((f) => f.path)} onStarted={files.clear} />
        <PlansButton agentId={agent?.id ?? ''} />
        <ProposalsButton />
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
        <ArchiveButton id={id} archived={organization.archived === true} onDone={() => void load()} />
        <button
          type="button"
          class="icon-button"
          aria-label={t('exportChat')}
          title={t('exportChat')}
          data-action="export-chat"
          onClick={async () => {
            try {
              const path = await invoke<string | null>('export_conversation', { id });
              if (path) notify(t('exportedChat', { path }));
            } catch (e) {
              notifyError(e);
            }
          }}
        >
          <Download size={18} aria-hidden="true" />
        </button>
        <button type="button" class="icon-button" aria-label={t('deleteChat')} title={t('deleteChat')} onClick={() => setConfirmDelete(true)} data-action="delete-chat">
          <Trash2 size={18} aria-hidden="true" />
        </button>
      </header>
      <TagEditor id={id} tags={Array.isArray(organization.tags) ? organization.tags.filter((x): x is string => typeof x === 'string') : []} onDone={() => void load()} />
      <TeamPanel chatId={id} />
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
            render={(item) =>
              item.kind === 'message'
                ? messageRow(item.message, item.pending === true, (message) => {
                    setBranch({ id: message.id, text: message.text });
                    focusComposer();
                  })
                : runRow(item.task)
            }
          />
        </div>
      )}
      <AgentLinks chatId={id} />
      <div class="composer-wrap">
        <ProposalCards conversation={id} />
        <ContextPanel conversation={id} refreshKey={cards.filter((task) => !activeStatuses.has(task.status)).length} />
        <SendError error={sendError} accountId={agent?.accountId} />
        <Composer
          agentName={agent?.name ?? t('assistant')}
          onSend={onSend}
          activeTask={active?.id ?? null}
          files={files}
          run={{ conversationId: id, agent, chatHasMessages: (view?.messages.length ?? 0) > 0, imported: header?.type === 'imported', branch, onBranchStop: () => setBranch(null) }}
        />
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
              // The chat and its delete button are gone: focus the list.
              focusSoon(() => document.querySelector<HTMLElement>('.chat-list .chat-row-main') ?? document.querySelector<HTMLElement>('[data-action=new-chat]'));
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
  useEffect(() => listenForBrowserPane(), []);
  // A new chat's first answer is rendered too, without a change of look.
  if (selected) void loadMarkdown();
  if (selected === 'new') return <NewChat />;
  if (selected) {
    // A run that uses the agent's browser opens its pane beside the chat.
    const agentId = chatList.value.items.find((item) => item.id === selected)?.agentId;
    if (agentId && paneAgent.value === agentId) {
      return (
        <div class="chat-with-browser">
          <ChatView key={selected} id={selected} />
          <BrowserPane agentId={agentId} />
        </div>
      );
    }
    return <ChatView key={selected} id={selected} />;
  }
  const gate = FirstRun();
  if (gate) return gate;
  return (
    <section class="pane" aria-labelledby="chats-empty-title">
      <header class="pane-head bare">
        <ListToggle />
      </header>
      <EmptyState
        icon={<MessagesSquare size={28} />}
        title={t('chats')}
        titleId="chats-empty-title"
        text={t('chooseChat')}
        action={
          <button type="button" class="button primary" data-action="start-chat" onClick={() => startNewChat()}>
            {t('newChat')}
          </button>
        }
      />
    </section>
  );
}

export { closeListWhenNarrow, ListToggle };
