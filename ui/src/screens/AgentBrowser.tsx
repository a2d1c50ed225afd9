import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { t } from '../locales';
import { ErrorLine } from '../components/bits';
import { messageOf } from '../lib/format';

// The agent's own browser on its page: whether it runs, whether a
// Chromium-family browser is installed, where its browser tool's
// installation stands, opening it, and where downloads go.

interface ToolStatus {
  state: 'installed' | 'missing' | 'installing' | 'failed';
  message?: string;
}
interface Status {
  running: boolean;
  chrome: boolean;
  tool?: ToolStatus;
}

// The installation runs in the background; its page follows it.
const TOOL_POLL_MS = 3000;

function toolLine(tool: ToolStatus | undefined): string {
  if (!tool) return '';
  if (tool.state === 'installed') return t('browserToolInstalled');
  if (tool.state === 'installing') return t('browserToolInstalling');
  if (tool.state === 'failed') return t('browserToolFailed', { message: tool.message ?? '' });
  return t('browserToolMissing');
}
interface Downloads {
  path: string;
  default: string;
  custom: boolean;
}

export function AgentBrowser({ agentId }: { agentId: string }) {
  const [status, setStatus] = useState<Status | null>(null);
  const [downloads, setDownloads] = useState<Downloads | null>(null);
  const [folder, setFolder] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const refresh = async () => {
    try {
      setStatus(await invoke<Status>('browser_action', { action: 'status', payload: { agentId } }));
      const answer = await invoke<Downloads>('browser_downloads', { action: 'get', payload: {} });
      setDownloads(answer);
      setFolder(answer.path);
    } catch (e) {
      setError(messageOf(e));
    }
  };
  useEffect(() => {
    void refresh();
  }, [agentId]);
  useEffect(() => {
    if (status?.tool?.state !== 'installing') return;
    const timer = setTimeout(() => {
      invoke<Status>('browser_action', { action: 'status', payload: { agentId } })
        .then(setStatus)
        .catch((e) => setError(messageOf(e)));
    }, TOOL_POLL_MS);
    return () => clearTimeout(timer);
  }, [status, agentId]);
  const open = async () => {
    setBusy(true);
    setError(null);
    try {
      await invoke('browser_action', { action: 'open', payload: { agentId } });
      await refresh();
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };
  const saveFolder = async (path: string) => {
    setError(null);
    try {
      const answer = await invoke<Downloads>('browser_downloads', { action: 'set', payload: { path } });
      setDownloads(answer);
      setFolder(answer.path);
    } catch (e) {
      setError(messageOf(e));
    }
  };
  const state = !status ? '' : !status.chrome ? t('agentBrowserMissing') : status.running ? t('agentBrowserRunning') : t('agentBrowserIdle');
  return (
    <section class="field" aria-labelledby="agent-browser-title" data-testid="agent-browser">
      <h3 id="agent-browser-title">{t('agentBrowser')}</h3>
      <p class="detail" data-testid="agent-browser-state">{state}</p>
      {status?.chrome && status.tool ? (
        <p class="detail" data-testid="agent-browser-tool">
          {toolLine(status.tool)}
        </p>
      ) : null}
      {status?.chrome ? (
        <button type="button" class="button" disabled={busy} data-action="open-agent-browser" onClick={() => void open()}>
          {t('agentBrowserOpen')}
        </button>
      ) : null}
      {downloads ? (
        <div class="inline-form">
          <label>
            <span>{t('browserDownloads')}</span>
            <input type="text" value={folder} spellcheck={false} onInput={(e) => setFolder(e.currentTarget.value)} />
          </label>
          <button type="button" class="button" onClick={() => void saveFolder(folder)}>
            {t('browserDownloadsSave')}
          </button>
          {downloads.custom ? (
            <button type="button" class="button" onClick={() => void saveFolder('')}>
              {t('browserDownloadsDefault')}
            </button>
          ) : null}
        </div>
      ) : null}
      <ErrorLine text={error} />
    </section>
  );
}
