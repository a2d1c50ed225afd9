import { computed, signal } from '@preact/signals';
import { invoke } from '../bridge';
import { isNotBuilt, setCapability } from './capabilities';
import type { Account, Agent, Project, Task } from './types';

// The window's copy of the workspace's main lists, refreshed through the
// snapshot operation with deltas: only changed tasks travel, and the other
// lists only when their digest changed.
export interface WorkspaceData {
  loaded: boolean;
  agents: Agent[];
  projects: Project[];
  accounts: Account[];
  settings: Record<string, unknown>[];
  tasks: Record<string, Task>;
  taskIds: string[];
  taskEpoch: string | null;
  taskGeneration: number | null;
  restDigest: string | null;
}

export const emptyWorkspace: WorkspaceData = {
  loaded: false,
  agents: [],
  projects: [],
  accounts: [],
  settings: [],
  tasks: {},
  taskIds: [],
  taskEpoch: null,
  taskGeneration: null,
  restDigest: null,
};

type Answer = Record<string, unknown>;

function list<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value.filter((v) => v && typeof v === 'object') as T[]) : [];
}

// Folds one snapshot answer into the previous copy.
export function mergeSnapshot(prev: WorkspaceData, answer: Answer): WorkspaceData {
  // An answer that changes nothing keeps the same copy: every screen reads
  // it, and a new one every fifteen seconds drew the shown screen again for
  // nothing, which the page paid for in garbage.
  if (prev.loaded && answer.restSame === true && answer.tasksDelta === true && answer.taskIdsSame === true && list(answer.tasks).length === 0 &&
      (typeof answer.restDigest !== 'string' || answer.restDigest === prev.restDigest) &&
      (typeof answer.taskEpoch !== 'string' || answer.taskEpoch === prev.taskEpoch) &&
      (typeof answer.taskGeneration !== 'number' || answer.taskGeneration === prev.taskGeneration))
    return prev;
  const next: WorkspaceData = { ...prev, loaded: true };
  if (answer.restSame !== true) {
    next.agents = list<Agent>(answer.agents);
    next.projects = list<Project>(answer.projects);
    next.accounts = list<Account>(answer.accounts);
    next.settings = list<Record<string, unknown>>(answer.settings);
  }
  if (typeof answer.restDigest === 'string') next.restDigest = answer.restDigest;

  const incoming = list<Task>(answer.tasks).filter((task) => typeof task.id === 'string');
  const tasks: Record<string, Task> = answer.tasksDelta === true ? { ...prev.tasks } : {};
  for (const task of incoming) tasks[task.id] = task;
  const ids =
    answer.taskIdsSame === true
      ? prev.taskIds
      : Array.isArray(answer.taskIds)
        ? answer.taskIds.filter((id): id is string => typeof id === 'string')
        : incoming.map((task) => task.id);
  const known = new Set(ids);
  for (const id of Object.keys(tasks)) if (!known.has(id)) delete tasks[id];
  next.tasks = tasks;
  next.taskIds = ids;
  next.taskEpoch = typeof answer.taskEpoch === 'string' ? answer.taskEpoch : prev.taskEpoch;
  next.taskGeneration = typeof answer.taskGeneration === 'number' ? answer.taskGeneration : prev.taskGeneration;
  return next;
}

// The request of the next refresh: what the window already has.
export function snapshotRequest(data: WorkspaceData): Answer {
  if (!data.loaded) return {};
  const payload: Answer = {};
  if (data.taskEpoch !== null && data.taskGeneration !== null) {
    payload.taskEpoch = data.taskEpoch;
    payload.taskGeneration = data.taskGeneration;
  }
  if (data.restDigest) payload.restDigest = data.restDigest;
  return payload;
}

export const workspaceData = signal<WorkspaceData>(emptyWorkspace);
export const workspaceError = signal<string | null>(null);

export function call<T = unknown>(action: string, payload: Answer = {}): Promise<T> {
  return invoke<T>('workspace_call', { action, payload });
}

let inFlight: Promise<void> | null = null;
let again = false;

// One refresh at a time; a call during a refresh asks for one more after it.
export function refreshWorkspace(): Promise<void> {
  if (inFlight) {
    again = true;
    return inFlight;
  }
  inFlight = (async () => {
    try {
      do {
        again = false;
        try {
          const answer = await call<Answer>('bootstrap', snapshotRequest(workspaceData.value));
          setCapability('workspace_call', true);
          workspaceError.value = null;
          if (answer && typeof answer === 'object') workspaceData.value = mergeSnapshot(workspaceData.value, answer);
        } catch (error) {
          if (isNotBuilt(error)) {
            setCapability('workspace_call', false);
            again = false;
          } else {
            // Reachable, but the workspace refused (locked, damaged).
            setCapability('workspace_call', true);
            workspaceError.value = error instanceof Error ? error.message : String(error);
          }
        }
      } while (again);
    } finally {
      // Cleared as the loop ends, not a tick later: a call in between would
      // set `again` after the last check and its refresh would be lost.
      inFlight = null;
    }
  })();
  return inFlight;
}

// Updates one task in the copy at once (a command's answer), before the
// next refresh confirms it.
export function upsertTask(task: Task): void {
  if (!task || typeof task.id !== 'string') return;
  const data = workspaceData.value;
  const taskIds = data.taskIds.includes(task.id) ? data.taskIds : [...data.taskIds, task.id];
  workspaceData.value = { ...data, tasks: { ...data.tasks, [task.id]: { ...data.tasks[task.id], ...task } }, taskIds };
}

export type EntityKind = 'agents' | 'projects' | 'accounts';

export async function saveEntity(kind: EntityKind, value: Record<string, unknown>): Promise<void> {
  await call('save', { kind, value });
  await refreshWorkspace();
}

export async function deleteEntity(kind: EntityKind, id: string): Promise<void> {
  await call('deleteEntity', { kind, id });
  await refreshWorkspace();
}

// The agent order the backend keeps (most recently used first), then the rest.
export const orderedAgents = computed(() => {
  const data = workspaceData.value;
  const order = data.settings.find((s) => s.id === 'agent-order');
  const ids = Array.isArray(order?.ids) ? (order!.ids as unknown[]).filter((id): id is string => typeof id === 'string') : [];
  const rank = new Map(ids.map((id, i) => [id, i]));
  return [...data.agents].sort((a, b) => (rank.get(a.id) ?? 1e9) - (rank.get(b.id) ?? 1e9));
});

export function agentById(id: string | undefined): Agent | undefined {
  if (!id) return undefined;
  return workspaceData.value.agents.find((a) => a.id === id);
}

export function accountById(id: string | undefined): Account | undefined {
  if (!id) return undefined;
  return workspaceData.value.accounts.find((a) => a.id === id);
}
