import { signal } from '@preact/signals';
import { useEffect, useState } from 'preact/hooks';
import { ExternalLink, Folder, FolderOpen, FolderSearch, MessageSquare, Plus, SquareTerminal } from 'lucide-preact';
import { invoke } from '../bridge';
import { ft } from '../locales/files';
import { ErrorLine } from '../components/bits';
import { notify } from '../components/Toasts';
import { useBusyRun } from '../lib/busy';
import { closeListWhenNarrow, ListToggle } from '../components/ListToggle';
import '../styles/files.css';
import { formatBytes, messageOf } from '../lib/format';
import { formatDateTime } from '../lib/dates';

// The files view: one group per project (the group without a project
// last), each with its own folder, its work folder and its chats' files.
export interface FileEntry {
  name: string;
  path: string;
  size: number;
  modified: number;
  source: 'folder' | 'chat';
  folder: string;
  conversationId?: string;
  conversationTitle?: string;
}
export interface FileGroup {
  projectId: string;
  name: string;
  folder: string;
  files: FileEntry[];
}
interface Listing {
  root: string;
  projects: FileGroup[];
}

export const filesListing = signal<Listing | null>(null);
// The group shown; null until one is picked (the first one shows).
export const filesGroup = signal<string | null>(null);
const filesError = signal<string | null>(null);

export function filesAction<T>(action: string, payload: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>('files_action', { action, payload });
}

export async function loadFiles(): Promise<void> {
  try {
    filesListing.value = await filesAction<Listing>('list');
    filesError.value = null;
  } catch (error) {
    filesError.value = messageOf(error);
  }
}

function groupName(group: FileGroup): string {
  return group.projectId === '' ? ft('filesNoProject') : group.name || group.projectId;
}

export function FilesColumn() {
  useEffect(() => {
    void loadFiles();
  }, []);
  const groups = filesListing.value?.projects ?? [];
  const current = groups.some((g) => g.projectId === filesGroup.value) ? filesGroup.value : groups[0]?.projectId;
  return (
    <>
      <header class="column-head">
        <h2>{ft('filesGroups')}</h2>
      </header>
      <ul class="simple-list" aria-label={ft('filesGroups')} aria-busy={filesListing.value === null}>
        {groups.map((group) => (
          <li key={group.projectId}>
            <button
              type="button"
              class={`list-row ${current === group.projectId ? 'active' : ''}`}
              aria-current={current === group.projectId ? 'true' : undefined}
              data-files-group={group.projectId}
              onClick={() => {
                filesGroup.value = group.projectId;
                closeListWhenNarrow();
              }}
            >
              <Folder size={18} aria-hidden="true" />
              <span class="chat-row-title">{groupName(group)}</span>
              <span class="secondary files-count">{ft('filesCount', { count: group.files.length })}</span>
            </button>
          </li>
        ))}
      </ul>
    </>
  );
}

function when(seconds: number): string {
  if (!seconds) return '';
  return formatDateTime(seconds);
}

export function FilesPane() {
  const { busy, error, run: attempt } = useBusyRun();
  const [address, setAddress] = useState('');
  const listing = filesListing.value;
  const groups = listing?.projects ?? [];
  const group = groups.find((g) => g.projectId === filesGroup.value) ?? groups[0];
  const open = (file: FileEntry) =>
    attempt(async () => {
      const answer = await filesAction<true | { shown: boolean }>('open', { path: file.path });
      if (answer !== true) notify(ft('filesShown', { name: file.name }));
    });
  const reveal = (file: FileEntry) => attempt(async () => void (await filesAction('reveal', { path: file.path })));
  const add = () =>
    attempt(async () => {
      const chosen = await invoke<string | null>('choose_file', { purpose: 'attachment' });
      if (!chosen || !group) return;
      const copied = await filesAction<string[]>('add', { projectId: group.projectId, paths: [chosen] });
      notify(ft('filesAdded', { count: copied.length }));
      await loadFiles();
    });
  const workFolder = (action: 'open' | 'terminal') =>
    attempt(async () => void (await invoke('workspace_folder_action', { action, payload: { projectId: group?.projectId ?? '' } })));
  // The backend checks and normalises the address; it answers the one it opened.
  const browse = (event: Event) => {
    event.preventDefault();
    void attempt(async () => {
      const answer = await invoke<{ url?: string }>('workspace_folder_action', { action: 'browse', payload: { url: address } });
      notify(ft('filesBrowsed', { url: answer?.url ?? address }));
    });
  };
  return (
    <section class="pane files" aria-labelledby="files-title" data-testid="files-pane" aria-busy={listing === null || busy}>
      <header class="pane-head">
        <ListToggle />
        <div class="pane-title">
          <h1 id="files-title">{group ? groupName(group) : ft('filesTitle')}</h1>
          {group ? <span class="secondary files-folder">{group.folder}</span> : null}
        </div>
      </header>
      <div class="form-scroll files-body">
        <p class="secondary">{ft('filesIntro')}</p>
        <ErrorLine text={error ?? filesError.value} />
        {group ? (
          <div class="files-actions" role="group" aria-label={groupName(group)}>
            <button type="button" class="button small" data-action="files-add" disabled={busy} onClick={() => void add()}>
              <Plus size={16} aria-hidden="true" />
              {ft('filesAdd')}
            </button>
            <button
              type="button"
              class="button small"
              data-action="files-open-folder"
              disabled={busy}
              onClick={() => void attempt(async () => void (await filesAction('openFolder', { projectId: group.projectId })))}
            >
              <FolderOpen size={16} aria-hidden="true" />
              {ft('filesOpenFolder')}
            </button>
            <button type="button" class="button small" data-action="files-work-folder" disabled={busy} onClick={() => void workFolder('open')}>
              <FolderSearch size={16} aria-hidden="true" />
              {ft('filesWorkFolder')}
            </button>
            <button type="button" class="button small" data-action="files-terminal" disabled={busy} onClick={() => void workFolder('terminal')}>
              <SquareTerminal size={16} aria-hidden="true" />
              {ft('filesTerminal')}
            </button>
          </div>
        ) : null}
        {group ? (
          <form class="files-browse" onSubmit={browse} aria-label={ft('filesBrowse')}>
            <label for="files-browse-url">{ft('filesBrowseLabel')}</label>
            <input
              id="files-browse-url"
              type="text"
              inputMode="url"
              spellcheck={false}
              placeholder="http://localhost:3000"
              value={address}
              aria-describedby="files-browse-hint"
              onInput={(e) => setAddress(e.currentTarget.value)}
            />
            <button type="submit" class="button small" data-action="files-browse" disabled={busy || !address.trim()}>
              <ExternalLink size={16} aria-hidden="true" />
              {ft('filesBrowse')}
            </button>
            <p class="hint" id="files-browse-hint">
              {ft('filesBrowseHint')}
            </p>
          </form>
        ) : null}
        {listing === null ? <p class="secondary">{ft('filesLoading')}</p> : null}
        {group && group.files.length === 0 ? <p class="secondary" data-testid="files-empty">{ft('filesNone')}</p> : null}
        {group && group.files.length ? (
          <table class="files-table" data-testid="files-table">
            <thead>
              <tr>
                <th scope="col">{ft('filesColumnName')}</th>
                <th scope="col">{ft('filesColumnSize')}</th>
                <th scope="col">{ft('filesColumnModified')}</th>
                <th scope="col">{ft('filesColumnSource')}</th>
                <th scope="col">
                  <span class="sr-only">{ft('fileOpen')}</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {group.files.map((file) => (
                <tr key={file.path} data-file={file.name}>
                  <td class="files-name" title={file.path}>
                    {file.name}
                    {file.folder ? <span class="secondary"> · {file.folder}</span> : null}
                  </td>
                  <td>{formatBytes(file.size)}</td>
                  <td>{when(file.modified)}</td>
                  <td class="secondary">
                    {file.source === 'chat' ? (
                      <>
                        <MessageSquare size={14} aria-hidden="true" /> {ft('filesFromChat', { title: file.conversationTitle || file.conversationId || '' })}
                      </>
                    ) : (
                      ft('filesFromFolder')
                    )}
                  </td>
                  <td class="files-row-actions">
                    <button type="button" class="button small" aria-label={ft('filesOpen', { name: file.name })} data-action="file-open" onClick={() => void open(file)}>
                      {ft('fileOpen')}
                    </button>
                    <button type="button" class="button small" aria-label={ft('filesReveal', { name: file.name })} data-action="file-reveal" onClick={() => void reveal(file)}>
                      {ft('fileReveal')}
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        ) : null}
      </div>
    </section>
  );
}
