import { signal } from '@preact/signals';
import { invoke } from '../bridge';
import { isNotBuilt } from './capabilities';

// The backend's app-lock status; null until known (or when the command is
// not built), which shows the window as usual.
export interface AppLockStatus {
  enabled: boolean;
  idleMinutes: number;
  locked: boolean;
  available: 'available' | 'not-set-up';
  unavailableReason?: string;
}

export const appLock = signal<AppLockStatus | null>(null);

async function act(action: 'status' | 'lock' | 'unlock' | 'set', payload: unknown = null): Promise<AppLockStatus> {
  const status = await invoke<AppLockStatus>('app_lock', { action, payload });
  appLock.value = status;
  return status;
}

export async function loadAppLock(): Promise<void> {
  try {
    await act('status');
  } catch (error) {
    if (!isNotBuilt(error)) appLock.value = null;
  }
}

export const lockNow = () => act('lock');
export const unlockApp = () => act('unlock');
export const setAppLock = (enabled: boolean, idleMinutes: number) => act('set', { enabled, idleMinutes });

export const idleChoices = [0, 5, 15, 30, 60] as const;

// The idle timer is the window's: the backend only keeps the minutes.
export function watchIdle(): () => void {
  let last = Date.now();
  const touch = () => (last = Date.now());
  const events = ['keydown', 'pointerdown', 'pointermove', 'wheel'] as const;
  for (const e of events) window.addEventListener(e, touch, { passive: true });
  const timer = window.setInterval(() => {
    const status = appLock.value;
    if (!status || !status.enabled || status.locked || status.idleMinutes === 0) return;
    if (Date.now() - last >= status.idleMinutes * 60_000) void lockNow().catch(() => undefined);
  }, 15_000);
  return () => {
    window.clearInterval(timer);
    for (const e of events) window.removeEventListener(e, touch);
  };
}
