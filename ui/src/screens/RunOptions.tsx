import { Fragment } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { SlidersHorizontal, TriangleAlert, X } from 'lucide-preact';
import '../styles/run-options.css';
import { invoke } from '../bridge';
import { rt, type RunTextKey } from '../locales/runs';
import { efforts, optionCount, routeRoles, type RunOptions } from '../lib/runs';
import { accountById, agentById, call, workspaceData } from '../lib/workspace';
import { requestWords } from '../lib/timeline';
import { finishedStatuses } from '../lib/progress';
import type { Agent, Task } from '../lib/types';

const effortKeys: Record<string, RunTextKey> = { low: 'effortLow', medium: 'effortMedium', high: 'effortHigh', xhigh: 'effortXhigh', max: 'effortMax' };
const roleKeys: Record<string, RunTextKey> = { planning: 'rolePlanning', review: 'roleReview', implementation: 'roleImplementation', fallback: 'roleFallback' };

// The effort choices: the agent's own setting first, then the levels.
export function EffortSelect(props: { value?: string | null; onChange: (effort: string | undefined) => void; name?: string; 'data-option'?: string }) {
  return (
    <select name={props.name} data-option={props['data-option']} value={props.value ?? ''} onChange={(e) => props.onChange(e.currentTarget.value || undefined)}>
      <option value="">{rt('effortDefault')}</option>
      {efforts.map((effort) => (
        <option key={effort} value={effort}>
          {effortText(effort)}
        </option>
      ))}
    </select>
  );
}

export function effortText(effort: string): string {
  return effortKeys[effort] ? rt(effortKeys[effort]) : effort;
}

export function roleText(role: string): string {
  return roleKeys[role] ? rt(roleKeys[role]) : role;
}

// Where the engine passes an option over, the row says so before sending:
// a quick answer changes only a program run's first message, plugins only
// reach program accounts whose agent may use tools.
export function optionNotes(options: RunOptions, agent: Agent | null, attachments: number, chatHasMessages: boolean): RunTextKey[] {
  const method = accountById(agent?.accountId)?.method ?? '';
  const notes: RunTextKey[] = [];
  if (options.quick) {
    if (attachments > 0) notes.push('quickWithFiles');
    else if (chatHasMessages) notes.push('quickNotFirst');
    else if (method && !['codex', 'gemini-cli', 'claude-code'].includes(method)) notes.push('quickNotHonoured');
  }
  if (options.plugins?.length && method && (!['codex', 'claude-code'].includes(method) || (agent?.permission ?? 'read-only') === 'read-only')) {
    notes.push('pluginsNotHonoured');
  }
  return notes;
}

function shortText(text: string): string {
  const line = text.replace(/\s+/g, ' ').trim();
  return line.length > 60 ? `${line.slice(0, 59)}…` : line;
}

function runLabel(task: Task): string {
  const agent = agentById(task.agentId)?.name;
  return [agent, shortText(requestWords(task)) || task.id].filter(Boolean).join(': ');
}

// The enabled plugins of the user's own program setup, read once per window.
let pluginList: Promise<string[]> | null = null;
function enabledPlugins(): Promise<string[]> {
  pluginList ??= invoke<unknown>('personal_plugins', {})
    .then((names) => (Array.isArray(names) ? names.filter((n): n is string => typeof n === 'string') : []))
    .catch(() => []);
  return pluginList;
}

export function forgetPluginList(): void {
  pluginList = null;
}

function toggled(list: string[] | undefined, value: string, on: boolean): string[] {
  const rest = (list ?? []).filter((v) => v !== value);
  return on ? [...rest, value] : rest;
}

// The composer's compact "more" row: closed by default, so a plain chat
// message is typed and sent as before.
export function RunOptionsRow(props: {
  options: RunOptions;
  onChange: (next: RunOptions) => void;
  conversationId: string | null;
  agent: Agent | null;
  attachments: number;
  chatHasMessages: boolean;
  imported?: boolean;
}) {
  const { options, onChange } = props;
  const [plugins, setPlugins] = useState<string[] | null>(null);
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDetailsElement>(null);
  // A panel over the chat: a click elsewhere or Escape puts it away.
  useEffect(() => {
    if (!open) return;
    const away = (e: MouseEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', away);
    return () => document.removeEventListener('mousedown', away);
  }, [open]);
  useEffect(() => {
    if (!open || plugins) return;
    let live = true;
    void enabledPlugins().then((names) => live && setPlugins(names));
    return () => {
      live = false;
    };
  }, [open]);
  const set = (patch: Partial<RunOptions>) => onChange({ ...options, ...patch });
  const tasks = Object.values(workspaceData.value.tasks);
  const earlier = props.conversationId
    ? tasks.filter((task) => task.conversationId === props.conversationId && finishedStatuses.has(task.status)).sort((a, b) => (b.createdAt ?? 0) - (a.createdAt ?? 0))
    : [];
  const open_runs = tasks.filter((task) => !finishedStatuses.has(task.status) && !task.hidden);
  const count = optionCount(options);
  const notes = optionNotes(options, props.agent, props.attachments, props.chatHasMessages);
  return (
    <details
      ref={box}
      class="run-options"
      data-testid="run-options"
      open={open}
      onToggle={(e) => setOpen(e.currentTarget.open)}
      onKeyDown={(e) => {
        if (e.key !== 'Escape' || !open) return;
        e.stopPropagation();
        setOpen(false);
        box.current?.querySelector('summary')?.focus();
      }}
    >
      <summary>
        <SlidersHorizontal size={14} aria-hidden="true" />
        {count ? rt('moreChosen', { count }) : rt('more')}
        {notes.length && !open ? <TriangleAlert size={14} class="tone-text-waiting" aria-label={notes.map((key) => rt(key)).join(' ')} /> : null}
      </summary>
      <div class="run-options-body">
        <label class="check">
          <input type="checkbox" checked={options.quick === true} onChange={(e) => set({ quick: e.currentTarget.checked || undefined })} data-option="quick" />
          <span>
            {rt('quick')}
            <small class="hint">{rt('quickHint')}</small>
          </span>
        </label>
        <div class="run-options-fields">
          <label>
            <span>{rt('effort')}</span>
            <EffortSelect value={options.effort} onChange={(effort) => set({ effort })} data-option="effort" />
          </label>
          <label>
            <span>{rt('role')}</span>
            <select value={options.routeRole ?? ''} onChange={(e) => set({ routeRole: e.currentTarget.value || undefined })} data-option="route-role" aria-describedby="run-role-hint">
              <option value="">{rt('roleDefault')}</option>
              {routeRoles.map((role) => (
                <option key={role} value={role}>
                  {roleText(role)}
                </option>
              ))}
            </select>
          </label>
          {earlier.length ? (
            <label>
              <span>{rt('continueFrom')}</span>
              <select value={options.continueFrom ?? ''} onChange={(e) => set({ continueFrom: e.currentTarget.value || undefined })} data-option="continue-from">
                <option value="">{rt('continueNone')}</option>
                {earlier.map((task) => (
                  <option key={task.id} value={task.id}>
                    {runLabel(task)}
                  </option>
                ))}
              </select>
            </label>
          ) : null}
        </div>
        <p id="run-role-hint" class="hint">
          {rt('roleHint')}
        </p>
        <fieldset>
          <legend>{rt('dependsOn')}</legend>
          <p class="hint">{rt('dependsHint')}</p>
          {open_runs.length ? (
            open_runs.map((task) => (
              <label class="check" key={task.id}>
                <input
                  type="checkbox"
                  checked={options.dependsOn?.includes(task.id) === true}
                  onChange={(e) => set({ dependsOn: toggled(options.dependsOn, task.id, e.currentTarget.checked) })}
                  data-option="depends-on"
                  value={task.id}
                />
                <span>{runLabel(task)}</span>
              </label>
            ))
          ) : (
            <p class="secondary">{rt('dependsNone')}</p>
          )}
        </fieldset>
        <fieldset>
          <legend>{rt('plugins')}</legend>
          {plugins?.length ? (
            plugins.map((name) => (
              <label class="check" key={name}>
                <input
                  type="checkbox"
                  checked={options.plugins?.includes(name) === true}
                  onChange={(e) => set({ plugins: toggled(options.plugins, name, e.currentTarget.checked) })}
                  data-option="plugin"
                  value={name}
                />
                <span>{name}</span>
              </label>
            ))
          ) : plugins ? (
            <p class="secondary">{rt('pluginsNone')}</p>
          ) : null}
          <label class="check">
            <input type="checkbox" checked={options.forTask === true} onChange={(e) => set({ forTask: e.currentTarget.checked || undefined })} data-option="for-task" />
            <span>{rt('forTask')}</span>
          </label>
        </fieldset>
        <label class="check">
          <input type="checkbox" checked={options.includeHistory === true} onChange={(e) => set({ includeHistory: e.currentTarget.checked || undefined })} data-option="include-history" />
          <span>{rt('includeHistory')}</span>
        </label>
        {props.chatHasMessages && !props.imported ? (
          <label class="check">
            <input type="checkbox" checked={options.withoutContext === true} onChange={(e) => set({ withoutContext: e.currentTarget.checked || undefined })} data-option="without-context" />
            <span>
              {rt('withoutContext')}
              <small class="hint">{rt('withoutContextHint')}</small>
            </span>
          </label>
        ) : null}
        {count ? (
          <button type="button" class="link-button small" onClick={() => onChange(options.branch ? { branch: options.branch } : {})}>
            {rt('clear')}
          </button>
        ) : null}
        {notes.length ? (
          <ul class="run-option-notes" role="status">
            {notes.map((key) => (
              <li key={key}>{rt(key)}</li>
            ))}
          </ul>
        ) : null}
      </div>
    </details>
  );
}

// The earlier message a reply starts from, above the composer, with the way back.
export function BranchChip(props: { text: string; onStop: () => void }) {
  return (
    <p class="branch-chip" data-testid="branch-chip">
      <span>{rt('branching', { text: shortText(props.text) })}</span>
      <button type="button" class="icon-button small" aria-label={rt('branchStop')} title={rt('branchStop')} onClick={props.onStop}>
        <X size={14} aria-hidden="true" />
      </button>
    </p>
  );
}

// What a stored request was asked with, for its card and its details.
export function runOptionFacts(task: Task): { label: string; value: string }[] {
  const facts: { label: string; value: string }[] = [];
  const text = (key: string) => (typeof task[key] === 'string' && task[key] ? (task[key] as string) : null);
  const effort = text('effort');
  if (effort) facts.push({ label: rt('factEffort'), value: effortText(effort) });
  if (task.quick === true) facts.push({ label: rt('factQuick'), value: rt('yes') });
  const role = text('routeRole');
  if (role && role !== 'planning') facts.push({ label: rt('factRole'), value: roleText(role) });
  const reason = text('routingReason');
  if (reason) facts.push({ label: rt('factRouting'), value: reason });
  const tasks = workspaceData.value.tasks;
  const nameOf = (id: string) => (tasks[id] ? runLabel(tasks[id]) : id);
  if (Array.isArray(task.dependsOn) && task.dependsOn.length) {
    facts.push({ label: rt('factDepends'), value: task.dependsOn.filter((d): d is string => typeof d === 'string').map(nameOf).join(', ') });
  }
  const from = text('continuedFrom');
  if (from) facts.push({ label: rt('factContinues'), value: nameOf(from) });
  if (text('branch')) facts.push({ label: rt('factBranch'), value: rt('yes') });
  const plugins = Array.isArray(task.plugins)
    ? task.plugins.map((p) => (typeof p === 'string' ? p : p && typeof p === 'object' && typeof (p as { name?: unknown }).name === 'string' ? (p as { name: string }).name : null)).filter(Boolean)
    : [];
  if (plugins.length) facts.push({ label: rt('factPlugins'), value: plugins.join(', ') });
  if (task.switchedForTask === true) facts.push({ label: rt('factForTask'), value: rt('yes') });
  if (typeof task.historyPassages === 'number') facts.push({ label: rt('factHistory'), value: String(task.historyPassages) });
  if (task.includeContext === false) facts.push({ label: rt('factContext'), value: rt('contextLeftOut') });
  // The files the run gets, as prepared for it.
  const files = Array.isArray(task.attachments)
    ? task.attachments.map((f) => (f && typeof f === 'object' && typeof (f as { name?: unknown }).name === 'string' ? (f as { name: string }).name : null)).filter(Boolean)
    : [];
  if (files.length) facts.push({ label: rt('factFiles'), value: files.join(', ') });
  return facts;
}

// The options as terms of a list the caller already shows (the approval card's facts).
export function RunOptionEntries({ task }: { task: Task }) {
  return (
    <>
      {runOptionFacts(task).map((fact) => (
        <Fragment key={fact.label}>
          <dt data-option-fact="">{fact.label}</dt>
          <dd data-option-fact="">{fact.value}</dd>
        </Fragment>
      ))}
    </>
  );
}

export function RunOptionFacts({ task }: { task: Task }) {
  if (!runOptionFacts(task).length) return null;
  return (
    <dl class="facts run-option-facts" aria-label={rt('options')} data-testid="run-option-facts">
      <RunOptionEntries task={task} />
    </dl>
  );
}

interface FrozenApproval {
  action?: unknown;
  requestMessages?: unknown;
}

function messageText(message: unknown): { role: string; text: string } | null {
  if (!message || typeof message !== 'object') return null;
  const m = message as Record<string, unknown>;
  const text = typeof m.content === 'string' ? m.content : typeof m.text === 'string' ? m.text : null;
  return text === null ? null : { role: typeof m.role === 'string' ? m.role : '', text };
}

// What the user approves, as stored when the request was prepared: the
// preview text and the messages the provider will get.
export function ApprovalFrozen({ taskId }: { taskId: string }) {
  const [frozen, setFrozen] = useState<FrozenApproval | null>(null);
  useEffect(() => {
    let live = true;
    call<FrozenApproval>('approval', { id: taskId }).then(
      (answer) => live && setFrozen(answer ?? {}),
      () => live && setFrozen({}),
    );
    return () => {
      live = false;
    };
  }, [taskId]);
  if (!frozen) return null;
  const action = typeof frozen.action === 'string' && frozen.action.trim() ? frozen.action : null;
  const messages = Array.isArray(frozen.requestMessages) ? frozen.requestMessages.map(messageText).filter((m): m is { role: string; text: string } => m !== null) : [];
  return (
    <>
      {action ? (
        <p class="approval-action" data-testid="approval-action">
          <strong>{rt('approvalAction')}: </strong>
          {action}
        </p>
      ) : null}
      {messages.length ? (
        <details class="approval-sent" data-testid="approval-sent">
          <summary>{rt('approvalSent')}</summary>
          {messages.map((m, i) => (
            <pre key={i} class="approval-message" data-role={m.role}>
              {m.text}
            </pre>
          ))}
        </details>
      ) : null}
    </>
  );
}
