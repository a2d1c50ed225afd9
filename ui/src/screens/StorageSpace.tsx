import { useEffect, useState } from 'preact/hooks';
import { HardDrive } from 'lucide-preact';
import { invoke } from '../bridge';
import { t, type TextKey } from '../locales';
import { isNotBuilt } from '../lib/capabilities';
import { Confirm } from '../components/Dialog';
import { ErrorLine } from '../components/bits';
import { formatBytes, messageOf } from '../lib/format';

// The answer of `storage_space` "usage", and of "free" as `after`.
export interface StorageReport {
  kinds: Record<StorageKind, { bytes: number; items: number }>;
  freeable: number;
  total: number;
}
export type StorageKind = 'browserCaches' | 'oldBackups' | 'oldRestorePoints';

const kinds: { kind: StorageKind; label: TextKey }[] = [
  { kind: 'browserCaches', label: 'storageBrowserCaches' },
  { kind: 'oldBackups', label: 'storageOldBackups' },
  { kind: 'oldRestorePoints', label: 'storageOldRestorePoints' },
];

// The workspace folder's size, what can be freed by kind, and the cleanup
// behind a confirmation. Hidden while the command is not built.
export function StorageSpace() {
  const [report, setReport] = useState<StorageReport | null>(null);
  const [hidden, setHidden] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState(false);
  const [busy, setBusy] = useState(false);
  const [freed, setFreed] = useState<number | null>(null);

  const load = async () => {
    setError(null);
    try {
      setReport(await invoke<StorageReport>('storage_space', { action: 'usage' }));
    } catch (e) {
      if (isNotBuilt(e)) setHidden(true);
      else setError(messageOf(e));
    }
  };
  useEffect(() => {
    void load();
  }, []);

  const free = async () => {
    setBusy(true);
    setError(null);
    try {
      const answer = await invoke<{ freed: number; after: StorageReport }>('storage_space', { action: 'free' });
      setFreed(answer.freed);
      setReport(answer.after);
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };

  if (hidden) return null;
  const scale = report ? Math.max(report.total, 1) : 1;
  return (
    <section class="settings-group storage" aria-labelledby="storage-title" aria-busy={busy || !report}>
      <h3 id="storage-title">{t('storage')}</h3>
      <ErrorLine text={error} />
      {report ? (
        <>
          <p class="storage-total">
            <HardDrive size={16} aria-hidden="true" />
            <span data-testid="storage-total">{t('storageTotal', { size: formatBytes(report.total) })}</span>
          </p>
          <ul class="storage-kinds">
            {kinds.map(({ kind, label }) => {
              const { bytes, items } = report.kinds[kind];
              const share = Math.min(100, (bytes / scale) * 100);
              return (
                <li key={kind} data-kind={kind}>
                  <span class="storage-label">{t(label)}</span>
                  <span class="storage-size">
                    {formatBytes(bytes)} · {t('storageItems', { count: items })}
                  </span>
                  <span
                    class="storage-bar"
                    role="meter"
                    aria-label={t(label)}
                    aria-valuemin={0}
                    aria-valuemax={report.total}
                    aria-valuenow={bytes}
                    aria-valuetext={formatBytes(bytes)}
                  >
                    <span class={`storage-fill fill-${kind}`} style={{ width: `${bytes > 0 ? Math.max(share, 1) : 0}%` }} />
                  </span>
                </li>
              );
            })}
          </ul>
          <div class="storage-actions">
            <button type="button" class="button" disabled={busy || report.freeable === 0} onClick={() => setAsking(true)}>
              {busy ? t('freeingUp') : t('freeUp', { size: formatBytes(report.freeable) })}
            </button>
            {freed !== null ? (
              <span class="hint" role="status">
                {t('freedSpace', { size: formatBytes(freed) })}
              </span>
            ) : report.freeable === 0 ? (
              <span class="hint">{t('nothingToFree')}</span>
            ) : null}
          </div>
        </>
      ) : error ? (
        <button type="button" class="button" onClick={() => void load()}>
          {t('retry')}
        </button>
      ) : (
        <p class="hint">{t('loading')}</p>
      )}
      {asking && report ? (
        <Confirm
          title={t('freeUpTitle')}
          text={t('freeUpText', { size: formatBytes(report.freeable) })}
          confirm={t('freeUpConfirm')}
          onConfirm={free}
          onClose={() => setAsking(false)}
        />
      ) : null}
    </section>
  );
}
