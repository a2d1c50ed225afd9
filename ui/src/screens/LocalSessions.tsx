import { useEffect, useState } from 'preact/hooks';
import { FolderSearch } from 'lucide-preact';
import { invoke } from '../bridge';
import { t } from '../locales';
import { call, refreshWorkspace } from '../lib/workspace';
import { useBusyRun } from '../lib/busy';
import { ErrorLine } from '../components/bits';
import { notify } from '../components/Toasts';
import { formatDateTime } from '../lib/dates';

// One group of `local_work`: the sessions that ran in one folder.
export interface LocalWorkGroup {
  folder: string;
  name: string;
  exists: boolean;
  codex: number;
  claude: number;
  last: number;
  project: string | null;
}
interface Adopted {
  projectId: string;
  created: boolean;
  skipped: number;
  newConversations: number | null;
  newMessages: number | null;
}

const when = (seconds: number) => (seconds > 0 ? formatDateTime(seconds) : '—');

// The user's own Codex and Claude Code sessions, grouped by the folder they
// ran in, each adopted into the folder's project (made when missing).
export function LocalSessionsImport() {
  const [groups, setGroups] = useState<LocalWorkGroup[] | null>(null);
  const [chosen, setChosen] = useState<string>('');
  const [name, setName] = useState('');
  const [done, setDone] = useState<Adopted | null>(null);
  const { busy, error, run } = useBusyRun();

  const look = () =>
    run(async () => {
      const found = await invoke<LocalWorkGroup[]>('local_work', {});
      setGroups(found);
      setChosen(found[0]?.folder ?? '');
      setDone(null);
    });
  const group = groups?.find((g) => g.folder === chosen) ?? null;
  const adopt = () =>
    run(async () => {
      if (!group) return;
      const answer = await invoke<Adopted>('adopt_local_work', { folder: group.folder, name: name.trim() });
      setDone(answer);
      await refreshWorkspace();
      setGroups(await invoke<LocalWorkGroup[]>('local_work', {}));
    });

  return (
    <section class="settings-group local-sessions" aria-labelledby="local-sessions-title" aria-busy={busy}>
      <h3 id="local-sessions-title">{t('localWorkTitle')}</h3>
      <p class="secondary">{t('localWorkIntro')}</p>
      <button type="button" class="button" data-action="look-sessions" disabled={busy} onClick={() => void look()}>
        <FolderSearch size={16} aria-hidden="true" /> {t('localWorkLook')}
      </button>
      {groups && groups.length === 0 ? <p data-testid="local-sessions-none">{t('localWorkNone')}</p> : null}
      {groups && groups.length ? (
        <fieldset class="local-session-groups">
          <legend class="sr-only">{t('localWorkTitle')}</legend>
          {groups.map((g) => (
            <label key={g.folder} class="check local-session-group" data-folder={g.folder}>
              <input type="radio" name="local-session-group" checked={chosen === g.folder} onChange={() => setChosen(g.folder)} />
              <span>
                <strong>{g.name}</strong> <span class="secondary">{g.folder}</span>
                <br />
                <span class="secondary">
                  {t('localWorkCounts', { codex: g.codex, claude: g.claude })} · {t('localWorkLast', { date: when(g.last) })} ·{' '}
                  {g.project ? t('localWorkProject', { name: g.project }) : t('localWorkNoProject')}
                  {g.exists ? '' : ` · ${t('localWorkMissing')}`}
                </span>
              </span>
            </label>
          ))}
        </fieldset>
      ) : null}
      {group ? (
        <div class="local-session-adopt">
          {group.project ? null : (
            <div class="field">
              <label for="local-session-name">{t('localWorkName')}</label>
              <input id="local-session-name" value={name} placeholder={group.name} onInput={(e) => setName(e.currentTarget.value)} />
            </div>
          )}
          <button type="button" class="button primary" data-action="adopt-sessions" disabled={busy} aria-label={t('localWorkAdoptNamed', { name: group.name })} onClick={() => void adopt()}>
            {busy ? t('localWorkAdopting') : t('localWorkAdopt')}
          </button>
        </div>
      ) : null}
      {done ? (
        <p role="status" data-testid="local-sessions-done">
          {t('localWorkDone', { conversations: done.newConversations ?? 0, messages: done.newMessages ?? 0, skipped: done.skipped })}
        </p>
      ) : null}
      <ErrorLine text={error} />
    </section>
  );
}

interface PartsPreview {
  projects: { name: string; documents: number; instructions: boolean; memory: boolean; exists: boolean }[];
  globalMemories: number;
  projectMemories: number;
}
interface PartsSummary {
  projects: number;
  documents: number;
  notes: number;
}

// The projects and memories of a Claude export: previewed, then imported.
export function ExportPartsImport() {
  const [path, setPath] = useState<string | null>(null);
  const [preview, setPreview] = useState<PartsPreview | null>(null);
  const [summary, setSummary] = useState<PartsSummary | null>(null);
  const { busy, error, run } = useBusyRun();

  const choose = () =>
    run(async () => {
      const chosen = await invoke<string | null>('choose_file', { purpose: 'export' });
      if (!chosen) return;
      setPath(chosen);
      setSummary(null);
      setPreview(null);
      setPreview(await call<PartsPreview>('previewExportParts', { path: chosen }));
    });
  const importParts = () =>
    run(async () => {
      if (!path) return;
      const answer = await call<PartsSummary>('importExportParts', { path });
      setSummary(answer);
      setPreview(null);
      await refreshWorkspace();
    });

  return (
    <section class="settings-group export-parts" aria-labelledby="export-parts-title" aria-busy={busy}>
      <h3 id="export-parts-title">{t('exportPartsTitle')}</h3>
      <p class="secondary">{t('exportPartsIntro')}</p>
      <button type="button" class="button" data-action="choose-export-parts" disabled={busy} onClick={() => void choose()}>
        {t('exportPartsChoose')}
      </button>
      {preview ? (
        <div data-testid="export-parts-preview">
          <ul>
            {preview.projects.map((p, i) => (
              <li key={`${i}-${p.name}`}>
                {t('exportPartsProject', { name: p.name, documents: p.documents })}
                {p.instructions ? ` · ${t('exportPartsInstructions')}` : ''}
                {p.memory ? ` · ${t('exportPartsMemory')}` : ''}
                {p.exists ? ` · ${t('exportPartsExists')}` : ''}
              </li>
            ))}
          </ul>
          <p class="secondary">{t('exportPartsMemories', { shared: preview.globalMemories, project: preview.projectMemories })}</p>
          <button type="button" class="button primary" data-action="import-export-parts" disabled={busy} onClick={() => void importParts()}>
            {t('exportPartsImport')}
          </button>
        </div>
      ) : null}
      {summary ? (
        <p role="status" data-testid="export-parts-done">
          {t('exportPartsDone', { projects: summary.projects, documents: summary.documents, notes: summary.notes })}
        </p>
      ) : null}
      <ErrorLine text={error} />
    </section>
  );
}

export interface ChatgptProject {
  id: string;
  count: number;
  titles: string[];
}

// Imported ChatGPT chats grouped by the ChatGPT project they belonged to;
// each group is filed into a project of its own on request.
export function ChatgptProjectsImport() {
  const [projects, setProjects] = useState<ChatgptProject[] | null>(null);
  const [names, setNames] = useState<Record<string, string>>({});
  const { busy, error, run } = useBusyRun();
  const load = async () => {
    const list = await call<ChatgptProject[]>('chatgptProjects', {});
    setProjects(Array.isArray(list) ? list : []);
  };
  useEffect(() => {
    void run(load);
  }, []);
  const file = (project: ChatgptProject) =>
    run(async () => {
      const answer = await call<{ projectId: string; conversations: number }>('fileChatgptProject', { id: project.id, name: names[project.id] ?? '' });
      notify(t('chatgptProjectFiled', { count: answer.conversations }));
      await load();
      await refreshWorkspace();
    });
  return (
    <section class="settings-group chatgpt-projects" aria-labelledby="chatgpt-projects-title" aria-busy={busy}>
      <h3 id="chatgpt-projects-title">{t('chatgptProjectsTitle')}</h3>
      <p class="secondary">{t('chatgptProjectsIntro')}</p>
      {projects && projects.length === 0 ? <p class="secondary">{t('chatgptProjectsNone')}</p> : null}
      {projects && projects.length ? (
        <ul class="simple-list" data-testid="chatgpt-projects">
          {projects.map((project) => {
            const field = `chatgpt-name-${project.id}`;
            return (
              <li key={project.id} data-chatgpt-project={project.id}>
                <p>{t('chatgptProjectLine', { id: project.id, count: project.count })}</p>
                {project.titles.length ? <p class="secondary">{project.titles.join(' · ')}</p> : null}
                <form
                  class="inline-form"
                  onSubmit={(e) => {
                    e.preventDefault();
                    void file(project);
                  }}
                >
                  <label for={field}>{t('chatgptProjectName')}</label>
                  <input id={field} value={names[project.id] ?? ''} maxLength={120} onInput={(e) => setNames({ ...names, [project.id]: e.currentTarget.value })} />
                  <button type="submit" class="button small" disabled={busy} data-action="file-chatgpt-project">
                    {t('chatgptProjectFile')}
                  </button>
                </form>
              </li>
            );
          })}
        </ul>
      ) : null}
      <ErrorLine text={error} />
    </section>
  );
}
