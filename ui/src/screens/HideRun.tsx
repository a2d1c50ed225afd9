import { EyeOff } from 'lucide-preact';
import { useState } from 'preact/hooks';
import { t } from '../locales';
import { has } from '../lib/capabilities';
import { call, refreshWorkspace } from '../lib/workspace';
import type { Task } from '../lib/types';
import { notifyError } from '../components/Toasts';

// The stored states of a run that ended without an answer to keep; only
// such a run can be taken out of its chat.
const stopped = new Set(['failed', 'blocked', 'rejected', 'cancelled', 'interrupted']);

export function canHideRun(task: Task): boolean {
  return stopped.has(task.status ?? '') && task.hidden !== true;
}

// "Hide": the run stays in the store and in statistics; the chat stops
// showing it.
export function HideRun({ task }: { task: Task }) {
  const [busy, setBusy] = useState(false);
  if (!has('workspace_call') || !canHideRun(task)) return null;
  const hide = async () => {
    setBusy(true);
    try {
      await call('hideRun', { id: task.id });
      await refreshWorkspace();
    } catch (error) {
      notifyError(error);
    } finally {
      setBusy(false);
    }
  };
  return (
    <button type="button" class="link-button small" disabled={busy} onClick={() => void hide()} aria-label={t('hideRunLabel')} title={t('hideRunLabel')} data-action="hide-run">
      <EyeOff size={14} aria-hidden="true" />
      {t('hideRun')}
    </button>
  );
}
