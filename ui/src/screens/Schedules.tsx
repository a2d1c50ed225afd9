import { useEffect, useState } from 'preact/hooks';
import { signal } from '@preact/signals';
import { CalendarClock, Plus } from 'lucide-preact';
import { invoke, listen } from '../bridge';
import { scheduleTables, st, type ScheduleTextKey } from '../locales/schedules';
import { statusText } from './RunCard';
import { ListToggle } from './Chats';
import { requestLeave, useLeaveGuard } from '../lib/leave';
import { ErrorLine } from '../components/bits';
import { Confirm } from '../components/Dialog';
import { ListRow } from '../components/ListRow';
import { notify } from '../components/Toasts';
import { agentById, orderedAgents, refreshWorkspace, workspaceData } from '../lib/workspace';
import type { Task } from '../lib/types';
import { messageOf } from '../lib/format';
import { dt } from '../locales/dashboard';
import { formatDateTime, formatWeekday } from '../lib/dates';

export interface Schedule {
  id: string;
  name?: string;
  prompt?: string;
  agentId?: string;
  time?: string;
  moreTimes?: string[];
  days?: number[];
  watch?: boolean;
  until?: string;
  everyMinutes?: number;
  watchUrls?: string[];
  news?: boolean;
  newsFeeds?: string[];
  newsHours?: number;
  enabled?: boolean;
  ended?: boolean;
  autoApprove?: boolean;
  scopeChanged?: boolean;
  lastRunAt?: number | null;
  lastResult?: string | null;
  lastError?: string | null;
  [key: string]: unknown;
}

export const selectedSchedule = signal<string | null>(null);
// An unsaved schedule to open in the editor (a proposal the user edits).
export const scheduleDraft = signal<Schedule | null>(null);

export function scheduleRecords(settings: Record<string, unknown>[]): Schedule[] {
  return settings.filter(
    (s): s is Schedule => typeof s.id === 'string' && (s.kind === 'schedule' || (s.id as string).startsWith('schedule:')),
  );
}

function minutesOf(text: string | undefined): number | null {
  const m = /^(\d\d):(\d\d)$/.exec(text ?? '');
  if (!m) return null;
  const h = Number(m[1]);
  const min = Number(m[2]);
  return h < 24 && min < 60 ? h * 60 + min : null;
}

// The next start by the schedule's times and days, from `now` (local time).
export function nextRun(s: Schedule, now: Date): Date | null {
  if (s.enabled === false) return null;
  const days = new Set((s.days ?? []).filter((d) => Number.isInteger(d)));
  const times = [s.time, ...(s.moreTimes ?? [])].map(minutesOf).filter((m): m is number => m !== null);
  if (!times.length || !days.size) return null;
  times.sort((a, b) => a - b);
  for (let offset = 0; offset < 8; offset++) {
    const day = new Date(now.getFullYear(), now.getMonth(), now.getDate() + offset);
    const weekday = day.getDay() === 0 ? 7 : day.getDay();
    if (!days.has(weekday)) continue;
    for (const m of times) {
      const at = new Date(day.getFullYear(), day.getMonth(), day.getDate(), Math.floor(m / 60), m % 60);
      if (at > now) return at;
    }
  }
  return null;
}

// What a schedule's last run came to, in words.
function resultText(result: string): string {
  const key = `result_${result}`;
  return key in scheduleTables.en ? st(key as ScheduleTextKey) : result;
}

function when(secs: number | null | undefined): string {
  return typeof secs === 'number' && secs > 0 ? formatDateTime(secs) : st('never');
}

// Announces what the dispatcher fired and keeps the lists fresh.
export function useScheduleEvents(): void {
  useEffect(() => {
    let stop: (() => Promise<void>) | null = null;
    void listen<{ id: string; taskId?: string; error?: string }[]>('halyx:schedules-fired', (fired) => {
      const all = scheduleRecords(workspaceData.value.settings);
      for (const entry of Array.isArray(fired) ? fired : []) {
        const name = all.find((s) => s.id === entry.id)?.name ?? entry.id;
        if (entry.error) notify(st('notStarted', { name, error: entry.error }), 'error');
        else if (entry.taskId) notify(st('fired', { name }));
      }
      void refreshWorkspace();
    })
      .then((unlisten) => (stop = unlisten))
      .catch(() => undefined);
    return () => void stop?.();
  }, []);
}

export function ScheduleColumn() {
  const list = scheduleRecords(workspaceData.value.settings);
  const now = new Date();
  return (
    <div class="column-body" data-list="schedules">
      <div class="column-head">
        <h2>{st('title')}</h2>
        <button type="button" class="icon-button" aria-label={st('newSchedule')} title={st('newSchedule')} onClick={() => requestLeave(() => (selectedSchedule.value = 'new'))}>
          <Plus size={16} aria-hidden="true" />
        </button>
      </div>
      {list.length === 0 ? <p class="column-empty">{st('none')}</p> : null}
      <ul class="simple-list" aria-label={st('title')}>
        {list.map((s) => {
          const next = nextRun(s, now);
          return (
            <ListRow
              key={s.id}
              data={{ schedule: s.id }}
              selected={selectedSchedule.value === s.id}
              onSelect={() => requestLeave(() => (selectedSchedule.value = s.id))}
              title={s.name}
              meta={`${s.ended ? st('ended') : s.enabled === false ? st('off') : next ? formatDateTime(next) : ''}${s.lastError ? ' · ⚠' : ''}`}
            />
          );
        })}
      </ul>
    </div>
  );
}

export const weekdays = [1, 2, 3, 4, 5, 6, 7];
// The choices of an agent list: the prompt to choose, then the agents in their order.
export function AgentOptions(props: { placeholder: string }) {
  return (
    <>
      <option value="">{props.placeholder}</option>
      {orderedAgents.value.map((a) => (
        <option key={a.id} value={a.id}>
          {a.name}
        </option>
      ))}
    </>
  );
}
export function dayName(d: number): string {
  return formatWeekday(d);
}

function emptySchedule(): Schedule {
  return { id: `schedule:${crypto.randomUUID()}`, name: '', prompt: '', time: '07:00', days: [1, 2, 3, 4, 5], enabled: true };
}

export function SchedulePane() {
  const id = selectedSchedule.value;
  const stored = scheduleRecords(workspaceData.value.settings).find((s) => s.id === id);
  if (!id || (id !== 'new' && !stored)) {
    const any = scheduleRecords(workspaceData.value.settings).length > 0;
    return (
      <div class="empty-state">
        <CalendarClock size={28} aria-hidden="true" />
        <p>{any ? st('choose') : st('none')}</p>
        <button type="button" class="button primary" onClick={() => requestLeave(() => (selectedSchedule.value = 'new'))}>
          {st('newSchedule')}
        </button>
      </div>
    );
  }
  const draft = id === 'new' && scheduleDraft.value ? scheduleDraft.value : null;
  return <ScheduleEditor key={draft ? `new:${draft.id}` : id} initial={stored ?? draft ?? emptySchedule()} isNew={!stored} />;
}

function ScheduleEditor({ initial, isNew }: { initial: Schedule; isNew: boolean }) {
  const [draft, setDraft] = useState<Schedule>(initial);
  const [times, setTimes] = useState([initial.time, ...(initial.moreTimes ?? [])].filter(Boolean).join(', '));
  const [pages, setPages] = useState((initial.watchUrls ?? []).join('\n'));
  const [feeds, setFeeds] = useState((initial.newsFeeds ?? []).join('\n'));
  const [confirmed, setConfirmed] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [asking, setAsking] = useState(false);
  const next = nextRun(draft, new Date());
  // Unsaved changes hold every way off the form; saving makes them the new
  // starting point.
  const shape = JSON.stringify([draft, times, pages, feeds]);
  const [baseline, setBaseline] = useState(shape);
  useLeaveGuard(`schedule:${initial.id ?? 'new'}`, shape !== baseline);
  const set = (patch: Partial<Schedule>) => setDraft({ ...draft, ...patch });
  const agent = agentById(draft.agentId);
  const history = Object.values(workspaceData.value.tasks)
    .filter((task: Task) => task.scheduleId === draft.id)
    .sort((a, b) => (b.createdAt ?? 0) - (a.createdAt ?? 0));

  const save = async () => {
    setBusy(true);
    setError(null);
    const list = times.split(',').map((x) => x.trim()).filter(Boolean);
    const value: Schedule = { ...draft, time: list[0] ?? '', moreTimes: draft.watch ? [] : list.slice(1) };
    value.watchUrls = draft.watch ? pages.split('\n').map((x) => x.trim()).filter(Boolean) : [];
    if (draft.news) {
      value.newsFeeds = feeds.split('\n').map((x) => x.trim()).filter(Boolean);
      value.newsHours = draft.newsHours ?? 12;
    } else {
      delete value.newsFeeds;
      delete value.newsHours;
    }
    if (!draft.watch) {
      delete value.until;
      delete value.everyMinutes;
    }
    try {
      await invoke('schedule_action', { action: 'save', payload: { value, confirmed } });
      setBaseline(shape);
      notify(st('saved'));
      selectedSchedule.value = value.id;
      await refreshWorkspace();
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };
  const runNow = async () => {
    setError(null);
    try {
      await invoke('schedule_action', { action: 'runNow', payload: { id: draft.id } });
      notify(st('started'));
      await refreshWorkspace();
    } catch (e) {
      setError(messageOf(e));
    }
  };
  const remove = async () => {
    await invoke('schedule_action', { action: 'delete', payload: { id: draft.id } });
    selectedSchedule.value = null;
    await refreshWorkspace();
  };

  return (
    <section class="pane schedule-editor" aria-label={draft.name || st('newSchedule')}>
      <header class="pane-head">
        <ListToggle />
        <div class="pane-title">
          <h1>{isNew ? st('newSchedule') : draft.name}</h1>
        </div>
      </header>
      <div class="form">
      {!isNew ? (
        <dl class="facts">
          <dt>{st('lastRun')}</dt>
          <dd data-field="lastRun">
            {when(draft.lastRunAt)}
            {draft.lastResult ? ` · ${resultText(draft.lastResult)}` : ''}
          </dd>
          <dt>{st('nextRun')}</dt>
          <dd data-field="nextRun">{next ? formatDateTime(next) : '—'}</dd>
        </dl>
      ) : null}
      {draft.lastError ? <ErrorLine text={draft.lastError} /> : null}
      {draft.scopeChanged ? <p class="warning">{st('scopeChanged')}</p> : null}
      <label class="field">
        <span>{st('name')}</span>
        <input name="name" value={draft.name ?? ''} maxLength={120} onInput={(e) => set({ name: e.currentTarget.value })} />
      </label>
      <label class="field">
        <span>{st('agent')}</span>
        <select name="agent" value={draft.agentId ?? ''} onChange={(e) => set({ agentId: e.currentTarget.value })}>
          <AgentOptions placeholder={st('chooseAgent')} />
        </select>
      </label>
      <label class="field">
        <span>{st('task')}</span>
        <textarea name="prompt" rows={4} maxLength={8000} value={draft.prompt ?? ''} onInput={(e) => set({ prompt: e.currentTarget.value })} />
      </label>
      <fieldset class="field">
        <legend>{st('kind')}</legend>
        <label>
          <input type="radio" name="kind" checked={!draft.watch} onChange={() => set({ watch: false })} /> {st('kindTimes')}
        </label>
        <label>
          <input type="radio" name="kind" checked={!!draft.watch} onChange={() => set({ watch: true, everyMinutes: draft.everyMinutes ?? 60, until: draft.until ?? '18:00' })} />{' '}
          {st('kindWatch')}
        </label>
      </fieldset>
      {draft.watch ? (
        <div class="field-row">
          <label class="field">
            <span>{st('from')}</span>
            <input name="from" value={times} onInput={(e) => setTimes(e.currentTarget.value)} />
          </label>
          <label class="field">
            <span>{st('until')}</span>
            <input name="until" value={draft.until ?? ''} onInput={(e) => set({ until: e.currentTarget.value })} />
          </label>
          <label class="field">
            <span>{st('every')}</span>
            <input name="every" type="number" min={15} max={1440} value={draft.everyMinutes ?? 60} onInput={(e) => set({ everyMinutes: Number(e.currentTarget.value) })} />
          </label>
        </div>
      ) : (
        <label class="field">
          <span>{st('times')}</span>
          <input name="times" value={times} aria-describedby="times-hint" onInput={(e) => setTimes(e.currentTarget.value)} />
          <small id="times-hint">{st('timesHint')}</small>
        </label>
      )}
      <fieldset class="field days">
        <legend>{st('days')}</legend>
        {weekdays.map((d) => (
          <label key={d}>
            <input
              type="checkbox"
              name={`day-${d}`}
              checked={(draft.days ?? []).includes(d)}
              onChange={(e) => set({ days: e.currentTarget.checked ? [...(draft.days ?? []), d].sort() : (draft.days ?? []).filter((x) => x !== d) })}
            />{' '}
            {dayName(d)}
          </label>
        ))}
      </fieldset>
      {draft.watch ? (
        <label class="field">
          <span>{st('pages')}</span>
          <textarea name="pages" rows={3} value={pages} onInput={(e) => setPages(e.currentTarget.value)} />
          <small>{st('pagesHint')}</small>
        </label>
      ) : null}
      <label class="check">
        <input type="checkbox" name="news" checked={!!draft.news} onChange={(e) => set({ news: e.currentTarget.checked })} /> {dt('news')}
      </label>
      {draft.news ? (
        <>
          <small>{dt('newsHint')}</small>
          <label class="field">
            <span>{dt('newsFeeds')}</span>
            <textarea name="newsFeeds" rows={3} value={feeds} onInput={(e) => setFeeds(e.currentTarget.value)} />
            <small>{dt('newsFeedsHint')}</small>
          </label>
          <label class="field">
            <span>{dt('newsHours')}</span>
            <input type="number" name="newsHours" min={1} max={72} value={draft.newsHours ?? 12} onInput={(e) => set({ newsHours: Number(e.currentTarget.value) })} />
          </label>
        </>
      ) : null}
      <label class="check">
        <input type="checkbox" name="enabled" checked={draft.enabled !== false} onChange={(e) => set({ enabled: e.currentTarget.checked })} /> {st('enabled')}
      </label>
      <label class="check">
        <input type="checkbox" name="autoApprove" checked={!!draft.autoApprove} onChange={(e) => set({ autoApprove: e.currentTarget.checked })} /> {st('autoApprove')}
      </label>
      {draft.autoApprove && agent ? <small>{st('autoApproveHint', { agent: agent.name, permission: agent.permission ?? 'read-only' })}</small> : null}
      <label class="check">
        <input type="checkbox" name="confirmed" checked={confirmed} onChange={(e) => setConfirmed(e.currentTarget.checked)} /> {st('confirm')}
      </label>
      <ErrorLine text={error} />
      <div class="actions">
        <button type="button" class="button primary" data-action="save" disabled={busy} onClick={() => void save()}>
          {st('save')}
        </button>
        {!isNew ? (
          <>
            <button type="button" class="button" data-action="runNow" onClick={() => void runNow()}>
              {st('runNow')}
            </button>
            <button type="button" class="button danger" onClick={() => setAsking(true)}>
              {st('remove')}
            </button>
          </>
        ) : null}
      </div>
      {!isNew ? (
        <section aria-label={st('history')}>
          <h3>{st('history')}</h3>
          {history.length === 0 ? <p class="muted">{st('noHistory')}</p> : null}
          <ul class="history" data-list="schedule-history">
            {history.map((task) => (
              <li key={task.id} data-task={task.id} data-status={task.status}>
                {when(task.createdAt)} · {statusText(task.status)}
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      </div>
      {asking ? <Confirm title={st('removeTitle')} text={st('removeText')} confirm={st('remove')} onConfirm={remove} onClose={() => setAsking(false)} /> : null}
    </section>
  );
}
