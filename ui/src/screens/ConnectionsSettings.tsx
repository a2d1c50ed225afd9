import { useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { t } from '../locales';
import { refreshWorkspace, workspaceData } from '../lib/workspace';
import { useBusyRun } from '../lib/busy';
import { ErrorLine, Field, StatusDot } from '../components/bits';

// What gh reported for the chosen repository (the connection check).
interface ConnectionCheck {
  digest: string;
  repository: string;
  repositoryId: number;
  private: unknown;
  githubIdentity: { login: string; id: number };
  permissions: string;
}

interface ConnectionRecord extends Record<string, unknown> {
  id: string;
  kind: string;
  repository?: string;
  agentId?: string;
  projectId?: string;
  status?: string;
}

// A read from GitHub waiting for approval, or an approved snapshot: `data`
// holds what was read, `content` being that read as indented JSON.
interface DataRecord extends Record<string, unknown> {
  id: string;
  kind: string;
  connectionId?: string;
  digest?: string;
  enabled?: boolean;
  revoked?: boolean;
  data?: { content?: string; operation?: string; path?: string; repository?: string; scope?: string; fetchedAt?: number };
}

type Operation = 'repository' | 'issues' | 'file';

const connect = (action: string, payload: Record<string, unknown>) =>
  invoke<unknown>('connection_action', { action, payload });

// One record's action, then the workspace read again to show its new state.
const actOn = async (action: string, id: string) => {
  await connect(action, { id });
  await refreshWorkspace();
};

// Settings → Connections: choose an AI account, agent, project and GitHub
// repository; see what the user's own gh reports; approve; revoke.
export function ConnectionsSettings() {
  const data = workspaceData.value;
  const accounts = data.accounts.filter((a) => a.method === 'codex' || a.method === 'claude-code');
  const [accountId, setAccountId] = useState('');
  const [agentId, setAgentId] = useState('');
  const [projectId, setProjectId] = useState('');
  const [repository, setRepository] = useState('');
  const [executable, setExecutable] = useState('');
  const [repositories, setRepositories] = useState<string[]>([]);
  const [check, setCheck] = useState<ConnectionCheck | null>(null);
  const { busy, error, run } = useBusyRun();

  const connections = data.settings.filter((r) => r.kind === 'service-connection') as ConnectionRecord[];
  const choice = () => ({
    confirmed: true,
    accountId,
    agentId,
    projectId,
    repository,
    ...(executable.trim() ? { executable: executable.trim() } : {}),
  });
  const nameOf = (list: { id: string; name?: string; alias?: string }[], id: unknown) => {
    const found = list.find((x) => x.id === id);
    return found?.name ?? found?.alias ?? String(id ?? '');
  };

  return (
    <section class="settings-group" aria-labelledby="connections-title" data-testid="connections-settings" aria-busy={busy}>
      <h3 id="connections-title">{t('connections')}</h3>
      <p class="hint">{t('connectionsHint')}</p>
      <Field id="conn-account" label={t('connectionsAccount')}>
        <select id="conn-account" value={accountId} onChange={(e) => { setAccountId((e.target as HTMLSelectElement).value); setCheck(null); }}>
          <option value="">{t('connectionsChoose')}</option>
          {accounts.map((a) => (
            <option key={a.id} value={a.id}>{a.alias || a.id}</option>
          ))}
        </select>
      </Field>
      <Field id="conn-agent" label={t('connectionsAgent')}>
        <select id="conn-agent" value={agentId} onChange={(e) => { setAgentId((e.target as HTMLSelectElement).value); setCheck(null); }}>
          <option value="">{t('connectionsChoose')}</option>
          {data.agents.map((a) => (
            <option key={a.id} value={a.id}>{a.name}</option>
          ))}
        </select>
      </Field>
      <Field id="conn-project" label={t('connectionsProject')}>
        <select id="conn-project" value={projectId} onChange={(e) => { setProjectId((e.target as HTMLSelectElement).value); setCheck(null); }}>
          <option value="">{t('connectionsChoose')}</option>
          {data.projects.map((p) => (
            <option key={p.id} value={p.id}>{p.name}</option>
          ))}
        </select>
      </Field>
      <Field id="conn-gh" label={t('connectionsGhPath')}>
        <input id="conn-gh" value={executable} onInput={(e) => setExecutable((e.target as HTMLInputElement).value)} />
      </Field>
      <Field id="conn-repository" label={t('connectionsRepository')}>
        <input
          id="conn-repository"
          list="conn-repositories"
          value={repository}
          onInput={(e) => { setRepository((e.target as HTMLInputElement).value); setCheck(null); }}
        />
        <datalist id="conn-repositories">
          {repositories.map((r) => (
            <option key={r} value={r} />
          ))}
        </datalist>
      </Field>
      <div class="settings-row">
        <button
          type="button"
          class="button"
          disabled={busy}
          onClick={() => run(async () => setRepositories((await connect('repositories', executable.trim() ? { executable: executable.trim() } : {})) as string[]))}
        >
          {t('connectionsLoadRepos')}
        </button>
        <button
          type="button"
          class="button"
          data-testid="connections-check"
          disabled={busy || !accountId || !agentId || !projectId || !repository}
          onClick={() => run(async () => setCheck((await connect('preview-connect', choice())) as ConnectionCheck))}
        >
          {t('connectionsCheck')}
        </button>
      </div>
      <ErrorLine text={error} />
      {check ? (
        <div class="detail" role="status" data-testid="connections-report">
          <p>
            {t('connectionsReport', {
              login: check.githubIdentity.login,
              repository: check.repository,
              id: String(check.repositoryId),
              visibility: check.private === true ? t('connectionsPrivate') : t('connectionsPublic'),
            })}
          </p>
          <p class="hint">{check.permissions}</p>
          <button
            type="button"
            class="button primary"
            disabled={busy}
            onClick={() =>
              run(async () => {
                await connect('connect', { ...choice(), digest: check.digest });
                setCheck(null);
                await refreshWorkspace();
              })
            }
          >
            {t('connectionsApprove')}
          </button>
        </div>
      ) : null}
      {connections.length === 0 ? (
        <p class="hint">{t('connectionsNone')}</p>
      ) : (
        <ul class="plain-list">
          {connections.map((c) => (
            <li key={c.id}>
              {t('connectionsStatus', {
                repository: String(c.repository ?? ''),
                agent: nameOf(data.agents, c.agentId),
                project: nameOf(data.projects, c.projectId),
                status: String(c.status ?? ''),
              })}{' '}
              {c.status !== 'disconnected' ? (
                <button type="button" class="button small" disabled={busy} onClick={() => run(() => actOn('disconnect', c.id))}>
                  {t('connectionsRevoke')}
                </button>
              ) : null}
              {c.status === 'connected' ? <ConnectionData connection={c} /> : null}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

// What a data record read, in the user's words.
function readLabel(record: DataRecord): string {
  const op = record.data?.operation;
  if (op === 'file') return t('connectionsReadFileAt', { path: String(record.data?.path ?? '') });
  return op === 'issues' ? t('connectionsReadIssues') : t('connectionsReadRepository');
}

// The read itself: repository facts, issues and file text shown as such;
// anything else as the JSON the backend kept.
function DataContent(props: { record: DataRecord }) {
  const raw = String(props.record.data?.content ?? '');
  let parsed: Record<string, unknown> | null = null;
  try {
    const value = JSON.parse(raw) as unknown;
    if (value && typeof value === 'object' && !Array.isArray(value)) parsed = value as Record<string, unknown>;
  } catch {
    parsed = null;
  }
  const op = props.record.data?.operation;
  if (parsed && op === 'issues' && Array.isArray(parsed.items)) {
    const items = parsed.items as { number?: unknown; title?: unknown }[];
    return items.length === 0 ? (
      <p>{t('connectionsNoIssues')}</p>
    ) : (
      <ul class="plain-list">
        {items.map((i) => (
          <li key={String(i.number)}>#{String(i.number ?? '')} {String(i.title ?? '')}</li>
        ))}
      </ul>
    );
  }
  if (parsed && op === 'file' && typeof parsed.content === 'string') {
    return (
      <>
        <span>{t('connectionsFileRevision', { path: String(parsed.path ?? ''), commit: String(parsed.commitSha ?? '') })}</span>
        <pre class="connection-file">{parsed.content}</pre>
      </>
    );
  }
  if (parsed && op === 'repository') {
    return (
      <ul class="plain-list">
        {Object.entries(parsed).map(([k, v]) => (
          <li key={k}>
            {k}: {v === null ? '—' : String(v)}
          </li>
        ))}
      </ul>
    );
  }
  return <pre class="connection-file">{raw}</pre>;
}

// One connection's data: preview a read, approve it as a snapshot, disable
// an approved one.
function ConnectionData(props: { connection: ConnectionRecord }) {
  const c = props.connection;
  const [operation, setOperation] = useState<Operation>('repository');
  const [path, setPath] = useState('');
  const [preview, setPreview] = useState<DataRecord | null>(null);
  const { busy, error, run } = useBusyRun();
  const snapshots = workspaceData.value.settings.filter(
    (r) => r.kind === 'connection-snapshot' && r.connectionId === c.id,
  ) as DataRecord[];
  const key = c.id.replace(/[^A-Za-z0-9_-]/g, '-');

  return (
    <div class="connection-data" data-testid="connection-data">
      <div class="settings-row">
        <Field id={`conn-read-${key}`} label={t('connectionsRead')}>
          <select
            id={`conn-read-${key}`}
            value={operation}
            onChange={(e) => { setOperation((e.target as HTMLSelectElement).value as Operation); setPreview(null); }}
          >
            <option value="repository">{t('connectionsReadRepository')}</option>
            <option value="issues">{t('connectionsReadIssues')}</option>
            <option value="file">{t('connectionsReadFile')}</option>
          </select>
        </Field>
        {operation === 'file' ? (
          <Field id={`conn-path-${key}`} label={t('connectionsFilePath')}>
            <input id={`conn-path-${key}`} value={path} onInput={(e) => { setPath((e.target as HTMLInputElement).value); setPreview(null); }} />
          </Field>
        ) : null}
        <button
          type="button"
          class="button small"
          disabled={busy || (operation === 'file' && !path.trim())}
          onClick={() =>
            run(async () => {
              setPreview(null);
              const payload = { confirmed: true, id: c.id, operation, ...(operation === 'file' ? { path: path.trim() } : {}) };
              setPreview((await connect('preview-data', payload)) as DataRecord);
            })
          }
        >
          {t('connectionsPreviewData')}
        </button>
      </div>
      <ErrorLine text={error} />
      {preview ? (
        <div class="detail-box" role="status" data-testid="connection-preview">
          <span class="detail-label">{readLabel(preview)} · {String(preview.data?.repository ?? c.repository ?? '')}</span>
          <DataContent record={preview} />
          {preview.data?.scope ? <span class="detail-label">{preview.data.scope}</span> : null}
          <span>{t('connectionsDigest', { digest: String(preview.digest ?? '') })}</span>
          <div class="settings-row">
            <button
              type="button"
              class="button primary small"
              disabled={busy}
              onClick={() =>
                run(async () => {
                  await connect('apply-data', { confirmed: true, previewId: preview.id, digest: preview.digest });
                  setPreview(null);
                  await refreshWorkspace();
                })
              }
            >
              {t('connectionsApproveData')}
            </button>
          </div>
        </div>
      ) : null}
      {snapshots.length > 0 ? (
        <ul class="plain-list" aria-label={t('connectionsSnapshots')}>
          {snapshots.map((s) => {
            const approved = s.enabled === true && s.revoked !== true;
            return (
              <li key={s.id} data-testid="connection-snapshot">
                <StatusDot tone={approved ? 'done' : 'idle'} /> {readLabel(s)}:{' '}
                <strong>{approved ? t('connectionsApproved') : t('connectionsNotApproved')}</strong>{' '}
                {approved ? (
                  <button type="button" class="button small" disabled={busy} onClick={() => run(() => actOn('disable-data', s.id))}>
                    {t('connectionsDisableData')}
                  </button>
                ) : null}
              </li>
            );
          })}
        </ul>
      ) : (
        <p class="hint">{t('connectionsNoSnapshot')}</p>
      )}
    </div>
  );
}
