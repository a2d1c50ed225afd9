import { useEffect } from 'preact/hooks';
import { signal } from '@preact/signals';
import { listen } from '../bridge';
import { st } from '../locales/schedules';
import { notify } from '../components/Toasts';
import { scheduleRecords } from './schedulePick';
import { refreshWorkspace, workspaceData } from './workspace';

// The window's own listeners, for as long as it is open, whichever screen is
// shown; each screen's code loads only when the screen is first shown.

// Which tab of Automation is shown: the schedules or the workflows.
export const automationTab = signal<'schedules' | 'workflows'>('schedules');

// The boards screen puts its reload here once its code is loaded; before, it
// holds no boards to bring up to date.
export const visionReload: { run: (() => Promise<void>) | null } = { run: null };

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

export function useWorkflowEvents(): void {
  useEffect(() => {
    let stop: (() => Promise<void>) | null = null;
    void listen<{ id?: string; status?: string }>('halyx:task-progress', (event) => {
      const status = event?.status;
      if (status === 'workflow-updated' || status === 'completed' || status === 'failed' || status === 'cancelled') {
        void refreshWorkspace();
      }
    })
      .then((unlisten) => (stop = unlisten))
      .catch(() => undefined);
    return () => void stop?.();
  }, []);
}

export function useVisionEvents(): void {
  useEffect(() => {
    let unlisten: (() => Promise<void>) | null = null;
    let stopped = false;
    // Also after an agent's run: its card in the chat says what it added.
    void listen('halyx:vision-changed', () => {
      void visionReload.run?.();
      void refreshWorkspace();
    })
      .then((off) => (stopped ? void off() : (unlisten = off)))
      .catch(() => undefined);
    return () => {
      stopped = true;
      void unlisten?.();
    };
  }, []);
}
