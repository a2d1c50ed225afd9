import { useEffect, useState } from 'preact/hooks';
import { CheckCircle2, FileDiff, GitMerge, RotateCcw, Trash2, XCircle } from 'lucide-preact';
import { invoke } from '../bridge';
import { hasText, t } from '../locales';
import { call, refreshWorkspace, upsertTask } from '../lib/workspace';
import type { ActivityEntry, Task } from '../lib/types';
import { Dialog } from '../components/Dialog';
import { formatBytes, messageOf } from '../lib/format';
import { xt, type ExtraTextKey } from '../locales/workspaceExtras';

interface Change {
  status: string;
  path: string;
}
interface Checks {
  command?: string;
  ok?: boolean;
  code?: number | null;
  output?: string;
  seconds?: number;
}
type FolderAction = 'merge' | 'discard' | 'revert' | 'undo';

// The retries of a run: waits after an overload and moves to another account or model.
export function retryNotes(task: Task): ActivityEntry[] {
  const activity = Array.isArray(task.activity) ? task.activity : [];
  return activity.filter((entry) => entry.kind === 'switch' || entry.kind === 'wait');
}

function changesOf(task: Task): Change[] {
  return Array.isArray(task.changes) ? (task.changes as Change[]).filter((c) => c && typeof c.path === 'string') : [];
}

function statusLetter(status: string): string {
  if (status.startsWith('A')) return t('changeAdded');
  if (status.startsWith('D')) return t('changeDeleted');
  return t('changeModified');
}

// Which folder decisions the run allows now.
export function folderActions(task: Task): FolderAction[] {
  const finished = task.status === 'completed' || task.status === 'failed' || task.status === 'cancelled';
  if (!finished || task.executionMode !== 'work') return [];
  if (typeof task.sandbox === 'string' && task.pendingMerge === true) return ['merge', 'discard'];
  if (typeof task.sandbox === 'string' && task.merged !== true) return [];
  if (task.reverted === true) return ['undo'];
  return changesOf(task).length ? ['revert'] : [];
}

const actionTitle: Record<FolderAction, 'mergeChanges' | 'discardChanges' | 'revertChanges' | 'undoRevert'> = {
  merge: 'mergeChanges',
  discard: 'discardChanges',
  revert: 'revertChanges',
  undo: 'undoRevert',
};
const actionText: Record<FolderAction, 'mergeConfirmText' | 'discardConfirmText' | 'revertConfirmText' | 'undoConfirmText'> = {
  merge: 'mergeConfirmText',
  discard: 'discardConfirmText',
  revert: 'revertConfirmText',
  undo: 'undoConfirmText',
};

// The diff of a run, read from its whole record (the list leaves it out).
function DiffPreview({ task, action, onClose }: { task: Task; action: FolderAction | null; onClose: () => void }) {
  const [diff, setDiff] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    call<Task>('task', { id: task.id })
      .then((full) => setDiff(typeof full.diff === 'string' ? full.diff : ''))
      .catch((e) => setError(messageOf(e)));
  }, [task.id]);
  const confirm = async () => {
    if (!action) return;
    setBusy(true);
    try {
      const updated =
        action === 'merge' || action === 'discard'
          ? await invoke<Task>('merge_run', { id: task.id, apply: action === 'merge' })
          : await invoke<Task>('revert_run', { id: task.id, undo: action === 'undo' });
      if (updated && typeof updated.id === 'string') upsertTask(updated);
      void refreshWorkspace();
      onClose();
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };
  const files = changesOf(task);
  return (
    <Dialog
      wide
      title={action ? t(actionTitle[action]) : t('changesTitle')}
      onClose={onClose}
      footer={
        action ? (
          <>
            <button type="button" class="button" onClick={onClose}>
              {t('cancel')}
            </button>
            <button type="button" class={`button ${action === 'discard' || action === 'revert' ? 'danger' : 'primary'}`} disabled={busy || diff === null} onClick={confirm} data-action={`confirm-${action}`}>
              {t(actionTitle[action])}
            </button>
          </>
        ) : undefined
      }
    >
      {action ? <p>{t(actionText[action], { count: String(files.length) })}</p> : null}
      {error ? <p class="failure-text" role="alert">{error}</p> : null}
      <ul class="changed-files">
        {files.map((f) => (
          <li key={f.path}>
            <span class="change-kind">{statusLetter(f.status)}</span> <code>{f.path}</code>
          </li>
        ))}
      </ul>
      {diff === null ? <p class="secondary">{t('loading')}</p> : diff ? <pre class="diff" data-testid="diff">{diff}</pre> : <p class="secondary">{t('noDiff')}</p>}
    </Dialog>
  );
}

interface Coverage {
  includedIgnored?: number;
  includedIgnoredBytes?: number;
  omittedCount?: number;
  omitted?: { path: string; reason: string }[];
}

function reasonText(reason: string): string {
  const key = `reason_${reason}` as ExtraTextKey;
  return hasText(`workspaceExtras.${key}`) ? xt(key) : reason;
}

// What the run's restore point holds beyond the tracked files: ignored files
// taken in, and those left out with the reason.
export function RestorePointCoverage({ coverage }: { coverage: Coverage }) {
  const kept = coverage.includedIgnored ?? 0;
  const omitted = coverage.omitted ?? [];
  const omittedCount = coverage.omittedCount ?? omitted.length;
  const line = kept > 0 ? xt('coverageKept', { count: kept, size: formatBytes(coverage.includedIgnoredBytes ?? 0) }) : xt('coverageNone');
  if (!omittedCount) return <p class="secondary coverage-line" data-testid="restore-coverage">{line}</p>;
  return (
    <details class="coverage-line" data-testid="restore-coverage">
      <summary>
        {line} {xt('coverageOmitted', { count: omittedCount })}
      </summary>
      <ul class="plain-list">
        {omitted.map((entry) => (
          <li key={entry.path}>
            <code>{entry.path}</code> · {reasonText(entry.reason)}
          </li>
        ))}
      </ul>
    </details>
  );
}

// What happened after the answer: retries, the checks, the changed files and
// the decisions on them. The requests a running run waits on are RunPermissions'.
export function RunOutcome({ task }: { task: Task }) {
  const [preview, setPreview] = useState<{ action: FolderAction | null } | null>(null);
  const notes = retryNotes(task);
  const checks = task.checks as Checks | undefined;
  const files = changesOf(task);
  const actions = folderActions(task);
  const coverage = task.checkpointCoverage && typeof task.checkpointCoverage === 'object' ? (task.checkpointCoverage as Coverage) : null;
  if (!notes.length && !checks && !files.length && !coverage) return null;
  return (
    <div class="run-outcome" data-task={task.id}>
      {notes.length ? (
        <ul class="retry-notes" aria-label={t('retries')}>
          {notes.map((entry, i) => (
            <li key={i} class={`retry-${entry.kind}`}>
              {entry.text}
            </li>
          ))}
        </ul>
      ) : null}
      {checks ? (
        <details class={`checks ${checks.ok ? 'passed' : 'failed'}`} data-testid="checks">
          <summary>
            {checks.ok ? <CheckCircle2 size={14} aria-hidden="true" class="tone-text-done" /> : <XCircle size={14} aria-hidden="true" class="tone-text-failed" />}
            {t(checks.ok ? 'checksPassed' : 'checksFailed', { command: checks.command ?? '' })}
          </summary>
          {checks.output ? <pre class="checks-output">{checks.output}</pre> : null}
        </details>
      ) : null}
      {files.length ? (
        <div class="changes-line">
          <button type="button" class="link-button small" onClick={() => setPreview({ action: null })} data-action="show-changes">
            <FileDiff size={14} aria-hidden="true" />
            {t('changedFiles', { count: String(files.length) })}
          </button>
          {task.merged === true ? <span class="secondary">{t('changesMerged')}</span> : null}
          {task.discarded === true ? <span class="secondary">{t('changesDiscarded')}</span> : null}
          {task.reverted === true ? <span class="secondary">{t('changesReverted')}</span> : null}
          {actions.map((action) => (
            <button key={action} type="button" class="button small" onClick={() => setPreview({ action })} data-action={action}>
              {action === 'merge' ? <GitMerge size={14} aria-hidden="true" /> : action === 'discard' ? <Trash2 size={14} aria-hidden="true" /> : <RotateCcw size={14} aria-hidden="true" />}
              {t(actionTitle[action])}
            </button>
          ))}
        </div>
      ) : null}
      {coverage ? <RestorePointCoverage coverage={coverage} /> : null}
      {preview ? <DiffPreview task={task} action={preview.action} onClose={() => setPreview(null)} /> : null}
    </div>
  );
}

