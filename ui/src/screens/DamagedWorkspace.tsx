import { useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { t } from '../locales';
import { ErrorLine } from '../components/bits';
import { messageOf } from '../lib/format';

interface RepairReport {
  moved: number;
  dropped: number;
  fromBackup: number;
}

// The recovery actions of a workspace the start-up check refused: a
// repaired copy or a copy of the newest sound backup is prepared, and the
// restart puts it in place.
export function DamagedWorkspaceActions() {
  const [busy, setBusy] = useState(false);
  const [ready, setReady] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const run = async (action: 'repair' | 'restoreLatest') => {
    setBusy(true);
    setError(null);
    setReady(null);
    try {
      if (action === 'repair') {
        const report = await invoke<RepairReport>('db_health', { action });
        setReady(t('damagedRepaired', { moved: report.moved, dropped: report.dropped, fromBackup: report.fromBackup }));
      } else {
        const result = await invoke<{ filename: string | null }>('db_health', { action });
        setReady(t('damagedRecovered', { name: result.filename ?? '' }));
      }
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div class="damaged-actions" data-testid="damaged-actions">
      <div class="button-row">
        <button type="button" class="button primary" data-testid="repair-workspace" disabled={busy} onClick={() => run('repair')}>
          {busy ? t('damagedRepairing') : t('damagedRepair')}
        </button>
        <button type="button" class="button" data-testid="restore-latest" disabled={busy} onClick={() => run('restoreLatest')}>
          {t('damagedRestoreLatest')}
        </button>
      </div>
      {ready ? (
        <>
          <p class="secondary" role="status" data-testid="recovery-ready">
            {ready}
          </p>
          <button type="button" class="button primary" data-testid="restart-app" onClick={() => invoke('db_health', { action: 'restart' }).catch((e) => setError(messageOf(e)))}>
            {t('damagedRestart')}
          </button>
        </>
      ) : null}
      <ErrorLine text={error} />
    </div>
  );
}
