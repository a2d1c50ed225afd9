import { useEffect, useState } from 'preact/hooks';
import { ArchiveRestore, DatabaseBackup } from 'lucide-preact';
import { t } from '../locales';
import { call, refreshWorkspace } from '../lib/workspace';
import { invoke } from '../bridge';
import { Dialog } from '../components/Dialog';
import { ErrorLine, Field, StatusDot, type Tone } from '../components/bits';
import { formatBytes, messageOf } from '../lib/format';
import { formatDateTime, formatNumber } from '../lib/dates';
import { jt } from '../locales/jobs';
import { ProgressBar, StoppedNote } from '../components/JobProgress';

interface BackupEntry {
  filename: string;
  bytes: number;
  createdAt: number;
}
interface Policy {
  enabled: boolean;
  intervalHours: number;
  keep: number;
}
interface BackupStatus {
  status: 'waiting' | 'disabled' | 'ok' | 'error';
  lastAt?: number;
  nextAt?: number;
  error?: string;
}
interface Preview {
  filename: string;
  token: string;
  bytes: number;
  counts: Record<string, number>;
}

function when(seconds: number | undefined): string {
  return seconds ? formatDateTime(seconds) : '—';
}

export function statusLine(status: BackupStatus | null): { tone: Tone; text: string } {
  if (!status || status.status === 'waiting') return { tone: 'running', text: t('backupsStatusWaiting') };
  if (status.status === 'disabled') return { tone: 'idle', text: t('backupsStatusDisabled') };
  if (status.status === 'error') return { tone: 'failed', text: t('backupsStatusError', { error: status.error ?? '' }) };
  return { tone: 'done', text: t('backupsStatusOk', { last: when(status.lastAt), next: when(status.nextAt) }) };
}

// A rough strength hint: length first, then variety of characters.
export function passwordHint(password: string): { tone: Tone; text: string } {
  const length = [...password].length;
  if (length < 10) return { tone: 'failed', text: t('passwordTooShort') };
  const kinds = [/[a-z]/, /[A-Z]/, /[0-9]/, /[^A-Za-z0-9]/].filter((r) => r.test(password)).length;
  return length >= 16 || (length >= 12 && kinds >= 3) ? { tone: 'done', text: t('passwordStrong') } : { tone: 'waiting', text: t('passwordFair') };
}

function RestoreDialog(props: { preview: Preview; onClose: () => void; onDone: (text: string) => void }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const c = props.preview.counts;
  const restore = async () => {
    setBusy(true);
    setError(null);
    try {
      const result = await call<{ safetyBackup: string; preferencesFailed: string[] }>('restoreBackup', {
        confirmed: true,
        filename: props.preview.filename,
        token: props.preview.token,
      });
      const safety = result.safetyBackup.split('/').pop() ?? result.safetyBackup;
      let text = t('backupsRestored', { name: props.preview.filename, safety });
      if (result.preferencesFailed.length) text += ' ' + t('backupsPreferencesFailed', { keys: result.preferencesFailed.join(', ') });
      void refreshWorkspace();
      props.onDone(text);
    } catch (e) {
      setError(messageOf(e));
      setBusy(false);
    }
  };
  return (
    <Dialog
      title={t('backupsPreviewTitle', { name: props.preview.filename })}
      onClose={props.onClose}
      footer={
        <>
          <button type="button" class="button" onClick={props.onClose}>
            {t('cancel')}
          </button>
          <button type="button" class="button danger" data-testid="confirm-restore" disabled={busy} onClick={restore}>
            {busy ? t('backupsWorking') : t('backupsConfirmRestore')}
          </button>
        </>
      }
    >
      <p>{t('backupsPreviewText')}</p>
      <p class="secondary" data-testid="restore-counts">
        {t('backupsPreviewCounts', {
          tasks: c.tasks ?? 0,
          conversations: c.conversations ?? 0,
          messages: c.messages ?? 0,
          agents: c.agents ?? 0,
          projects: c.projects ?? 0,
        })}{' '}
        · {formatBytes(props.preview.bytes)}
      </p>
      <ErrorLine text={error} />
    </Dialog>
  );
}

// The engine's words for a backup the user stopped.
const portableStoppedMessage = 'The backup was stopped';

// Stages that report no size: a compaction and a check.
const unsizedStages = new Set(['compacting', 'checking']);

function portableStageText(progress: { done: number; total: number; stage?: string }): string {
  switch (progress.stage) {
    case 'compressing':
    case 'unpacking':
      return jt(progress.stage === 'compressing' ? 'backupCompressing' : 'backupUnpacking', {
        done: formatBytes(progress.done),
        total: formatBytes(progress.total),
      });
    case 'copying':
      return jt('backupCopying');
    case 'compacting':
      return jt('backupCompacting');
    case 'checking':
      return jt('backupChecking');
    default:
      return jt('backupRecords', { done: formatNumber(progress.done), total: formatNumber(progress.total) });
  }
}

function PortableBackup(props: { onDone: (text: string) => void; onImported: () => void }) {
  const [folder, setFolder] = useState('');
  const [file, setFile] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [progress, setProgress] = useState<{ done: number; total: number; stage?: string } | null>(null);
  const [stopping, setStopping] = useState(false);
  const [stopped, setStopped] = useState(false);
  const hint = passwordHint(password);
  // While a backup is carried over: how much of an imported file is
  // unpacked, how many of its records are done, how much of an exported file
  // is compressed, how much of a database is copied; a compaction and a
  // check have no known size and show only that they run.
  useEffect(() => {
    if (!busy) return;
    const timer = setInterval(() => {
      invoke<{ active: boolean; done: number; total: number; stage?: string }>('portable_backup', { action: 'progress', payload: {} }).then(
        (now) => setProgress(now && now.active && (now.total > 0 || unsizedStages.has(now.stage ?? '')) ? now : null),
        () => undefined,
      );
    }, 500);
    return () => clearInterval(timer);
  }, [busy]);
  const stop = async () => {
    setStopping(true);
    try {
      await invoke('portable_backup', { action: 'cancel', payload: {} });
    } catch {
      setStopping(false);
    }
  };
  const run = async (action: 'export' | 'import') => {
    setBusy(true);
    setError(null);
    setStopped(false);
    setStopping(false);
    try {
      const result = await invoke<{ path?: string; backup?: string }>('portable_backup', {
        action,
        payload: { password, path: action === 'export' ? folder : file },
      });
      setPassword('');
      if (action === 'export') props.onDone(t('backupsExported', { path: result.path ?? '' }));
      else {
        props.onDone(t('backupsImported', { name: result.backup ?? '' }));
        props.onImported();
      }
    } catch (e) {
      if (messageOf(e) === portableStoppedMessage) setStopped(true);
      else setError(messageOf(e));
    } finally {
      setBusy(false);
      setProgress(null);
    }
  };
  return (
    <div class="backup-portable">
      <h4>{t('backupsPortable')}</h4>
      <p class="secondary">{t('backupsPortableHint')}</p>
      <Field id="portable-password" label={t('backupsPassword')} hint={password ? hint.text : undefined}>
        <input id="portable-password" type="password" autocomplete="new-password" value={password} aria-describedby="portable-password-hint" onInput={(e) => setPassword(e.currentTarget.value)} />
      </Field>
      <Field id="portable-folder" label={t('backupsExportFolder')}>
        <input id="portable-folder" value={folder} onInput={(e) => setFolder(e.currentTarget.value)} />
      </Field>
      <button type="button" class="button" disabled={busy || !folder || hint.tone === 'failed'} onClick={() => run('export')}>
        {t('backupsExport')}
      </button>
      <Field id="portable-file" label={t('backupsImportFile')}>
        <input id="portable-file" value={file} onInput={(e) => setFile(e.currentTarget.value)} />
      </Field>
      <button type="button" class="button" disabled={busy || !file || !password} onClick={() => run('import')}>
        {t('backupsImport')}
      </button>
      {busy && progress ? (
        <ProgressBar
          value={progress.total > 0 ? progress.done : undefined}
          max={progress.total > 0 ? progress.total : undefined}
          label={t('backupsPortable')}
          text={portableStageText(progress)}
          stopping={stopping}
          onStop={() => void stop()}
          testId="portable-progress"
          action="stop-portable"
        />
      ) : null}
      <StoppedNote shown={stopped} text={jt('backupStopped')} testId="portable-stopped" />
      <ErrorLine text={error} />
    </div>
  );
}

// Settings → Backups: the automatic schedule, the list with restore, a
// backup made now, and portable backups for another computer.
export function BackupsSettings() {
  const [entries, setEntries] = useState<BackupEntry[]>([]);
  const [policy, setPolicy] = useState<Policy>({ enabled: true, intervalHours: 12, keep: 6 });
  const [status, setStatus] = useState<BackupStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [preview, setPreview] = useState<Preview | null>(null);

  const load = async () => {
    try {
      const [list, current] = await Promise.all([call<BackupEntry[]>('backups'), call<{ policy: Policy; status: BackupStatus }>('backupPolicy')]);
      setEntries(list);
      setPolicy(current.policy);
      setStatus(current.status);
    } catch (e) {
      setError(messageOf(e));
    }
  };
  useEffect(() => {
    void load();
  }, []);

  const act = async (label: string, work: () => Promise<void>) => {
    setBusy(label);
    setError(null);
    setNotice(null);
    try {
      await work();
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(null);
    }
  };
  const line = statusLine(status);
  return (
    <section class="settings-group" aria-labelledby="backups-title" data-testid="backups-settings">
      <h3 id="backups-title">{t('backups')}</h3>
      <p class="status-line">
        <StatusDot tone={line.tone} />
        <span data-testid="backup-status">{line.text}</span>
      </p>
      <label class="check">
        <input type="checkbox" checked={policy.enabled} onChange={(e) => setPolicy({ ...policy, enabled: e.currentTarget.checked })} />
        <span>{t('backupsEnabled')}</span>
      </label>
      <div class="backup-policy">
        <Field id="backup-interval" label={t('backupsEvery')}>
          <input id="backup-interval" type="number" min={1} max={168} value={policy.intervalHours} onInput={(e) => setPolicy({ ...policy, intervalHours: Number(e.currentTarget.value) })} />
        </Field>
        <Field id="backup-keep" label={t('backupsKeep')}>
          <input id="backup-keep" type="number" min={1} max={100} value={policy.keep} onInput={(e) => setPolicy({ ...policy, keep: Number(e.currentTarget.value) })} />
        </Field>
      </div>
      <div class="button-row">
        <button type="button" class="button" disabled={busy !== null} onClick={() => act('policy', async () => {
          await call('saveBackupPolicy', { ...policy });
          setNotice(t('backupsPolicySaved'));
          await load();
        })}>
          {t('backupsSavePolicy')}
        </button>
        <button type="button" class="button primary" disabled={busy !== null} onClick={() => act('create', async () => {
          const made = await call<{ path: string }>('backup');
          setNotice(t('backupsCreated', { name: made.path.split('/').pop() ?? made.path }));
          await load();
        })}>
          <DatabaseBackup size={16} aria-hidden="true" /> {busy === 'create' ? t('backupsWorking') : t('backupsCreateNow')}
        </button>
      </div>
      {notice ? <p class="secondary" role="status">{notice}</p> : null}
      <ErrorLine text={error} />
      {entries.length === 0 ? (
        <p class="secondary">{t('backupsEmpty')}</p>
      ) : (
        <ul class="backup-list" aria-label={t('backups')}>
          {entries.map((entry) => (
            <li key={entry.filename} class="backup-row" data-backup={entry.filename}>
              <span class="backup-name">{entry.filename}</span>
              <span class="secondary">
                {when(entry.createdAt)} · {formatBytes(entry.bytes)}
              </span>
              <button type="button" class="button small" disabled={busy !== null} onClick={() => act(entry.filename, async () => {
                setNotice(t('backupsChecking'));
                const document = await call<Preview>('previewBackup', { filename: entry.filename });
                setNotice(null);
                setPreview(document);
              })}>
                <ArchiveRestore size={14} aria-hidden="true" /> {busy === entry.filename ? t('backupsChecking') : t('backupsRestore')}
              </button>
            </li>
          ))}
        </ul>
      )}
      <PortableBackup onDone={(text) => setNotice(text)} onImported={() => void load()} />
      {preview ? (
        <RestoreDialog
          preview={preview}
          onClose={() => setPreview(null)}
          onDone={(text) => {
            setPreview(null);
            setNotice(text);
            void load();
          }}
        />
      ) : null}
    </section>
  );
}
