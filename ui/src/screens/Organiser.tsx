import { signal } from '@preact/signals';
import type { JSX } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { BookOpen, Brain, CalendarClock, CalendarDays, Contact, FileText, Lightbulb, ListTodo, Trash2, type LucideIcon } from 'lucide-preact';
import { invoke } from '../bridge';
import { t, type TextKey } from '../locales';
import { call, workspaceData } from '../lib/workspace';
import { chatList } from '../lib/conversations';
import { openChat } from '../lib/nav';
import { ErrorLine, Field } from '../components/bits';
import { Confirm } from '../components/Dialog';
import { closeListWhenNarrow, ListToggle } from '../components/ListToggle';
import { attempt, Calendars, Contacts, Knowledge } from './OrganiserData';
import { ot, type OrganiserDataTextKey } from '../locales/organiser_data';
import '../styles/organiser.css';

// The organiser: what Velmar remembers, the shared to-do list, the journal
// the ideas, knowledge documents, calendars and contacts. Each section
// answers through its own window command.
export type OrganiserSection = 'memory' | 'todos' | 'journal' | 'ideas' | 'knowledge' | 'calendars' | 'contacts';
export const organiserSection = signal<OrganiserSection>('todos');

const sections: { id: OrganiserSection; label: TextKey | OrganiserDataTextKey; Icon: LucideIcon }[] = [
  { id: 'todos', label: 'orgTodos', Icon: ListTodo },
  { id: 'journal', label: 'orgJournal', Icon: BookOpen },
  { id: 'memory', label: 'orgMemory', Icon: Brain },
  { id: 'ideas', label: 'orgIdeas', Icon: Lightbulb },
  { id: 'knowledge', label: 'knowledge', Icon: FileText },
  { id: 'calendars', label: 'calendars', Icon: CalendarDays },
  { id: 'contacts', label: 'contacts', Icon: Contact },
];
const sectionLabel = (label: TextKey | OrganiserDataTextKey) =>
  label === 'knowledge' || label === 'calendars' || label === 'contacts' ? ot(label) : t(label as TextKey);
const sectionBodies: Partial<Record<OrganiserSection, () => JSX.Element>> = { knowledge: Knowledge, calendars: Calendars, contacts: Contacts };

export function OrganiserColumn() {
  return (
    <>
      <header class="column-head">
        <h2>{t('navOrganiser')}</h2>
      </header>
      <ul class="simple-list" aria-label={t('navOrganiser')}>
        {sections.map(({ id, label, Icon }) => (
          <li key={id}>
            <button
              type="button"
              class={`list-row ${organiserSection.value === id ? 'active' : ''}`}
              aria-current={organiserSection.value === id ? 'true' : undefined}
              data-section={id}
              onClick={() => {
                organiserSection.value = id;
                closeListWhenNarrow();
              }}
            >
              <Icon size={18} aria-hidden="true" />
              <span class="chat-row-title">{sectionLabel(label)}</span>
            </button>
          </li>
        ))}
      </ul>
    </>
  );
}

export function OrganiserPane() {
  const current = sections.find((s) => s.id === organiserSection.value) ?? sections[0];
  const Body = sectionBodies[current.id];
  return (
    <section class="pane organiser" aria-labelledby="organiser-title" data-section={current.id}>
      <header class="pane-head">
        <ListToggle />
        <div class="pane-title">
          <h1 id="organiser-title">{sectionLabel(current.label)}</h1>
        </div>
      </header>
      <div class="form-scroll organiser-body">
        {Body ? <Body /> : current.id === 'todos' ? <Todos /> : current.id === 'journal' ? <Journal /> : current.id === 'memory' ? <Memory /> : <Ideas />}
      </div>
    </section>
  );
}

// ---- To-dos ---------------------------------------------------------------

export interface TodoItem {
  id: string;
  title: string;
  note?: string;
  due?: string;
  owner?: string;
  projectId?: string;
  status?: 'open' | 'doing' | 'done';
}
interface Directory {
  agents: { id: string; name: string | null }[];
  projects: { id: string; name: string | null }[];
}

function todo<T>(action: string, payload: unknown = {}): Promise<T> {
  return invoke<T>('todo_action', { action, payload });
}

// What a report chat is called: its schedule's name, else the chat's title.
export function reportChatName(id: string): string {
  const { settings, tasks } = workspaceData.value;
  const scheduleName = (scheduleId: unknown) => {
    const schedule = settings.find((s) => s.id === scheduleId);
    return schedule && typeof schedule.name === 'string' && schedule.name ? schedule.name : '';
  };
  const own = settings.find((s) => s.conversationId === id && typeof s.name === 'string' && s.name);
  if (own) return own.name as string;
  for (const task of Object.values(tasks)) {
    if (task.conversationId !== id) continue;
    const name = scheduleName(task.scheduleId);
    if (name) return name;
  }
  const listed = chatList.value.items.find((item) => item.id === id);
  return typeof listed?.title === 'string' && listed.title ? listed.title : t('reportChatUntitled');
}

// The chats schedules report into, kept apart from the user's own chats.
function ReportChats() {
  const [ids, setIds] = useState<string[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    void attempt(setError, async () => {
      const list = await todo<unknown>('reportChats');
      setIds(Array.isArray(list) ? list.filter((id): id is string => typeof id === 'string') : []);
    });
  }, []);
  if (!error && (!ids || ids.length === 0)) return null;
  const named = (ids ?? []).map((id) => ({ id, name: reportChatName(id) })).sort((a, b) => a.name.localeCompare(b.name));
  return (
    <section class="organiser-report-chats" aria-labelledby="report-chats-title">
      <h2 id="report-chats-title">{t('todoReportChats')}</h2>
      <p class="hint">{t('todoReportChatsHint')}</p>
      <ErrorLine text={error} />
      <ul class="simple-list" aria-labelledby="report-chats-title">
        {named.map(({ id, name }) => (
          <li key={id}>
            <button
              type="button"
              class="list-row"
              data-report-chat={id}
              onClick={() => openChat(id)}
            >
              <CalendarClock size={16} aria-hidden="true" />
              <span class="chat-row-title">{name}</span>
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}

function Todos() {
  const [items, setItems] = useState<TodoItem[] | null>(null);
  const [directory, setDirectory] = useState<Directory>({ agents: [], projects: [] });
  const [error, setError] = useState<string | null>(null);
  const [title, setTitle] = useState('');
  const [due, setDue] = useState('');
  const [owner, setOwner] = useState('user');

  const load = async () => {
    const [list, dir] = await Promise.all([todo<TodoItem[]>('list'), todo<Directory>('directory')]);
    setItems(list);
    setDirectory(dir);
  };
  useEffect(() => {
    void attempt(setError, load);
  }, []);
  const run = (action: string, payload: unknown) => attempt(setError, async () => (await todo(action, payload), await load()));
  const add = async (event: Event) => {
    event.preventDefault();
    if (await run('save', { title, due, owner })) {
      setTitle('');
      setDue('');
    }
  };
  const ownerName = (id: string) => directory.agents.find((a) => a.id === id)?.name ?? id;
  const owners = (
    <>
      <option value="user">{t('todoOwnerMe')}</option>
      <option value="">{t('todoOwnerAnyone')}</option>
      {directory.agents.map((a) => (
        <option key={a.id} value={a.id}>
          {a.name ?? a.id}
        </option>
      ))}
    </>
  );
  const open = (items ?? []).filter((i) => i.status !== 'done').length;
  return (
    <div class="organiser-section" aria-busy={items === null}>
      <form class="organiser-add" onSubmit={add} aria-label={t('todoAdd')}>
        <Field id="todo-title" label={t('todoTitle')}>
          <input id="todo-title" value={title} maxLength={200} required onInput={(e) => setTitle(e.currentTarget.value)} />
        </Field>
        <Field id="todo-due" label={t('todoDue')}>
          <input id="todo-due" type="date" value={due} onInput={(e) => setDue(e.currentTarget.value)} />
        </Field>
        <Field id="todo-owner" label={t('todoOwner')}>
          <select id="todo-owner" value={owner} onChange={(e) => setOwner(e.currentTarget.value)}>
            {owners}
          </select>
        </Field>
        <button type="submit" class="button primary" data-action="add-todo">
          {t('todoAdd')}
        </button>
      </form>
      <ErrorLine text={error} />
      <p class="hint">{t('todoOpenCount', { count: String(open) })}</p>
      {items && items.length === 0 ? <p class="column-empty">{t('todoEmpty')}</p> : null}
      <ul class="simple-list todo-list" aria-label={t('orgTodos')}>
        {(items ?? []).map((item) => (
          <li key={item.id} class={`todo-row ${item.status === 'done' ? 'done' : ''}`} data-todo={item.id}>
            <label class="todo-check">
              <input
                type="checkbox"
                checked={item.status === 'done'}
                onChange={(e) => void run('save', { id: item.id, status: e.currentTarget.checked ? 'done' : 'open' })}
              />
              <span class="todo-title">{item.title}</span>
            </label>
            {item.due ? <span class="chat-row-meta">{t('todoDueOn', { day: item.due })}</span> : null}
            <select
              aria-label={t('todoAssign', { title: item.title })}
              value={item.owner ?? 'user'}
              onChange={(e) => void run('save', { id: item.id, owner: e.currentTarget.value })}
            >
              {owners}
              {item.owner && item.owner !== 'user' && !directory.agents.some((a) => a.id === item.owner) ? (
                <option value={item.owner}>{ownerName(item.owner)}</option>
              ) : null}
            </select>
            <button type="button" class="icon-button small" aria-label={t('todoDelete', { title: item.title })} onClick={() => void run('delete', { id: item.id })}>
              <Trash2 size={16} aria-hidden="true" />
            </button>
          </li>
        ))}
      </ul>
      {(items ?? []).some((i) => i.status === 'done') ? (
        <button type="button" class="button" data-action="clear-done" onClick={() => void run('clearDone', {})}>
          {t('todoClearDone')}
        </button>
      ) : null}
      <ReportChats />
    </div>
  );
}

// ---- Journal --------------------------------------------------------------

interface JournalDay {
  day: string;
  runs: number;
  note: boolean;
}
interface JournalView {
  day: string;
  done: number;
  failed: number;
  agents: { name: string; runs: number }[];
  projects: { name: string; runs: number }[];
  plans: string[];
  items: { at: number; status: string; agent: string; project: string; title: string }[];
  note: string;
}

function journal<T>(action: string, payload: unknown = {}): Promise<T> {
  return invoke<T>('journal_action', { action, payload });
}

function Journal() {
  const [days, setDays] = useState<JournalDay[]>([]);
  const [day, setDay] = useState<JournalView | null>(null);
  const [note, setNote] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);

  const open = (which?: string) =>
    attempt(setError, async () => {
      setSaved(false);
      const view = await journal<JournalView>('day', which ? { day: which } : {});
      setDay(view);
      setNote(view.note);
    });
  const loadDays = async () => setDays(await journal<JournalDay[]>('days'));
  useEffect(() => {
    void attempt(setError, loadDays);
    void open();
  }, []);

  const save = async (event: Event) => {
    event.preventDefault();
    if (!day) return;
    await attempt(setError, async () => {
      await journal('save', { day: day.day, note });
      setSaved(true);
      await loadDays();
    });
  };
  return (
    <div class="organiser-section journal">
      <div class="journal-days">
        <Field id="journal-date" label={t('journalPickDay')}>
          <input id="journal-date" type="date" value={day?.day ?? ''} onChange={(e) => e.currentTarget.value && void open(e.currentTarget.value)} />
        </Field>
        <ul class="simple-list" aria-label={t('journalDays')}>
          {days.map((d) => (
            <li key={d.day}>
              <button type="button" class={`list-row ${day?.day === d.day ? 'active' : ''}`} aria-current={day?.day === d.day ? 'date' : undefined} data-day={d.day} onClick={() => void open(d.day)}>
                <span class="chat-row-title">{d.day}</span>
                <span class="chat-row-meta">
                  {t('journalRuns', { count: String(d.runs) })}
                  {d.note ? ` · ${t('journalHasNote')}` : ''}
                </span>
              </button>
            </li>
          ))}
        </ul>
      </div>
      <ErrorLine text={error} />
      {day ? (
        <div class="journal-day" data-day={day.day}>
          <h2>{day.day}</h2>
          <p>{t('journalCounts', { done: String(day.done), failed: String(day.failed) })}</p>
          {day.agents.length ? <p class="hint">{t('journalAgents', { list: day.agents.map((a) => `${a.name} (${a.runs})`).join(', ') })}</p> : null}
          {day.projects.length ? <p class="hint">{t('journalProjects', { list: day.projects.map((p) => `${p.name} (${p.runs})`).join(', ') })}</p> : null}
          {day.plans.length ? <p class="hint">{t('journalPlans', { list: day.plans.join(', ') })}</p> : null}
          <ul class="simple-list" aria-label={t('journalRunList')}>
            {day.items.map((item, i) => (
              <li key={i} class={`journal-run ${item.status}`}>
                <span class="chat-row-title">{item.title || t('journalUntitled')}</span>
                <span class="chat-row-meta">{[item.agent, item.project, item.status === 'failed' ? t('journalFailed') : ''].filter(Boolean).join(' · ')}</span>
              </li>
            ))}
          </ul>
          <form onSubmit={save}>
            <Field id="journal-note" label={t('journalNote')}>
              <textarea id="journal-note" rows={8} maxLength={20000} value={note} onInput={(e) => setNote(e.currentTarget.value)} />
            </Field>
            <button type="submit" class="button primary" data-action="save-note">
              {t('save')}
            </button>
            {saved ? <span class="hint" role="status">{t('journalSaved')}</span> : null}
          </form>
        </div>
      ) : null}
    </div>
  );
}

// ---- Memory ---------------------------------------------------------------

interface MemoryItem {
  id: string;
  text?: string;
  scope?: string;
  projectId?: string;
  source?: string;
  generated?: boolean;
  outdated?: boolean;
}

function Memory() {
  const [items, setItems] = useState<MemoryItem[] | null>(null);
  const [filter, setFilter] = useState('all');
  const [editing, setEditing] = useState<string | null>(null);
  const [draft, setDraft] = useState('');
  const [adding, setAdding] = useState('');
  const [deleting, setDeleting] = useState<MemoryItem | null>(null);
  const [error, setError] = useState<string | null>(null);
  const projects = workspaceData.value.projects;

  const load = async () => {
    const answer = await call<{ memory?: MemoryItem[] }>('bootstrap', {});
    setItems(Array.isArray(answer.memory) ? answer.memory : []);
  };
  useEffect(() => {
    void attempt(setError, load);
  }, []);
  const save = (value: MemoryItem) =>
    attempt(setError, async () => {
      await call('save', { kind: 'memory', value });
      setEditing(null);
      await load();
    });
  const add = async (event: Event) => {
    event.preventDefault();
    const scoped = filter === 'all' || filter === 'shared' ? { scope: 'shared' } : { projectId: filter };
    if (await save({ id: `note-${crypto.randomUUID()}`, text: adding, ...scoped })) setAdding('');
  };
  const shown = (items ?? []).filter((m) => (filter === 'all' ? true : filter === 'shared' ? m.scope === 'shared' : m.projectId === filter));
  const projectName = (id?: string) => projects.find((p) => p.id === id)?.name ?? '';
  return (
    <div class="organiser-section memory">
      <Field id="memory-scope" label={t('memoryScope')}>
        <select id="memory-scope" value={filter} onChange={(e) => setFilter(e.currentTarget.value)}>
          <option value="all">{t('memoryAll')}</option>
          <option value="shared">{t('memoryShared')}</option>
          {projects.map((p) => (
            <option key={p.id} value={p.id}>
              {p.name}
            </option>
          ))}
        </select>
      </Field>
      <form class="organiser-add" onSubmit={add}>
        <Field id="memory-new" label={t('memoryAdd')}>
          <textarea id="memory-new" rows={2} maxLength={40000} value={adding} required onInput={(e) => setAdding(e.currentTarget.value)} />
        </Field>
        <button type="submit" class="button primary">
          {t('memoryRemember')}
        </button>
      </form>
      <ErrorLine text={error} />
      {items && shown.length === 0 ? <p class="column-empty">{t('memoryEmpty')}</p> : null}
      <ul class="simple-list" aria-label={t('orgMemory')}>
        {shown.map((m) => (
          <li key={m.id} class="memory-row" data-memory={m.id}>
            {editing === m.id ? (
              <form
                onSubmit={(e) => {
                  e.preventDefault();
                  void save({ ...m, text: draft });
                }}
              >
                <textarea aria-label={t('memoryEdit')} rows={3} value={draft} onInput={(e) => setDraft(e.currentTarget.value)} />
                <button type="submit" class="button primary small">
                  {t('save')}
                </button>
                <button type="button" class="button small" onClick={() => setEditing(null)}>
                  {t('cancel')}
                </button>
              </form>
            ) : (
              <>
                <p class="memory-text">{m.text}</p>
                <span class="chat-row-meta">
                  {[m.scope === 'shared' ? t('memoryShared') : projectName(m.projectId), m.source === 'agent' ? t('memoryByAgent') : '', m.outdated ? t('memoryOutdated') : '']
                    .filter(Boolean)
                    .join(' · ')}
                </span>
                <button
                  type="button"
                  class="button small"
                  onClick={() => {
                    setEditing(m.id);
                    setDraft(m.text ?? '');
                  }}
                >
                  {t('memoryEdit')}
                </button>
                <button type="button" class="icon-button small" aria-label={t('delete')} onClick={() => setDeleting(m)}>
                  <Trash2 size={16} aria-hidden="true" />
                </button>
              </>
            )}
          </li>
        ))}
      </ul>
      {deleting ? (
        <Confirm
          title={t('memoryDeleteTitle')}
          text={deleting.text ?? ''}
          confirm={t('delete')}
          onConfirm={() => void attempt(setError, async () => (await call('deleteMemory', { id: deleting.id }), await load()))}
          onClose={() => setDeleting(null)}
        />
      ) : null}
    </div>
  );
}

// ---- Ideas ----------------------------------------------------------------

interface Idea {
  id: string;
  title: string;
  done: boolean;
}
interface IdeasList {
  status: 'local' | 'connected';
  tasks: Idea[];
}

function ideas<T>(action: string, payload: unknown = {}): Promise<T> {
  return invoke<T>('ideas_action', { action, payload });
}

function Ideas() {
  const [list, setList] = useState<IdeasList | null>(null);
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [deleting, setDeleting] = useState<Idea | null>(null);
  const [disconnecting, setDisconnecting] = useState(false);
  const [url, setUrl] = useState('');
  const [token, setToken] = useState('');
  const shared = list?.status === 'connected';

  const load = async () => setList(await ideas<IdeasList>('list'));
  useEffect(() => {
    void attempt(setError, load);
  }, []);
  const run = (action: string, payload: unknown) => attempt(setError, async () => (await ideas(action, payload), await load()));
  const add = async (event: Event) => {
    event.preventDefault();
    const payload = shared ? { text, confirmed: true, sourceId: `velmar-${crypto.randomUUID()}` } : { text };
    if (await run('add', payload)) setText('');
  };
  const connect = async (event: Event) => {
    event.preventDefault();
    await attempt(setError, async () => {
      await call('save', { kind: 'settings', value: { id: 'kivomail-ideas', enabled: true, url, token } });
      setToken('');
      await load();
    });
  };
  return (
    <div class="organiser-section ideas">
      <p class="hint">{shared ? t('ideasShared') : t('ideasLocal')}</p>
      <form class="organiser-add" onSubmit={add}>
        <Field id="idea-new" label={t('ideasAdd')}>
          <input id="idea-new" value={text} maxLength={2000} required onInput={(e) => setText(e.currentTarget.value)} />
        </Field>
        <button type="submit" class="button primary">
          {t('ideasAddButton')}
        </button>
      </form>
      <ErrorLine text={error} />
      {list && list.tasks.length === 0 ? <p class="column-empty">{t('ideasEmpty')}</p> : null}
      <ul class="simple-list" aria-label={t('orgIdeas')}>
        {(list?.tasks ?? []).map((idea) => (
          <li key={idea.id} class={`todo-row ${idea.done ? 'done' : ''}`}>
            <label class="todo-check">
              <input type="checkbox" checked={idea.done} onChange={(e) => void run('toggle', { id: idea.id, done: e.currentTarget.checked, confirmed: true })} />
              <span class="todo-title">{idea.title}</span>
            </label>
            {!shared ? (
              <button type="button" class="icon-button small" aria-label={t('delete')} onClick={() => setDeleting(idea)}>
                <Trash2 size={16} aria-hidden="true" />
              </button>
            ) : null}
          </li>
        ))}
      </ul>
      {shared ? (
        <button type="button" class="button" onClick={() => setDisconnecting(true)}>
          {t('ideasDisconnect')}
        </button>
      ) : (
        <form class="organiser-add" onSubmit={connect} aria-label={t('ideasConnect')}>
          <Field id="ideas-url" label={t('ideasUrl')}>
            <input id="ideas-url" type="url" value={url} placeholder="https://" required onInput={(e) => setUrl(e.currentTarget.value)} />
          </Field>
          <Field id="ideas-token" label={t('ideasToken')} hint={t('ideasTokenHint')}>
            <input id="ideas-token" type="password" autoComplete="off" value={token} required onInput={(e) => setToken(e.currentTarget.value)} />
          </Field>
          <button type="submit" class="button">
            {t('ideasConnect')}
          </button>
        </form>
      )}
      {deleting ? (
        <Confirm title={t('ideasDeleteTitle')} text={deleting.title} confirm={t('delete')} onConfirm={() => void run('delete', { id: deleting.id, confirmed: true })} onClose={() => setDeleting(null)} />
      ) : null}
      {disconnecting ? (
        <Confirm title={t('ideasDisconnect')} text={t('ideasDisconnectText')} confirm={t('ideasDisconnect')} onConfirm={() => void run('disconnect', { confirmed: true })} onClose={() => setDisconnecting(false)} />
      ) : null}
    </div>
  );
}
