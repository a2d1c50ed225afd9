import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { ft } from '../locales/files';
import { ErrorLine } from '../components/bits';
import { isNotBuilt } from '../lib/capabilities';
import { call } from '../lib/workspace';
import { useBusyRun } from '../lib/busy';
import { messageOf } from '../lib/format';

// The common working folder: what is chosen now, a folder checked first
// (the backend's notice and digest), then applied after confirmation; the
// cloud-drive folders found on this computer offered as quick choices.
interface Status {
  selected: { path?: string } | null;
  available: boolean;
}
interface Preview {
  path: string;
  exists: boolean;
  digest: string;
  notice: string;
}
interface CloudFolder {
  name: string;
  path: string;
}

function folderAction<T>(action: string, payload: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>('workspace_folder_action', { action, payload });
}

export function WorkingFolderSettings() {
  const [hidden, setHidden] = useState(false);
  const [status, setStatus] = useState<Status | null>(null);
  const [cloud, setCloud] = useState<CloudFolder[]>([]);
  const [path, setPath] = useState('');
  const [preview, setPreview] = useState<Preview | null>(null);
  const [confirmed, setConfirmed] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [saved, setSaved] = useState<string | null>(null);
  const { busy, error, run } = useBusyRun();

  const load = async () => {
    try {
      setStatus(await folderAction<Status>('status'));
    } catch (e) {
      if (isNotBuilt(e)) setHidden(true);
      else setLoadError(messageOf(e));
      return;
    }
    try {
      setCloud(await call<CloudFolder[]>('cloudFolders'));
    } catch {
      setCloud([]);
    }
  };
  useEffect(() => {
    void load();
  }, []);
  const check = (chosen: string) =>
    run(async () => {
      setPath(chosen);
      setConfirmed(false);
      setSaved(null);
      setPreview(await folderAction<Preview>('preview', { path: chosen }));
    });
  const choose = () =>
    run(async () => {
      const chosen = await invoke<string | null>('choose_file', { purpose: 'folder' });
      if (chosen) {
        setPath(chosen);
        setPreview(await folderAction<Preview>('preview', { path: chosen }));
      }
    });
  const apply = () =>
    run(async () => {
      if (!preview) return;
      const record = await folderAction<{ path: string }>('apply', { path: preview.path, digest: preview.digest, confirmed });
      setSaved(record.path);
      setPreview(null);
      await load();
    });

  if (hidden) return null;
  const current = status?.selected?.path;
  return (
    <section class="settings-group working-folder" aria-labelledby="working-folder-title" aria-busy={busy || !status}>
      <h3 id="working-folder-title">{ft('workFolderTitle')}</h3>
      <p class="secondary">{ft('workFolderIntro')}</p>
      <p data-testid="working-folder-current">
        {current ? ft('workFolderCurrent', { path: current }) : ft('workFolderNone')}
        {current && status && !status.available ? <span class="secondary"> {ft('workFolderMissing')}</span> : null}
      </p>
      <ErrorLine text={error ?? loadError} />
      {saved ? <p role="status">{ft('workFolderSaved', { path: saved })}</p> : null}
      <div class="working-folder-pick">
        <label for="working-folder-path">{ft('workFolderPath')}</label>
        <input id="working-folder-path" type="text" value={path} onInput={(e) => setPath(e.currentTarget.value)} />
        <button type="button" class="button small" disabled={busy || !path.trim()} data-action="working-folder-preview" onClick={() => void check(path.trim())}>
          {ft('workFolderPreview')}
        </button>
        <button type="button" class="button small" disabled={busy} onClick={() => void choose()}>
          {ft('workFolderChoose')}
        </button>
        {!current ? (
          <button type="button" class="button small" disabled={busy} onClick={() => void run(async () => void (await folderAction('later')))}>
            {ft('workFolderLater')}
          </button>
        ) : null}
      </div>
      {preview ? (
        <div class="working-folder-preview" data-testid="working-folder-preview">
          <p>
            <strong>{preview.path}</strong>
          </p>
          <p class="secondary">{preview.notice}</p>
          <label class="check">
            <input type="checkbox" checked={confirmed} onChange={(e) => setConfirmed(e.currentTarget.checked)} />
            {ft('workFolderConfirm')}
          </label>
          <button type="button" class="button primary small" disabled={busy || !confirmed} data-action="working-folder-apply" onClick={() => void apply()}>
            {ft('workFolderApply')}
          </button>
        </div>
      ) : null}
      <h4>{ft('cloudTitle')}</h4>
      <p class="secondary">{ft('cloudIntro')}</p>
      {cloud.length ? (
        <ul class="cloud-folders" data-testid="cloud-folders">
          {cloud.map((folder) => (
            <li key={folder.path}>
              <span>{folder.name}</span> <span class="secondary">{folder.path}</span>{' '}
              <button type="button" class="button small" aria-label={ft('cloudUse', { name: folder.name })} disabled={busy} onClick={() => void check(folder.path)}>
                {ft('workFolderPreview')}
              </button>
            </li>
          ))}
        </ul>
      ) : (
        <p class="secondary">{ft('cloudNone')}</p>
      )}
    </section>
  );
}
