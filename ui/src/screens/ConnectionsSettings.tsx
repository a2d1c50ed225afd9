import { useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { t } from '../locales';
import { refreshWorkspace, workspaceData } from '../lib/workspace';
import { useBusyRun } from '../lib/busy';
import { ErrorLine, Field } from '../components/bits';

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

const connect = (action: string, payload: Record<string, unknown>) =>
  invoke<unknown>('connection_action', { action, payload });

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
                <button
                  type="button"
                  class="button small"
                  disabled={busy}
                  onClick={() =>
                    run(async () => {
                      await connect('disconnect', { id: c.id });
                      await refreshWorkspace();
                    })
                  }
                >
                  {t('connectionsRevoke')}
                </button>
              ) : null}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
