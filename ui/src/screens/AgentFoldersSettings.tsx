import { useState } from 'preact/hooks';
import { at } from '../locales/agentSettings';
import { ErrorLine } from '../components/bits';
import { useBusyRun } from '../lib/busy';
import { call, refreshWorkspace, workspaceData } from '../lib/workspace';
import { workspace } from '../status';

// The folder guard's setting: the folder whose subfolders agents may write
// to, and which of them. The generic record write refuses it, so it has this
// section of its own.
interface Listing {
  base: string;
  folders: { name: string; sensitive: boolean; allowed: boolean }[];
}

function savedSetting(): { base: string; allowed: string[] } {
  const record = workspaceData.value.settings.find((s) => s.id === 'agent-folders');
  const base = typeof record?.base === 'string' ? record.base : '';
  const allowed = Array.isArray(record?.allowed) ? record.allowed.filter((n): n is string => typeof n === 'string') : [];
  return { base, allowed };
}

export function AgentFoldersSettings() {
  const saved = savedSetting();
  const [base, setBase] = useState(saved.base);
  const [listing, setListing] = useState<Listing | null>(null);
  const [allowed, setAllowed] = useState<string[]>(saved.allowed);
  const [done, setDone] = useState(false);
  const { busy, error, run } = useBusyRun();
  if (workspace.value.kind !== 'ready') return null;
  const show = () =>
    run(async () => {
      setDone(false);
      const next = await call<Listing>('agentFolders', { base: base.trim() });
      setListing(next);
      setAllowed(next.folders.filter((f) => f.allowed).map((f) => f.name));
    });
  const save = (chosenBase: string, names: string[]) =>
    run(async () => {
      await call('saveAgentFolders', { base: chosenBase, allowed: names });
      await refreshWorkspace();
      setDone(true);
      if (!chosenBase) {
        setListing(null);
        setAllowed([]);
      }
    });
  return (
    <section class="settings-group agent-folders" aria-labelledby="agent-folders-title" aria-busy={busy} data-testid="agent-folders-settings">
      <h3 id="agent-folders-title">{at('folders')}</h3>
      <p class="hint">{at('foldersHint')}</p>
      <div class="working-folder-pick">
        <label for="agent-folders-base">{at('foldersBase')}</label>
        <input id="agent-folders-base" type="text" value={base} onInput={(e) => setBase(e.currentTarget.value)} />
        <button type="button" class="button small" disabled={busy || !base.trim()} data-action="agent-folders-show" onClick={() => void show()}>
          {at('foldersShow')}
        </button>
        {saved.base ? (
          <button type="button" class="button small" disabled={busy} data-action="agent-folders-clear" onClick={() => void save('', [])}>
            {at('foldersClear')}
          </button>
        ) : null}
      </div>
      <ErrorLine text={error} />
      {listing ? (
        <fieldset class="field" data-part="agent-folder-list">
          <legend class="sr-only">{at('folders')}</legend>
          {listing.folders.length ? (
            listing.folders.map((folder) => (
              <label class="check" key={folder.name}>
                <input
                  type="checkbox"
                  value={folder.name}
                  checked={allowed.includes(folder.name)}
                  onChange={(e) => {
                    const rest = allowed.filter((n) => n !== folder.name);
                    setAllowed(e.currentTarget.checked ? [...rest, folder.name] : rest);
                    setDone(false);
                  }}
                />
                <span>
                  {folder.name}
                  {folder.sensitive ? <small class="hint"> — {at('foldersSensitive')}</small> : null}
                </span>
              </label>
            ))
          ) : (
            <p class="secondary">{at('foldersNone')}</p>
          )}
          <div class="form-actions">
            <button type="button" class="button primary small" disabled={busy} data-action="agent-folders-save" onClick={() => void save(listing.base, allowed)}>
              {at('foldersSave')}
            </button>
          </div>
        </fieldset>
      ) : null}
      {done ? <p role="status">{at('foldersSaved')}</p> : null}
    </section>
  );
}
