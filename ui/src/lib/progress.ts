import { signal } from '@preact/signals';
import type { ActivityEntry, PlanStep, Task, TokenUsage } from './types';
import { formatNumber } from './dates';

// What the window shows of a run while it streams, folded from the
// halyx:task-progress events.
export interface LiveRun {
  id: string;
  text: string;
  activity: ActivityEntry[];
  plan: PlanStep[];
  status: string | null;
  // ACP runs: the mode and model the agent was set to, and the request that
  // waits for the user (its id), if any.
  mode?: string | null;
  model?: string | null;
  toolRequest?: string | null;
  // The counts as the run reports them, newer than the stored record's.
  usage?: Record<string, unknown>;
}

export interface ProgressState {
  runs: Record<string, LiveRun>;
  queueError: string | null;
  // Set when an event says that stored records changed (final status,
  // team or workflow updates): the snapshot should be refreshed.
  stale: number;
}

export const emptyProgress: ProgressState = { runs: {}, queueError: null, stale: 0 };

// The window keeps at most this many activity lines per run in memory.
export const activityLimit = 300;

export const finishedStatuses = new Set(['completed', 'failed', 'blocked', 'rejected', 'cancelled', 'interrupted']);
export const activeStatuses = new Set(['preparing-attachments', 'waiting-approval', 'queued', 'running', 'cancelling']);

function isRecord(value: unknown): value is Record<string, unknown> {
  return Boolean(value) && typeof value === 'object' && !Array.isArray(value);
}

function activityOf(value: unknown): ActivityEntry[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter(isRecord)
    .filter((e) => typeof e.text === 'string')
    .map((e) => {
      const entry: ActivityEntry = { at: typeof e.at === 'number' ? e.at : 0, kind: typeof e.kind === 'string' ? e.kind : 'tool', text: e.text as string };
      for (const key of ['reason', 'request', 'tool'] as const) if (typeof e[key] === 'string') entry[key] = e[key] as string;
      return entry;
    });
}

function planOf(value: unknown): PlanStep[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter(isRecord)
    .filter((s) => typeof s.text === 'string')
    .map((s) => ({ text: s.text as string, status: typeof s.status === 'string' ? s.status : 'pending' }));
}

// The shown name of an ACP mode ({id, name}), or null.
export function modeName(value: unknown): string | null {
  if (!isRecord(value)) return null;
  if (typeof value.name === 'string' && value.name) return value.name;
  return typeof value.id === 'string' ? value.id : null;
}

function runOf(state: ProgressState, id: string): LiveRun {
  return state.runs[id] ?? { id, text: '', activity: [], plan: [], status: null };
}

export function reduceProgress(state: ProgressState, payload: unknown): ProgressState {
  if (!isRecord(payload)) return state;
  const id = typeof payload.id === 'string' ? payload.id : null;
  if (payload.status === 'queue-error' && !id) {
    return { ...state, queueError: typeof payload.error === 'string' ? payload.error : '', stale: state.stale + 1 };
  }
  if (!id) {
    // Team or workflow updates without an id still change stored records.
    return typeof payload.status === 'string' ? { ...state, stale: state.stale + 1 } : state;
  }
  const run = runOf(state, id);
  let next: LiveRun = run;
  let stale = state.stale;
  if (typeof payload.delta === 'string') next = { ...next, text: next.text + payload.delta };
  if ('activity' in payload) {
    const added = activityOf(payload.activity);
    if (added.length) {
      const all = next.activity.concat(added);
      next = { ...next, activity: all.length > activityLimit ? all.slice(all.length - activityLimit) : all };
    }
  }
  if ('plan' in payload) next = { ...next, plan: planOf(payload.plan) };
  if ('usage' in payload && isRecord(payload.usage)) next = { ...next, usage: payload.usage };
  if ('acpMode' in payload || 'acpModel' in payload) next = { ...next, mode: modeName(payload.acpMode), model: typeof payload.acpModel === 'string' ? payload.acpModel : null };
  if ('toolRequest' in payload) {
    // A card asked or answered: the stored requests changed.
    next = { ...next, toolRequest: typeof payload.toolRequest === 'string' ? payload.toolRequest : null };
    stale += 1;
  }
  if (typeof payload.status === 'string') {
    if (payload.status !== 'team-updated' && payload.status !== 'workflow-updated') next = { ...next, status: payload.status };
    stale += 1;
  }
  if (next === run && stale === state.stale) return state;
  return { ...state, runs: { ...state.runs, [id]: next }, stale };
}

// Drops what streamed for a run once its stored record holds the outcome.
export function forgetRun(state: ProgressState, id: string): ProgressState {
  if (!(id in state.runs)) return state;
  const runs = { ...state.runs };
  delete runs[id];
  return { ...state, runs };
}

export const progress = signal<ProgressState>(emptyProgress);

export function applyProgress(payload: unknown): void {
  progress.value = reduceProgress(progress.value, payload);
}

// The status to show: a final event is ahead of the stored record.
export function effectiveStatus(task: Task, live: LiveRun | undefined): string {
  if (live?.status && (finishedStatuses.has(live.status) || live.status === 'save-failed')) return live.status;
  return task.status;
}

// Token count of a usage record of either shape (agent programs report
// totals; HTTP model runs prompt and completion counts).
export function tokenTotal(usage: TokenUsage | null | undefined): number | null {
  if (!usage || typeof usage !== 'object') return null;
  if (typeof usage.totalTokens === 'number') return usage.totalTokens;
  const parts = [usage.inputTokens, usage.outputTokens, usage.promptTokens, usage.completionTokens].filter(
    (n): n is number => typeof n === 'number',
  );
  return parts.length ? parts.reduce((a, b) => a + b, 0) : null;
}

export function formatElapsed(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const rest = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${rest}` : `${m}:${rest}`;
}

export function formatCount(n: number): string {
  return formatNumber(n);
}
