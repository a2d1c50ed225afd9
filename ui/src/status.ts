import { signal } from '@preact/signals';
import { CommandError, invoke } from './bridge';

// The start-up status as the backend answers it.
export interface StartupStatus {
  error: string | null;
  recoverable: boolean;
  locked: boolean;
  redirected?: boolean;
  agentsConfined?: boolean;
}

export type WorkspaceState =
  | { kind: 'checking' }
  | { kind: 'ready' }
  | { kind: 'locked'; message: string }
  | { kind: 'problem'; message: string; recoverable: boolean }
  | { kind: 'unavailable'; message: string };

export const workspace = signal<WorkspaceState>({ kind: 'checking' });
export const appVersion = signal<string | null>(null);
// False where agent programs run unconfined (bubblewrap cannot run here).
export const agentsConfined = signal<boolean | null>(null);

export function workspaceStateOf(status: StartupStatus): WorkspaceState {
  if (status.locked) return { kind: 'locked', message: status.error ?? '' };
  if (status.error) return { kind: 'problem', message: status.error, recoverable: status.recoverable };
  return { kind: 'ready' };
}

function versionOf(answer: unknown): string | null {
  if (typeof answer === 'string' && answer) return answer;
  if (answer && typeof answer === 'object' && typeof (answer as { version?: unknown }).version === 'string') {
    return (answer as { version: string }).version;
  }
  return null;
}

// Asks the backend once; a missing command leaves the screen calm.
export async function loadStartupState(): Promise<void> {
  const [status, version] = await Promise.allSettled([
    invoke<StartupStatus>('startup_database_status'),
    invoke<unknown>('app_version'),
  ]);
  if (status.status === 'fulfilled' && status.value && typeof status.value === 'object') {
    workspace.value = workspaceStateOf(status.value);
    agentsConfined.value = typeof status.value.agentsConfined === 'boolean' ? status.value.agentsConfined : null;
  } else {
    const reason = status.status === 'rejected' ? status.reason : null;
    workspace.value = {
      kind: 'unavailable',
      message: reason instanceof CommandError ? reason.message : 'No answer from the backend',
    };
  }
  appVersion.value = version.status === 'fulfilled' ? versionOf(version.value) : null;
}
