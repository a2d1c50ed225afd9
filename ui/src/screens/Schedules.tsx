import { useEffect, useState } from 'preact/hooks';
import { CalendarClock, Plus } from 'lucide-preact';
import { invoke } from '../bridge';
import { st, type ScheduleTextKey } from '../locales/schedules';
import { statusText } from './RunCard';
import { ListToggle } from '../components/ListToggle';
import { AgentOptions } from '../components/AgentOptions';
import { scheduleDraft, scheduleRecords, selectedSchedule, type Schedule } from '../lib/schedulePick';
import { requestLeave, useLeaveGuard } from '../lib/leave';
import { ErrorLine } from '../components/bits';
import { Confirm } from '../components/Dialog';
import { ListRow } from '../components/ListRow';
import { notify } from '../components/Toasts';
import { agentById, refreshWorkspace, workspaceData } from '../lib/workspace';
import type { Task } from '../lib/types';
import { messageOf } from '../lib/format';
import { dt } from '../locales/dashboard';
import { formatDateTime, formatWeekday } from '../lib/dates';
import { EffortSelect } from './RunOptions';
import { modelsOf } from '../lib/models';
import { rt } from '../locales/runs';
import { hasText, language } from '../locales';
import { isPresetText, presetPrompt, se, storedPresetOf, storedPresetPrompt, type Preset } from '../locales/scheduleEditor';

export { scheduleDraft, scheduleRecords, selectedSchedule, type Schedule };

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

// The preset a schedule is, tested in the order the engine tests them.
export function presetOf(s: Schedule): Preset | null {
  if (s.briefing) return 'briefing';
  if (s.watch) return 'watch';
  if (s.news) return 'news';
  if (s.suggest) return 'suggest';
  return null;
}

// A daily preset switched on (or off): one preset flag at a time, and the
// preset's task filled in unless the user wrote one of their own.
export function withPreset(s: Schedule, preset: Exclude<Preset, 'watch'> | null): Schedule {
  const next: Schedule = { ...s, briefing: preset === 'briefing', news: preset === 'news', suggest: preset === 'suggest' };
  if (preset && isPresetText(s.prompt)) next.prompt = presetPrompt(preset);
  if (!preset && isPresetText(s.prompt)) next.prompt = '';
  return next;
}

// The form the engine stores for an untouched preset task, so that it can be
// told apart from the user's own words; the translation replaces it after
// the save.
export function promptToStore(s: Schedule): { prompt: string; translated: string | null } {
  const preset = presetOf(s);
  const prompt = s.prompt ?? '';
  if (preset && prompt.trim() === presetPrompt(preset)) {
    const form = storedPresetPrompt(preset);
    if (form) return { prompt: form, translated: presetPrompt(preset) };
  }
  return { prompt, translated: null };
}

// "YYYY-MM-DDTHH:MM" in local time, as a date-and-time field holds it.
export function endFieldValue(secs: number | null | undefined): string {
  if (typeof secs !== 'number' || secs <= 0) return '';
  const d = new Date(secs * 1000);
  const two = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}

export function endFromField(text: string): number | null {
  const m = /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d)$/.exec(text);
  if (!m) return null;
  const at = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), Number(m[4]), Number(m[5]));
  return Number.isNaN(at.getTime()) ? null : Math.floor(at.getTime() / 1000);
}

// Whether a schedule is over: switched off by its end, or past it.
export function hasEnded(s: Schedule, nowSecs: number): boolean {
  return s.ended === true || (s.enabled === false && typeof s.endAt === 'number' && s.endAt <= nowSecs);
}

// What a resume saves: switched on again, until the new end or with none.
// A schedule whose end has passed needs one of the two chosen; a new end
// must lie ahead.
export function resumed(s: Schedule, choice: { end: number | null; noEnd: boolean }, nowSecs: number): Schedule | string {
  const passed = typeof s.endAt === 'number' && s.endAt <= nowSecs;
  if (choice.noEnd) return { ...s, enabled: true, endAt: null };
  if (choice.end !== null) return choice.end > nowSecs ? { ...s, enabled: true, endAt: choice.end } : se('resumeNeedsEnd');
  return passed ? se('resumeNeedsEnd') : { ...s, enabled: true };
}

// What a schedule's last run came to, in words.
function resultText(result: string): string {
  const key = `result_${result}`;
  return hasText(`schedules.${key}`) ? st(key as ScheduleTextKey) : result;
}

function when(secs: number | null | undefined): string {
  return typeof secs === 'number' && secs > 0 ? formatDateTime(secs) : st('never');
}

// Announces what the dispatcher fired and keeps the lists fresh.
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
export { AgentOptions };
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
  const [endText, setEndText] = useState(endFieldValue(initial.endAt));
  const [resumeEnd, setResumeEnd] = useState('');
  const [resumeNoEnd, setResumeNoEnd] = useState(false);
  const next = nextRun(draft, new Date());
  const ended = !isNew && hasEnded(initial, Math.floor(Date.now() / 1000));
  // A preset task still in the engine's stored form is shown, and stored,
  // in the interface's language.
  useEffect(() => {
    const preset = isNew ? null : storedPresetOf(initial.prompt);
    if (!preset) return;
    const translated = presetPrompt(preset);
    if (translated === initial.prompt) return;
    void invoke<boolean>('schedule_action', { action: 'localizePreset', payload: { id: initial.id, prompt: translated } })
      .then((changed) => (changed ? refreshWorkspace() : undefined))
      .catch(() => undefined);
  }, [initial.id, language.value]);
  // Unsaved changes hold every way off the form; saving makes them the new
  // starting point.
  const shape = JSON.stringify([draft, times, pages, feeds, endText]);
  const [baseline, setBaseline] = useState(shape);
  useLeaveGuard(`schedule:${initial.id ?? 'new'}`, shape !== baseline);
  const set = (patch: Partial<Schedule>) => setDraft({ ...draft, ...patch });
  const agent = agentById(draft.agentId);
  const accounts = workspaceData.value.accounts;
  const runAccount = accounts.find((a) => a.id === (draft.accountId || agent?.accountId));
  const models = modelsOf(runAccount);
  const history = Object.values(workspaceData.value.tasks)
    .filter((task: Task) => task.scheduleId === draft.id)
    .sort((a, b) => (b.createdAt ?? 0) - (a.createdAt ?? 0));

  const save = async () => {
    setBusy(true);
    setError(null);
    const list = times.split(',').map((x) => x.trim()).filter(Boolean);
    const { prompt, translated } = promptToStore(draft);
    const value: Schedule = { ...draft, prompt, time: list[0] ?? '', moreTimes: draft.watch ? [] : list.slice(1) };
    value.endAt = endFromField(endText);
    if (!value.effort) delete value.effort;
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
      if (translated !== null) await invoke('schedule_action', { action: 'localizePreset', payload: { id: value.id, prompt: translated } });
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
  // One start per press: a second press while the first is on its way
  // would only find the schedule's run already open.
  const [starting, setStarting] = useState(false);
  const runNow = async () => {
    if (starting) return;
    setError(null);
    setStarting(true);
    try {
      await invoke('schedule_action', { action: 'runNow', payload: { id: draft.id } });
      notify(st('started'));
      await refreshWorkspace();
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setStarting(false);
    }
  };
  const resume = async () => {
    setError(null);
    const value = resumed(initial, { end: endFromField(resumeEnd), noEnd: resumeNoEnd }, Math.floor(Date.now() / 1000));
    if (typeof value === 'string') return setError(value);
    try {
      await invoke('schedule_action', { action: 'save', payload: { value, confirmed: true } });
      // The form follows the resume; unsaved edits elsewhere in it stay unsaved.
      const clean = shape === baseline;
      const nextDraft = { ...draft, enabled: true, endAt: value.endAt ?? null };
      const nextEnd = endFieldValue(value.endAt);
      setDraft(nextDraft);
      setEndText(nextEnd);
      if (clean) setBaseline(JSON.stringify([nextDraft, times, pages, feeds, nextEnd]));
      notify(se('resumed'));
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
      {ended ? (
        <section class="resume-panel" data-panel="resume" aria-label={se('resume')}>
          <p>{typeof initial.endAt === 'number' && initial.endAt > 0 ? se('endedOn', { date: formatDateTime(initial.endAt) }) : se('endedNoDate')}</p>
          {typeof initial.endAt === 'number' && initial.endAt <= Date.now() / 1000 ? <p class="muted">{se('resumeNeedsEnd')}</p> : null}
          <div class="field-row">
            <label class="field">
              <span>{se('newEnd')}</span>
              <input type="datetime-local" name="resumeEnd" value={resumeEnd} disabled={resumeNoEnd} onInput={(e) => setResumeEnd(e.currentTarget.value)} />
            </label>
            <label class="check">
              <input type="checkbox" name="resumeNoEnd" checked={resumeNoEnd} onChange={(e) => setResumeNoEnd(e.currentTarget.checked)} /> {se('noEnd')}
            </label>
          </div>
          <div class="actions">
            <button type="button" class="button primary" data-action="resume" onClick={() => void resume()}>
              {se('resume')}
            </button>
          </div>
        </section>
      ) : null}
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
      {!draft.watch ? (
        <label class="field">
          <span>{se('preset')}</span>
          <select
            name="preset"
            value={presetOf(draft) ?? ''}
            aria-describedby="preset-hint"
            onChange={(e) => setDraft(withPreset(draft, (e.currentTarget.value || null) as Exclude<Preset, 'watch'> | null))}
          >
            <option value="">{se('presetNone')}</option>
            <option value="briefing">{se('presetBriefing')}</option>
            <option value="news">{se('presetNews')}</option>
            <option value="suggest">{se('presetSuggest')}</option>
          </select>
          <small id="preset-hint">{se('presetHint')}</small>
        </label>
      ) : null}
      <label class="field">
        <span>{st('task')}</span>
        <textarea name="prompt" rows={4} maxLength={8000} value={draft.prompt ?? ''} onInput={(e) => set({ prompt: e.currentTarget.value })} />
      </label>
      <fieldset class="field">
        <legend>{st('kind')}</legend>
        <label>
          <input type="radio" name="kind" checked={!draft.watch} onChange={() => set({ watch: false, ...(isPresetText(draft.prompt) ? { prompt: '' } : {}) })} /> {st('kindTimes')}
        </label>
        <label>
          <input type="radio" name="kind" checked={!!draft.watch} onChange={() =>
              set({
                watch: true,
                briefing: false,
                news: false,
                suggest: false,
                everyMinutes: draft.everyMinutes ?? 60,
                until: draft.until ?? '18:00',
                ...(isPresetText(draft.prompt) ? { prompt: presetPrompt('watch') } : {}),
              })
            } />{' '}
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
 <div class="field-row">
        <label class="field">
          <span>{se('account')}</span>
          <select name="account" value={draft.accountId ?? ''} onChange={(e) => set({ accountId: e.currentTarget.value })}>
            <option value="">{se('accountOfAgent')}</option>
            {accounts.map((a) => (
              <option key={a.id} value={a.id}>
                {a.alias || a.id}
              </option>
            ))}
          </select>
        </label>
        <label class="field">
          <span>{se('model')}</span>
          <input name="model" list="schedule-models" value={draft.model ?? ''} maxLength={200} aria-describedby="model-hint" onInput={(e) => set({ model: e.currentTarget.value })} />
          <datalist id="schedule-models">
            {models.map((m) => (
              <option key={m} value={m} />
            ))}
          </datalist>
          <small id="model-hint">{se('modelHint')}</small>
        </label>
        <label class="field">
          <span>{rt('effort')}</span>
          <EffortSelect name="effort" value={draft.effort} onChange={(effort) => set({ effort: effort ?? null })} />
        </label>
      </div>
      <label class="field">
        <span>{se('end')}</span>
        <input type="datetime-local" name="endAt" value={endText} aria-describedby="end-hint" onInput={(e) => setEndText(e.currentTarget.value)} />
        <small id="end-hint">{se('endHint')}</small>
      </label>
      <label class="check">
        <input type="checkbox" name="includeIdeas" checked={!!draft.includeIdeas} onChange={(e) => set({ includeIdeas: e.currentTarget.checked })} /> {se('includeIdeas')}
      </label>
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
            <button type="button" class="button" data-action="runNow" disabled={starting} onClick={() => void runNow()}>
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
