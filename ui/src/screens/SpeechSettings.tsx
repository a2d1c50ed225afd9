import { useEffect, useState } from 'preact/hooks';
import { AudioLines } from 'lucide-preact';
import { listen } from '../bridge';
import { t } from '../locales';
import { isNotBuilt } from '../lib/capabilities';
import { ErrorLine } from '../components/bits';
import { formatBytes, messageOf } from '../lib/format';
import { speechAction, speechDownloadEvent, type SpeechStatus } from '../lib/speech';

type DownloadEvent = { received: number; total: number } | { done: true; error: string | null };

// Settings › Speech: whether the local speech model is there, its size and
// where it is kept, and its download with progress. Hidden while the
// command is not built.
export function SpeechSettings() {
  const [status, setStatus] = useState<SpeechStatus | null>(null);
  const [hidden, setHidden] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [finished, setFinished] = useState(false);

  const load = async () => {
    try {
      setStatus(await speechAction<SpeechStatus>('status'));
    } catch (e) {
      if (isNotBuilt(e)) setHidden(true);
      else setError(messageOf(e));
    }
  };
  useEffect(() => {
    void load();
    let unlisten: (() => Promise<void>) | null = null;
    let gone = false;
    void listen<DownloadEvent>(speechDownloadEvent, (event) => {
      if ('done' in event) {
        setError(event.error);
        setFinished(!event.error);
        void load();
      } else {
        setStatus((s) => (s ? { ...s, downloading: true, received: event.received, total: event.total } : s));
      }
    })
      .then((u) => {
        if (gone) void u();
        else unlisten = u;
      })
      .catch(() => undefined);
    return () => {
      gone = true;
      if (unlisten) void unlisten();
    };
  }, []);

  const download = async (replace: boolean) => {
    setError(null);
    setFinished(false);
    try {
      setStatus(await speechAction<SpeechStatus>('download', replace ? { replace: true } : {}));
    } catch (e) {
      setError(messageOf(e));
    }
  };

  if (hidden) return null;
  const size = formatBytes(status?.total ?? 574041195);
  return (
    <section class="settings-group" aria-labelledby="speech-title">
      <h2 id="speech-title">
        <AudioLines size={18} aria-hidden="true" /> {t('speech')}
      </h2>
      <p class="secondary">{t('speechIntro')}</p>
      {status ? (
        <>
          <p data-testid="speech-status">{status.ready ? t('speechReady', { size }) : t('speechMissing', { size })}</p>
          <p class="secondary">{t('speechWhere', { file: 'speech/ggml-large-v3-turbo-q5_0.bin' })}</p>
          {status.downloading ? (
            <div>
              <progress max={status.total} value={status.received} aria-label={t('speechDownloadProgress')} />
              <p class="secondary" role="status">
                {t('speechDownloading', { received: formatBytes(status.received), total: size })}
              </p>
            </div>
          ) : (
            <button type="button" class="button small" onClick={() => void download(status.ready)}>
              {status.ready ? t('speechDownloadAgain') : t('speechDownload')}
            </button>
          )}
          {finished ? <p role="status">{t('speechDownloadDone')}</p> : null}
        </>
      ) : null}
      <ErrorLine text={error ? t("speechDownloadFailed", { message: error }) : null} />
    </section>
  );
}
