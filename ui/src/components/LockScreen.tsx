import { useEffect, useState } from 'preact/hooks';
import { LockKeyhole } from 'lucide-preact';
import { t } from '../locales';
import { appLock, loadAppLock, unlockApp, watchIdle } from '../lib/applock';
import { ErrorLine } from './bits';
import '../styles/lock.css';
import { messageOf } from '../lib/format';
import { engineText } from '../locales/engineTexts';

// Reads the lock at start and runs the window's idle timer.
export function useAppLock(): boolean {
  useEffect(() => {
    void loadAppLock();
    return watchIdle();
  }, []);
  return appLock.value?.locked === true;
}

// Shown in place of the whole window while the app lock is engaged.
export function LockScreen() {
  const status = appLock.value;
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const unlock = async () => {
    setBusy(true);
    setNote(null);
    try {
      const next = await unlockApp();
      if (next.locked) setNote(t('lockedStill'));
    } catch (error) {
      setNote(messageOf(error));
    } finally {
      setBusy(false);
    }
  };
  const reason = status?.available === 'not-set-up' ? engineText(status.unavailableReason ?? '') : null;
  return (
    <div class="lock-screen" data-screen="locked" role="dialog" aria-modal="true" aria-labelledby="lock-title">
      <div class="lock-card">
        <span class="empty-icon" aria-hidden="true">
          <LockKeyhole size={28} strokeWidth={1.75} />
        </span>
        <h1 id="lock-title">{t('lockedTitle')}</h1>
        <p>{t('lockedBody')}</p>
        {reason !== null ? <p class="lock-reason" data-testid="lock-reason">{t('lockedNoCheck', { reason })}</p> : null}
        <button type="button" class="button primary" data-testid="unlock" disabled={busy} onClick={unlock} autoFocus>
          {busy ? t('lockedUnlocking') : t('lockedUnlock')}
        </button>
        <ErrorLine text={note} />
      </div>
    </div>
  );
}
