import { signal } from '@preact/signals';
import { invoke, listen } from '../bridge';
import { language } from '../locales';
import { applyProgress, finishedStatuses, forgetRun, progress } from './progress';
import { refreshWorkspace, upsertTask, workspaceData } from './workspace';
import type { Agent, Task } from './types';

// What a user may set on one message besides its text and files. Unset
// options are left out, so a plain chat message asks for nothing extra.
export interface RunOptions {
  quick?: boolean;
  effort?: string;
  routeRole?: string;
  continueFrom?: string;
  dependsOn?: string[];
  plugins?: string[];
  forTask?: boolean;
  includeHistory?: boolean;
  // The request goes without the chat's earlier messages.
  withoutContext?: boolean;
  branch?: string;
}

export const efforts = ['low', 'medium', 'high', 'xhigh', 'max'] as const;
export const routeRoles = ['planning', 'review', 'implementation', 'fallback'] as const;

export function chosenOptions(options: RunOptions): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (options.quick) out.quick = true;
  if (options.effort) out.effort = options.effort;
  if (options.routeRole) out.routeRole = options.routeRole;
  if (options.continueFrom) out.continueFrom = options.continueFrom;
  if (options.dependsOn?.length) out.dependsOn = options.dependsOn;
  if (options.plugins?.length) out.plugins = options.plugins;
  if (options.forTask) out.forTask = true;
  if (options.includeHistory) out.includeHistory = true;
  if (options.withoutContext) out.includeContext = false;
  if (options.branch) out.branch = options.branch;
  return out;
}

// How many options the "more" row holds (the branch shows on its own).
export function optionCount(options: RunOptions): number {
  const { branch: _branch, ...rest } = options;
  return Object.keys(chosenOptions(rest)).length;
}

export interface SendRequest {
  conversationId: string;
  agent: Agent | null;
  prompt: string;
  attachments?: string[];
  options?: RunOptions;
}

export function runArguments({ conversationId, agent, prompt, attachments, options }: SendRequest): Record<string, unknown> {
  return {
    includeContext: true,
    ...(attachments?.length ? { attachments } : {}),
    ...(options ? chosenOptions(options) : {}),
    conversationId,
    accountId: agent?.accountId || 'auto',
    agentId: agent?.id ?? '',
    model: agent?.model ?? '',
    prompt,
    language: language.value,
  };
}

export async function sendMessage(request: SendRequest): Promise<Task> {
  const task = await invoke<Task>('create_run', runArguments(request));
  if (task && typeof task.id === 'string') upsertTask(task);
  void refreshWorkspace();
  return task;
}

export async function decideRun(id: string, approve: boolean): Promise<void> {
  const task = await invoke<Task>('decide_run', { id, approve });
  if (task && typeof task.id === 'string') upsertTask(task);
  void refreshWorkspace();
}

export async function cancelRun(id: string): Promise<void> {
  await invoke('cancel_run', { id });
  void refreshWorkspace();
}

// The streamed text of runs that ended, kept so the answer stays on screen
// until its stored copy comes (and for good when a stopped run stores none).
export const finalTexts = signal<Record<string, string>>({});

// When the window first saw each run running (seconds), for its elapsed time.
export const runStarts = signal<Record<string, number>>({});

let primed = false;

export function noteRunStarts(tasks: Record<string, Task>, now: number): void {
  const first = !primed;
  primed = true;
  let changed = false;
  const starts = { ...runStarts.value };
  for (const task of Object.values(tasks)) {
    if (task.status === 'running' && !(task.id in starts)) {
      // Already running when this window opened: count from the request.
      starts[task.id] = first && typeof task.createdAt === 'number' ? Math.min(now, task.createdAt) : now;
      changed = true;
    }
  }
  if (changed) runStarts.value = starts;
}

export const now = signal(Date.now() / 1000);

function anyActive(): boolean {
  return Object.values(workspaceData.value.tasks).some((t) => t.status === 'running' || t.status === 'queued');
}

let ticking: ReturnType<typeof setInterval> | null = null;
let polling: ReturnType<typeof setInterval> | null = null;
let staleSeen = 0;
let staleTimer: ReturnType<typeof setTimeout> | null = null;

// Keeps the live parts moving: the clock while work is active and a refresh
// of the snapshot soon after an event says records changed.
let stopWatch: (() => void) | null = null;

export async function startRunWatch(onFinished: (task: Task) => void): Promise<() => void> {
  stopWatch?.();
  let unlisten: (() => Promise<void>) | null = null;
  try {
    unlisten = await listen('halyx:task-progress', (payload) => applyProgress(payload));
  } catch {
    unlisten = null;
  }
  const stopProgress = progress.subscribe((state) => {
    if (state.stale !== staleSeen) {
      staleSeen = state.stale;
      if (!staleTimer) staleTimer = setTimeout(() => {
        staleTimer = null;
        void refreshWorkspace();
      }, 150);
    }
  });
  let known: Record<string, string> = {};
  const stopTasks = workspaceData.subscribe((data) => {
    if (data.loaded) noteRunStarts(data.tasks, Date.now() / 1000);
    for (const task of Object.values(data.tasks)) {
      const before = known[task.id];
      if (before && before !== task.status && finishedStatuses.has(task.status)) {
        onFinished(task);
        const text = progress.value.runs[task.id]?.text;
        if (text) finalTexts.value = { ...finalTexts.value, [task.id]: text };
        progress.value = forgetRun(progress.value, task.id);
      }
    }
    known = Object.fromEntries(Object.values(data.tasks).map((t) => [t.id, t.status]));
  });
  ticking = setInterval(() => {
    if (anyActive()) now.value = Date.now() / 1000;
  }, 1000);
  // Runs tell of their starts, cards and ends through events; the snapshot is
  // read again every fifteen seconds and when the window comes back to the
  // front, for what other processes write.
  polling = setInterval(() => void refreshWorkspace(), 15000);
  const onFocus = () => void refreshWorkspace();
  window.addEventListener('focus', onFocus);
  stopWatch = () => {
    stopWatch = null;
    stopProgress();
    stopTasks();
    if (ticking) clearInterval(ticking);
    if (polling) clearInterval(polling);
    window.removeEventListener('focus', onFocus);
    if (unlisten) void unlisten();
  };
  return stopWatch;
}
