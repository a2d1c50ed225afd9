import { useState } from 'preact/hooks';
import { signal } from '@preact/signals';
import { ArrowDown, ArrowUp, FileDown, FileUp, GripVertical, Plus, Trash2, Workflow as WorkflowIcon } from 'lucide-preact';
import { invoke } from '../bridge';
import { hasText } from '../locales';
import { wt, type WorkflowTextKey } from '../locales/workflows';
import { statusText } from './RunCard';
import { ErrorLine } from '../components/bits';
import { Confirm } from '../components/Dialog';
import { ListRow } from '../components/ListRow';
import { notify } from '../components/Toasts';
import { automationTab } from '../lib/appEvents';
import { refreshWorkspace, workspaceData } from '../lib/workspace';
import { dayName, weekdays } from './Schedules';
import { AgentOptions } from '../components/AgentOptions';
import { openChat } from '../lib/nav';
import { ListToggle } from '../components/ListToggle';
import { requestLeave, useLeaveGuard } from '../lib/leave';
import { messageOf } from '../lib/format';
import { formatDateTime } from '../lib/dates';

export interface WorkflowStep {
  kind: 'agent' | 'approve';
  agentId?: string;
  prompt?: string;
  text?: string;
  agentName?: string | null;
}

export interface Workflow {
  id: string;
  name?: string;
  steps?: WorkflowStep[];
  schedule?: { enabled?: boolean; time?: string; days?: number[] };
  input?: { label?: string } | null;
  [key: string]: unknown;
}

export interface WorkflowOutput {
  step: number;
  kind: 'agent' | 'approve';
  output?: string;
  note?: string;
  taskId?: string;
}

export interface WorkflowRun {
  id: string;
  workflowId?: string;
  status?: string;
  step?: number;
  steps?: WorkflowStep[];
  outputs?: WorkflowOutput[];
  taskIds?: string[];
  activeTaskId?: string | null;
  createdAt?: number;
  error?: string;
  [key: string]: unknown;
}

// The workflow shown: its id, 'new', or an imported draft.
export const selectedWorkflow = signal<string | null>(null);
export { automationTab };
const importedDraft = signal<Workflow | null>(null);

// A run's status in words; one this screen has no words for is shown as a
// run's status anywhere else.
function runStatusText(status: string): string {
  const key = `status_${status}`;
  return hasText(`workflows.${key}`) ? wt(key as WorkflowTextKey) : statusText(status);
}

export function workflowRecords(settings: Record<string, unknown>[]): Workflow[] {
  return settings.filter((s): s is Workflow => s.kind === 'workflow' && typeof s.id === 'string');
}

export function workflowRuns(settings: Record<string, unknown>[], workflowId: string): WorkflowRun[] {
  return settings
    .filter((s): s is WorkflowRun => s.kind === 'workflow-run' && s.workflowId === workflowId)
    .sort((a, b) => (b.createdAt ?? 0) - (a.createdAt ?? 0));
}

// Moves the step at `from` to `to`, keeping the others in order.
export function moveStep(steps: WorkflowStep[], from: number, to: number): WorkflowStep[] {
  if (from === to || from < 0 || to < 0 || from >= steps.length || to >= steps.length) return steps;
  const next = steps.slice();
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

// How a run's step stands: done, now, waiting or later.
export function stepState(run: WorkflowRun, index: number): 'done' | 'now' | 'waiting' | 'later' {
  const at = run.step ?? 0;
  if (index < at) return 'done';
  if (index > at) return 'later';
  if (run.status === 'waiting') return 'waiting';
  return run.status === 'running' ? 'now' : 'later';
}

// Keeps the lists fresh: the command's own updates and the step tasks' ends.
export function AutomationTabs() {
  const tabs: ['schedules' | 'workflows', WorkflowTextKey][] = [
    ['schedules', 'tabSchedules'],
    ['workflows', 'tabWorkflows'],
  ];
  return (
    <div class="tabs" role="tablist">
      {tabs.map(([tab, label]) => (
        <button
          key={tab}
          type="button"
          role="tab"
          class="tab"
          data-tab={tab}
          aria-selected={automationTab.value === tab ? 'true' : 'false'}
          onClick={() => requestLeave(() => (automationTab.value = tab))}
        >
          {wt(label)}
        </button>
      ))}
    </div>
  );
}

export function WorkflowColumn() {
  const list = workflowRecords(workspaceData.value.settings);
  const [error, setError] = useState<string | null>(null);
  const importFile = async () => {
    setError(null);
    try {
      const draft = await invoke<Workflow | null>('workflow_action', { action: 'import', payload: {} });
      if (!draft) return;
      importedDraft.value = draft;
      selectedWorkflow.value = 'imported';
      notify(wt('imported'));
    } catch (e) {
      setError(messageOf(e));
    }
  };
  return (
    <div class="column-body" data-list="workflows">
      <div class="column-head">
        <h2>{wt('title')}</h2>
        <button type="button" class="icon-button" data-action="import-workflow" aria-label={wt('importFile')} title={wt('importFile')} onClick={() => void importFile()}>
          <FileUp size={16} aria-hidden="true" />
        </button>
        <button type="button" class="icon-button" data-action="new-workflow" aria-label={wt('newWorkflow')} title={wt('newWorkflow')} onClick={() => requestLeave(() => (selectedWorkflow.value = 'new'))}>
          <Plus size={16} aria-hidden="true" />
        </button>
      </div>
      <ErrorLine text={error} />
      {list.length === 0 ? <p class="column-empty">{wt('none')}</p> : null}
      <ul class="simple-list" aria-label={wt('title')}>
        {list.map((w) => {
          const latest = workflowRuns(workspaceData.value.settings, w.id)[0];
          return (
            <ListRow
              key={w.id}
              data={{ workflow: w.id }}
              selected={selectedWorkflow.value === w.id}
              onSelect={() => requestLeave(() => (selectedWorkflow.value = w.id))}
              title={w.name}
              meta={`${wt('stepCount', { count: (w.steps ?? []).length })} · ${latest?.status ? runStatusText(latest.status) : wt('noRuns')}`}
            />
          );
        })}
      </ul>
    </div>
  );
}

function emptyWorkflow(): Workflow {
  return { id: '', name: '', steps: [{ kind: 'agent', agentId: '', prompt: '' }], schedule: { enabled: false, time: '08:00', days: [1, 2, 3, 4, 5] }, input: null };
}

export function WorkflowPane() {
  const id = selectedWorkflow.value;
  const stored = workflowRecords(workspaceData.value.settings).find((w) => w.id === id);
  const draft = id === 'imported' ? importedDraft.value : id === 'new' ? emptyWorkflow() : stored;
  if (!id || !draft) {
    const any = workflowRecords(workspaceData.value.settings).length > 0;
    return (
      <div class="empty-state">
        <WorkflowIcon size={28} aria-hidden="true" />
        <p>{any ? wt('choose') : wt('none')}</p>
        <button type="button" class="button primary" onClick={() => requestLeave(() => (selectedWorkflow.value = 'new'))}>
          {wt('newWorkflow')}
        </button>
      </div>
    );
  }
  return <WorkflowEditor key={id} initial={draft} isNew={!stored} />;
}

function WorkflowEditor({ initial, isNew }: { initial: Workflow; isNew: boolean }) {
  const [draft, setDraft] = useState<Workflow>(initial);
  const [confirmed, setConfirmed] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [asking, setAsking] = useState(false);
  const [startText, setStartText] = useState('');
  const [startFiles, setStartFiles] = useState<string[]>([]);
  const [dragged, setDragged] = useState<number | null>(null);
  // Unsaved changes hold every way off the form; saving makes them the new
  // starting point.
  const shape = JSON.stringify(draft);
  // An imported draft is not stored yet: it counts as a change from the start.
  const [baseline, setBaseline] = useState(isNew && initial === importedDraft.value ? '' : shape);
  useLeaveGuard(`workflow:${initial.id ?? 'new'}`, shape !== baseline);
  const steps = draft.steps ?? [];
  const schedule = draft.schedule ?? { enabled: false, time: '08:00', days: [] };
  const setSteps = (next: WorkflowStep[]) => setDraft({ ...draft, steps: next });
  const setStep = (i: number, patch: Partial<WorkflowStep>) => setSteps(steps.map((s, j) => (j === i ? { ...s, ...patch } : s)));
  const setSchedule = (patch: Partial<NonNullable<Workflow['schedule']>>) => setDraft({ ...draft, schedule: { ...schedule, ...patch } });
  const runs = isNew ? [] : workflowRuns(workspaceData.value.settings, draft.id);

  const act = async (action: string, payload: Record<string, unknown>) => {
    setBusy(true);
    setError(null);
    try {
      const answer = await invoke<Record<string, unknown> | null>('workflow_action', { action, payload });
      await refreshWorkspace();
      return answer;
    } catch (e) {
      setError(messageOf(e));
      return null;
    } finally {
      setBusy(false);
    }
  };
  const save = async () => {
    const saved = await act('save', { value: draft, confirmed });
    if (saved && typeof saved.id === 'string') {
      setBaseline(shape);
      notify(wt('saved'));
      importedDraft.value = null;
      selectedWorkflow.value = saved.id;
    }
  };
  const start = async () => {
    const input = draft.input?.label ? { text: startText, files: startFiles } : null;
    if (await act('start', { id: draft.id, input })) {
      setStartText('');
      setStartFiles([]);
    }
  };
  const addImage = async () => {
    try {
      const chosen = await invoke<string | null>('choose_file', { purpose: 'image' });
      if (chosen) setStartFiles([...startFiles, chosen].slice(0, 20));
    } catch (e) {
      setError(messageOf(e));
    }
  };
  const exportFile = async () => {
    const answer = await act('export', { id: draft.id });
    if (answer && typeof answer.path === 'string') notify(wt('exported', { path: answer.path }));
  };
  const remove = async () => {
    if (await act('delete', { id: draft.id })) selectedWorkflow.value = null;
  };

  return (
    <section class="pane workflow-editor" aria-label={draft.name || wt('newWorkflow')}>
      <header class="pane-head">
        <ListToggle />
        <div class="pane-title">
          <h1>{isNew ? wt('newWorkflow') : draft.name}</h1>
        </div>
      </header>
      <div class="form">
      <label class="field">
        <span>{wt('name')}</span>
        <input name="name" value={draft.name ?? ''} maxLength={81} onInput={(e) => setDraft({ ...draft, name: e.currentTarget.value })} />
      </label>
      <label class="field">
        <span>{wt('inputLabel')}</span>
        <input
          name="inputLabel"
          value={draft.input?.label ?? ''}
          maxLength={120}
          onInput={(e) => setDraft({ ...draft, input: e.currentTarget.value ? { label: e.currentTarget.value } : null })}
        />
      </label>
      <fieldset class="field workflow-steps">
        <legend>{wt('steps')}</legend>
        <small>{wt('dragHint')}</small>
        <ol class="steps" data-list="workflow-steps">
          {steps.map((step, i) => (
            <li
              key={i}
              class={`step-row${dragged === i ? ' dragging' : ''}`}
              data-step={i}
              draggable
              onDragStart={(e) => {
                setDragged(i);
                e.dataTransfer?.setData('text/plain', String(i));
              }}
              onDragOver={(e) => e.preventDefault()}
              onDrop={(e) => {
                e.preventDefault();
                if (dragged !== null) setSteps(moveStep(steps, dragged, i));
                setDragged(null);
              }}
              onDragEnd={() => setDragged(null)}
            >
              <div class="step-head">
                <GripVertical size={14} aria-hidden="true" />
                <strong>{wt('step', { n: i + 1 })}</strong>
                <span>{step.kind === 'approve' ? wt('approvalStep') : wt('agentStep')}</span>
                <button type="button" class="icon-button small" aria-label={wt('moveUp', { n: i + 1 })} disabled={i === 0} onClick={() => setSteps(moveStep(steps, i, i - 1))}>
                  <ArrowUp size={14} aria-hidden="true" />
                </button>
                <button type="button" class="icon-button small" aria-label={wt('moveDown', { n: i + 1 })} disabled={i === steps.length - 1} onClick={() => setSteps(moveStep(steps, i, i + 1))}>
                  <ArrowDown size={14} aria-hidden="true" />
                </button>
                <button type="button" class="icon-button small" aria-label={wt('removeStep', { n: i + 1 })} onClick={() => setSteps(steps.filter((_, j) => j !== i))}>
                  <Trash2 size={14} aria-hidden="true" />
                </button>
              </div>
              {step.kind === 'approve' ? (
                <label class="field">
                  <span>{wt('approvalText')}</span>
                  <textarea name={`step-${i}-text`} rows={2} maxLength={501} value={step.text ?? ''} onInput={(e) => setStep(i, { text: e.currentTarget.value })} />
                </label>
              ) : (
                <>
                  <label class="field">
                    <span>{wt('agentStep')}</span>
                    <select name={`step-${i}-agent`} value={step.agentId ?? ''} onChange={(e) => setStep(i, { agentId: e.currentTarget.value })}>
                      <AgentOptions placeholder={step.agentName ? `${wt('chooseAgent')} (${step.agentName})` : wt('chooseAgent')} />
                    </select>
                  </label>
                  <label class="field">
                    <span>{wt('prompt')}</span>
                    <textarea name={`step-${i}-prompt`} rows={3} maxLength={8001} value={step.prompt ?? ''} onInput={(e) => setStep(i, { prompt: e.currentTarget.value })} />
                  </label>
                </>
              )}
            </li>
          ))}
        </ol>
        <div class="actions">
          <button type="button" class="button" data-action="add-agent-step" disabled={steps.length >= 12} onClick={() => setSteps([...steps, { kind: 'agent', agentId: '', prompt: '' }])}>
            {wt('addAgent')}
          </button>
          <button type="button" class="button" data-action="add-approval-step" disabled={steps.length >= 12} onClick={() => setSteps([...steps, { kind: 'approve', text: '' }])}>
            {wt('addApproval')}
          </button>
        </div>
      </fieldset>
      <fieldset class="field">
        <legend>{wt('schedule')}</legend>
        <label class="check">
          <input type="checkbox" name="scheduleEnabled" checked={!!schedule.enabled} onChange={(e) => setSchedule({ enabled: e.currentTarget.checked })} /> {wt('schedule')}
        </label>
        <label class="field">
          <span>{wt('time')}</span>
          <input name="time" value={schedule.time ?? ''} onInput={(e) => setSchedule({ time: e.currentTarget.value })} />
        </label>
        <div class="days" role="group" aria-label={wt('days')}>
          {weekdays.map((d) => (
            <label key={d}>
              <input
                type="checkbox"
                name={`day-${d}`}
                checked={(schedule.days ?? []).includes(d)}
                onChange={(e) =>
                  setSchedule({ days: e.currentTarget.checked ? [...(schedule.days ?? []), d].sort() : (schedule.days ?? []).filter((x) => x !== d) })
                }
              />{' '}
              {dayName(d)}
            </label>
          ))}
        </div>
        {schedule.enabled ? (
          <label class="check">
            <input type="checkbox" name="confirmed" checked={confirmed} onChange={(e) => setConfirmed(e.currentTarget.checked)} /> {wt('confirm')}
          </label>
        ) : null}
      </fieldset>
      <ErrorLine text={error} />
      <div class="actions">
        <button type="button" class="button primary" data-action="save-workflow" disabled={busy} onClick={() => void save()}>
          {wt('save')}
        </button>
        {!isNew ? (
          <>
            {draft.input?.label ? (
              <label class="field inline">
                <span>{wt('startInput', { label: draft.input.label })}</span>
                <input name="startInput" value={startText} maxLength={8000} onInput={(e) => setStartText(e.currentTarget.value)} />
              </label>
            ) : null}
            {draft.input?.label ? (
              <>
                <button type="button" class="button" data-action="add-start-image" disabled={startFiles.length >= 20} onClick={() => void addImage()}>
                  {wt('addImage')}
                </button>
                {startFiles.map((file, i) => (
                  <button key={file + i} type="button" class="button" aria-label={wt('removeImage', { name: file })} onClick={() => setStartFiles(startFiles.filter((_, j) => j !== i))}>
                    {file.split('/').pop()} ×
                  </button>
                ))}
              </>
            ) : null}
            <button type="button" class="button" data-action="start-workflow" disabled={busy} onClick={() => void start()}>
              {wt('start')}
            </button>
            <button type="button" class="button" data-action="export-workflow" disabled={busy} onClick={() => void exportFile()}>
              <FileDown size={14} aria-hidden="true" /> {wt('exportFile')}
            </button>
            <button type="button" class="button danger" disabled={busy} onClick={() => setAsking(true)}>
              {wt('remove')}
            </button>
          </>
        ) : null}
      </div>
      {!isNew ? (
        <section aria-label={wt('runs')}>
          <h3>{wt('runs')}</h3>
          {runs.length === 0 ? <p class="muted">{wt('noRuns')}</p> : null}
          <ul class="history" data-list="workflow-runs">
            {runs.map((run) => (
              <RunView key={run.id} run={run} onAct={act} />
            ))}
          </ul>
        </section>
      ) : null}
      </div>
      {asking ? <Confirm title={wt('removeTitle')} text={wt('removeText')} confirm={wt('remove')} onConfirm={remove} onClose={() => setAsking(false)} /> : null}
    </section>
  );
}

function RunView({ run, onAct }: { run: WorkflowRun; onAct: (action: string, payload: Record<string, unknown>) => Promise<unknown> }) {
  const [note, setNote] = useState('');
  const tasks = workspaceData.value.tasks;
  const steps = run.steps ?? [];

  const openTask = (taskId: string | undefined) => {
    const chat = taskId ? tasks[taskId]?.conversationId : undefined;
    if (!chat) return;
    openChat(chat);
  };
  return (
    <li class="workflow-run" data-run={run.id} data-status={run.status}>
      <div>
        {run.createdAt ? formatDateTime(run.createdAt) : ''} · <strong>{runStatusText(run.status ?? 'running')}</strong>
      </div>
      {run.error ? <ErrorLine text={run.error} /> : null}
      <ol class="run-steps">
        {steps.map((step, i) => {
          const state = stepState(run, i);
          const output = (run.outputs ?? []).filter((o) => o.step === i).pop();
          const stateKey: WorkflowTextKey = state === 'done' ? 'stepDone' : state === 'now' ? 'stepNow' : state === 'waiting' ? 'stepWaiting' : 'stepLater';
          return (
            <li key={i} data-run-step={i} data-state={state}>
              <span>
                {wt('step', { n: i + 1 })} · {step.kind === 'approve' ? wt('approvalStep') : wt('agentStep')} · {wt(stateKey)}
              </span>
              {output?.kind === 'agent' && output.output ? <p class="run-output">{output.output}</p> : null}
              {output?.kind === 'approve' ? <p class="muted">{output.note ? `${wt('approved')}: ${output.note}` : wt('approved')}</p> : null}
              {output?.taskId || (state === 'now' && run.activeTaskId) ? (
                <button type="button" class="link" onClick={() => openTask(output?.taskId ?? run.activeTaskId ?? undefined)}>
                  {wt('openChat')}
                </button>
              ) : null}
              {state === 'waiting' ? (
                <div class="approval">
                  {step.text ? <p>{step.text}</p> : null}
                  <label class="field">
                    <span>{wt('note')}</span>
                    <textarea name="approvalNote" rows={2} maxLength={2000} value={note} onInput={(e) => setNote(e.currentTarget.value)} />
                  </label>
                  <div class="actions">
                    <button type="button" class="button primary" data-action="approve-step" onClick={() => void onAct('approve', { id: run.id, note })}>
                      {wt('approve')}
                    </button>
                    <button type="button" class="button danger" data-action="reject-step" onClick={() => void onAct('stop', { id: run.id })}>
                      {wt('reject')}
                    </button>
                  </div>
                </div>
              ) : null}
            </li>
          );
        })}
      </ol>
      {run.status === 'running' ? (
        <button type="button" class="button" data-action="stop-run" onClick={() => void onAct('stop', { id: run.id })}>
          {wt('stop')}
        </button>
      ) : null}
    </li>
  );
}
