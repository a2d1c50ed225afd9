import { useState } from 'preact/hooks';
import { messageOf } from './format';

// One action at a time with its failure shown: `busy` while it runs, the
// message of the last failure in `error` (cleared when the next one starts).
export function useBusyRun() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, run };
}
