import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { language, t } from '../locales';
import { appLock, idleChoices, loadAppLock, lockNow, setAppLock } from '../lib/applock';
import { ErrorLine } from '../components/bits';
import { useBusyRun } from '../lib/busy';
import { formatBytes, messageOf } from '../lib/format';
import { jt } from '../locales/jobs';
import { ProgressBar, StoppedNote } from '../components/JobProgress';
import { engineText } from '../locales/engineTexts';

export function AppLockSettings() {
  const status = appLock.value;
  const { busy, error, run } = useBusyRun();
  useEffect(() => {
    if (!appLock.value) void loadAppLock();
  }, []);
  if (!status) return null;
  const unavailable = status.available === 'not-set-up' && !status.enabled;
  return (
    <section class="settings-group" aria-labelledby="app-lock-title" data-testid="app-lock-settings">
      <h3 id="app-lock-title">{t('appLock')}</h3>
      <label class="check">
        <input
          type="checkbox"
          data-testid="app-lock-switch"
          checked={status.enabled}
          disabled={busy || unavailable}
          onChange={(e) => run(() => setAppLock(e.currentTarget.checked, status.idleMinutes))}
        />
        <span>{t('appLockSwitch')}</span>
      </label>
      <p class="hint">{t('appLockHint')}</p>
      {unavailable ? <p class="hint">{t('appLockUnavailable', { reason: engineText(status.unavailableReason ?? '') })}</p> : null}
      {status.enabled ? (
        <div class="settings-row">
          <label for="app-lock-idle">{t('appLockIdle')}</label>
          <select
            id="app-lock-idle"
            value={String(status.idleMinutes)}
            disabled={busy}
            onChange={(e) => run(() => setAppLock(true, Number(e.currentTarget.value)))}
          >
            {idleChoices.map((m) => (
              <option key={m} value={String(m)}>
                {m === 0 ? t('appLockIdleNever') : t('appLockIdleMinutes', { count: m })}
              </option>
            ))}
          </select>
          <button type="button" class="button small" disabled={busy} onClick={() => run(lockNow)}>
            {t('appLockNow')}
          </button>
        </div>
      ) : null}
      <ErrorLine text={error} />
    </section>
  );
}

interface AvailableUpdate {
  version: string;
  notes: string;
  notesByLanguage: Record<string, unknown> | null;
}

// The notes in the interface's language when the update has them, else the plain notes.
export function updateNotes(update: AvailableUpdate, lang: string): string {
  const local = update.notesByLanguage?.[lang];
  return typeof local === 'string' && local !== '' ? local : update.notes;
}

// The engine's words for a download the user stopped.
const updateStoppedMessage = 'The update download was stopped';

interface DownloadProgress {
  active: boolean;
  received: number;
  total: number;
  bytesPerSecond: number;
}

// "12.5 MB of 354 MB · 3.1 MB/s", in the chosen language's numbers.
export function downloadText(p: DownloadProgress): string {
  const speed = jt('downloadSpeed', { speed: formatBytes(p.bytesPerSecond) });
  return p.total > 0
    ? jt('downloadOf', { received: formatBytes(p.received), total: formatBytes(p.total), speed })
    : jt('downloadSoFar', { received: formatBytes(p.received), speed });
}

export function UpdateSettings() {
  const [state, setState] = useState<'idle' | 'checking' | 'installing'>('idle');
  const [found, setFound] = useState<AvailableUpdate | null | undefined>(undefined);
  const [error, setError] = useState<string | null>(null);
  const check = async () => {
    setState('checking');
    setError(null);
    try {
      setFound(await invoke<AvailableUpdate | null>('update_check'));
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setState('idle');
    }
  };
  const [download, setDownload] = useState<DownloadProgress | null>(null);
  const [stopping, setStopping] = useState(false);
  const [stopped, setStopped] = useState(false);
  // While the package downloads, how far it came and how fast, looked up
  // twice a second.
  useEffect(() => {
    if (state !== 'installing') return;
    const timer = setInterval(() => {
      invoke<DownloadProgress>('update_install', { progress: true }).then(
        (now) => setDownload(now && now.active ? now : null),
        () => undefined,
      );
    }, 500);
    return () => clearInterval(timer);
  }, [state]);
  const install = async () => {
    setState('installing');
    setError(null);
    setStopped(false);
    setStopping(false);
    try {
      // On success the window closes and the new version starts.
      await invoke('update_install');
    } catch (e) {
      if (messageOf(e) === updateStoppedMessage) setStopped(true);
      else setError(messageOf(e));
      setState('idle');
      setDownload(null);
    }
  };
  const stop = async () => {
    setStopping(true);
    try {
      await invoke('update_install', { cancel: true });
    } catch {
      setStopping(false);
    }
  };
  return (
    <section class="settings-group" aria-labelledby="updates-title" data-testid="update-settings">
      <h3 id="updates-title">{t('updates')}</h3>
      {found === null ? <p data-testid="update-none">{t('updatesNone')}</p> : null}
      {found ? (
        <div data-testid="update-found">
          <p>{t('updatesFound', { version: found.version })}</p>
          {updateNotes(found, language.value) ? <p class="detail update-notes">{updateNotes(found, language.value)}</p> : null}
        </div>
      ) : null}
      <div class="settings-row">
        <button type="button" class="button" data-testid="update-check" disabled={state !== 'idle'} onClick={check}>
          {state === 'checking' ? t('updatesChecking') : t('updatesCheck')}
        </button>
        {found ? (
          <button type="button" class="button primary" data-testid="update-install" disabled={state !== 'idle'} onClick={install}>
            {state === 'installing' ? t('updatesInstalling') : t('updatesInstall')}
          </button>
        ) : null}
      </div>
      {state === 'installing' && download ? (
        <ProgressBar
          value={download.received}
          max={download.total || undefined}
          label={t('updatesInstalling')}
          text={downloadText(download)}
          stopping={stopping}
          onStop={() => void stop()}
          testId="update-progress"
          action="stop-update"
        />
      ) : null}
      <StoppedNote shown={stopped} text={jt('updateStopped')} testId="update-stopped" />
      <ErrorLine text={error} />
    </section>
  );
}
