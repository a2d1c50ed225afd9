import { useEffect } from 'preact/hooks';
import { invoke } from '../bridge';
import { workspaceData } from './workspace';

export interface MemoryCounters {
  heapMb: number;
  limitMb: number;
  runs: number;
  runTextKb: number;
  elements: number;
}

const mb = (bytes: unknown) => (typeof bytes === 'number' && bytes > 0 ? Math.round(bytes / 2 ** 20) : 0);

// What the window holds now. The heap figures exist only where the engine
// reports them; elsewhere they are 0.
export function memoryCounters(): MemoryCounters {
  const memory = (performance as unknown as { memory?: { usedJSHeapSize?: number; jsHeapSizeLimit?: number } }).memory;
  const tasks = Object.values(workspaceData.value.tasks);
  let text = 0;
  for (const task of tasks) text += JSON.stringify(task).length;
  return {
    heapMb: mb(memory?.usedJSHeapSize),
    limitMb: mb(memory?.jsHeapSizeLimit),
    runs: tasks.length,
    runTextKb: Math.round(text / 1024),
    elements: document.getElementsByTagName('*').length,
  };
}

// A note is due every ten minutes, and at once when the heap passes four
// fifths of its limit (once per crossing).
export const noteEveryMs = 10 * 60_000;
export function noteDue(counters: MemoryCounters, sinceLastMs: number, wasHigh: boolean): { due: boolean; high: boolean } {
  const high = counters.limitMb > 0 && counters.heapMb * 5 >= counters.limitMb * 4;
  return { due: sinceLastMs >= noteEveryMs || (high && !wasHigh), high };
}

// Sends the window's memory notes to the workspace's window log while the
// window is open.
export function useWindowMemoryNotes(): void {
  useEffect(() => {
    let last = Date.now() - noteEveryMs + 60_000;
    let high = false;
    const check = () => {
      const counters = memoryCounters();
      const verdict = noteDue(counters, Date.now() - last, high);
      high = verdict.high;
      if (!verdict.due) return;
      last = Date.now();
      invoke('note_window_memory', { ...counters }).catch(() => undefined);
    };
    const timer = setInterval(check, 60_000);
    return () => clearInterval(timer);
  }, []);
}
