import { useState } from 'preact/hooks';
import { useLeaveGuard } from '../lib/leave';
import { t } from '../locales';
import { useBusyRun } from '../lib/busy';
import { call, refreshWorkspace, workspaceData } from '../lib/workspace';
import { ErrorLine, Field } from '../components/bits';
import { StoppableJob, useStoppableCommand } from '../components/JobProgress';
import { jt } from '../locales/jobs';

// The engine's words for a test the user stopped.
const testStoppedMessage = 'The test was stopped';

// One of the user's own tool servers, as the "mcp-servers" record keeps it.
export interface UserToolServer {
  name: string;
  command: string;
  args?: string[];
  env?: Record<string, string>;
  enabled: boolean;
  agents: 'all' | string[];
}

interface EnvRow {
  name: string;
  value: string;
}

interface Form {
  name: string;
  command: string;
  args: string;
  env: EnvRow[];
  enabled: boolean;
  allAgents: boolean;
  agents: string[];
}

interface TestAnswer {
  server: { name?: string; version?: string } | null;
  tools: { name: string; description: string }[];
}

export const TOOL_SERVERS_RECORD = 'mcp-servers';

// The stored list; anything but an array of objects counts as none.
export function storedToolServers(settings: Record<string, unknown>[]): UserToolServer[] {
  const record = settings.find((s) => s.id === TOOL_SERVERS_RECORD);
  const list = record && Array.isArray(record.servers) ? record.servers : [];
  return list.filter((s): s is UserToolServer => !!s && typeof s === 'object');
}

// Whether a run of the agent gets the server (the backend applies the same
// rule, and its own checks of the definition, when the run starts).
export function serverIsForAgent(server: UserToolServer, agentId: string): boolean {
  if (server.enabled !== true) return false;
  return server.agents === 'all' || (Array.isArray(server.agents) && server.agents.includes(agentId));
}

const emptyForm = (): Form => ({ name: '', command: '', args: '', env: [], enabled: true, allAgents: true, agents: [] });

function formOf(server: UserToolServer): Form {
  return {
    name: server.name ?? '',
    command: server.command ?? '',
    args: Array.isArray(server.args) ? server.args.join('\n') : '',
    env: Object.entries(server.env ?? {}).map(([name, value]) => ({ name, value: String(value) })),
    enabled: server.enabled === true,
    allAgents: server.agents === 'all',
    agents: Array.isArray(server.agents) ? server.agents : [],
  };
}

function serverOf(form: Form): UserToolServer {
  const server: UserToolServer = {
    name: form.name.trim(),
    command: form.command.trim(),
    args: form.args.split('\n').map((a) => a.trim()).filter((a) => a !== ''),
    enabled: form.enabled,
    agents: form.allAgents ? 'all' : form.agents,
  };
  const env = form.env.filter((row) => row.name.trim() !== '');
  if (env.length) server.env = Object.fromEntries(env.map((row) => [row.name.trim(), row.value]));
  return server;
}

// Settings → Tool servers: the user's own servers (programs that speak the
// Model Context Protocol), which agents get them, and a test that starts one
// and lists its tools.
export function ToolServersSettings() {
  const servers = storedToolServers(workspaceData.value.settings);
  const agents = workspaceData.value.agents;
  const [editing, setEditing] = useState<number | 'new' | null>(null);
  const [form, setForm] = useState<Form>(emptyForm);
  const [answer, setAnswer] = useState<TestAnswer | null>(null);
  const { busy, error, run } = useBusyRun();
  const stored = editing === 'new' ? emptyForm() : typeof editing === 'number' && servers[editing] ? formOf(servers[editing]) : null;
  useLeaveGuard('tool-server', stored !== null && JSON.stringify(form) !== JSON.stringify(stored));

  const open = (index: number | 'new') => {
    setEditing(index);
    setForm(index === 'new' ? emptyForm() : formOf(servers[index]));
    setAnswer(null);
  };
  const store = (list: UserToolServer[]) =>
    run(async () => {
      await call('save', { kind: 'settings', value: { id: TOOL_SERVERS_RECORD, servers: list } });
      await refreshWorkspace();
      setEditing(null);
    });
  const save = (e: Event) => {
    e.preventDefault();
    const next = [...servers];
    if (editing === 'new') next.push(serverOf(form));
    else if (typeof editing === 'number') next[editing] = serverOf(form);
    return store(next);
  };
  // A program that is no server keeps the test waiting up to a minute: it
  // shows its time and can be stopped, which ends the program.
  const testJob = useStoppableCommand('mcp_test', testStoppedMessage);
  const test = () =>
    run(async () => {
      setAnswer(null);
      setAnswer(await testJob.start<TestAnswer>({ server: serverOf(form) }, true));
    });
  const setRow = (i: number, row: Partial<EnvRow>) => setForm({ ...form, env: form.env.map((r, j) => (j === i ? { ...r, ...row } : r)) });

  return (
    <section class="settings-group" aria-labelledby="tool-servers-title" data-testid="tool-servers-settings" aria-busy={busy}>
      <h3 id="tool-servers-title">{t('toolServers')}</h3>
      <p class="hint">{t('toolServersHint')}</p>
      {servers.length ? (
        <ul class="plain-list" aria-label={t('toolServers')}>
          {servers.map((server, i) => (
            <li key={`${server.name}-${i}`} class="settings-row">
              <span>
                <strong>{server.name || server.command}</strong>{' '}
                <span class="detail">
                  {server.enabled === true ? (server.agents === 'all' ? t('toolServerAllAgents') : t('toolServerSomeAgents', { count: String(Array.isArray(server.agents) ? server.agents.length : 0) })) : t('toolServerOff')}
                </span>
              </span>
              <span class="spacer" />
              <button type="button" class="button small" onClick={() => open(i)} aria-label={t('toolServerEditNamed', { name: server.name || server.command })}>
                {t('toolServerEdit')}
              </button>
              <button type="button" class="button small" disabled={busy} onClick={() => store(servers.filter((_, j) => j !== i))} aria-label={t('toolServerRemoveNamed', { name: server.name || server.command })}>
                {t('toolServerRemove')}
              </button>
            </li>
          ))}
        </ul>
      ) : (
        <p class="detail">{t('toolServersNone')}</p>
      )}
      {editing === null ? (
        <div class="settings-row">
          <button type="button" class="button" onClick={() => open('new')} data-action="add-tool-server">
            {t('toolServerAdd')}
          </button>
        </div>
      ) : (
        <form class="form" onSubmit={save} aria-label={t('toolServerForm')}>
          <Field id="tool-server-name" label={t('toolServerName')}>
            <input id="tool-server-name" value={form.name} maxLength={120} onInput={(e) => setForm({ ...form, name: e.currentTarget.value })} />
          </Field>
          <Field id="tool-server-command" label={t('toolServerCommand')} hint={t('toolServerCommandHint')}>
            <input id="tool-server-command" value={form.command} maxLength={399} required autocomplete="off" spellcheck={false} onInput={(e) => setForm({ ...form, command: e.currentTarget.value })} />
          </Field>
          <Field id="tool-server-args" label={t('toolServerArgs')} hint={t('toolServerArgsHint')}>
            <textarea id="tool-server-args" rows={3} value={form.args} spellcheck={false} onInput={(e) => setForm({ ...form, args: e.currentTarget.value })} />
          </Field>
          <fieldset class="field">
            <legend>{t('toolServerEnv')}</legend>
            {form.env.map((row, i) => (
              <div class="field-row" key={i}>
                <input aria-label={t('toolServerEnvName')} value={row.name} spellcheck={false} autocomplete="off" onInput={(e) => setRow(i, { name: e.currentTarget.value })} />
                <input aria-label={t('toolServerEnvValue')} type="password" value={row.value} autocomplete="off" onInput={(e) => setRow(i, { value: e.currentTarget.value })} />
                <button type="button" class="button small" onClick={() => setForm({ ...form, env: form.env.filter((_, j) => j !== i) })}>
                  {t('toolServerRemove')}
                </button>
              </div>
            ))}
            <button type="button" class="button small" onClick={() => setForm({ ...form, env: [...form.env, { name: '', value: '' }] })}>
              {t('toolServerEnvAdd')}
            </button>
          </fieldset>
          <label class="check">
            <input type="checkbox" checked={form.enabled} onChange={(e) => setForm({ ...form, enabled: e.currentTarget.checked })} />
            <span>{t('toolServerEnabled')}</span>
          </label>
          <fieldset class="field">
            <legend>{t('toolServerAgents')}</legend>
            <label class="check">
              <input type="checkbox" checked={form.allAgents} onChange={(e) => setForm({ ...form, allAgents: e.currentTarget.checked })} />
              <span>{t('toolServerAllAgents')}</span>
            </label>
            {!form.allAgents
              ? agents.map((agent) => (
                  <label class="check" key={agent.id}>
                    <input
                      type="checkbox"
                      checked={form.agents.includes(agent.id)}
                      onChange={(e) =>
                        setForm({ ...form, agents: e.currentTarget.checked ? [...form.agents, agent.id] : form.agents.filter((a) => a !== agent.id) })
                      }
                    />
                    <span>{agent.name}</span>
                  </label>
                ))
              : null}
          </fieldset>
          <ErrorLine text={error} />
          <StoppableJob job={testJob} running={(seconds) => jt('testRunning', { seconds })} stopped={jt('testStopped')} testId="tool-server-test-stopped" />
          {answer ? (
            <div role="status" data-testid="tool-server-test-answer">
              <p class="detail">{t('toolServerTestOk', { name: answer.server?.name ?? form.name, count: String(answer.tools.length) })}</p>
              <ul class="plain-list">
                {answer.tools.map((tool) => (
                  <li key={tool.name}>
                    <code>{tool.name}</code> {tool.description}
                  </li>
                ))}
              </ul>
            </div>
          ) : null}
          <div class="settings-row">
            <button type="button" class="button" disabled={busy || !form.command.trim()} onClick={test} data-action="test-tool-server">
              {t('toolServerTest')}
            </button>
            <span class="spacer" />
            <button type="button" class="button" onClick={() => setEditing(null)}>
              {t('cancel')}
            </button>
            <button type="submit" class="button primary" disabled={busy} data-action="save-tool-server">
              {t('save')}
            </button>
          </div>
        </form>
      )}
    </section>
  );
}

// An agent's page: the tool servers its runs get.
export function AgentToolServers(props: { agentId: string; permission: string }) {
  const own = storedToolServers(workspaceData.value.settings).filter((s) => serverIsForAgent(s, props.agentId));
  const velmar = [t('toolServerVelmarHistory'), t('toolServerVelmarFiles'), t('toolServerVelmarProjects')];
  if (props.permission !== 'read-only') velmar.push(t('toolServerVelmarFolder'));
  if (props.permission === 'ask') velmar.push(t('toolServerVelmarApprovals'));
  return (
    <section class="field" aria-labelledby="agent-tool-servers-title" data-testid="agent-tool-servers">
      <h3 id="agent-tool-servers-title">{t('agentToolServers')}</h3>
      <p class="detail">{t('agentToolServersVelmar', { list: velmar.join(', ') })}</p>
      {own.length ? (
        <ul class="plain-list">
          {own.map((server, i) => (
            <li key={`${server.name}-${i}`}>{server.name || server.command}</li>
          ))}
        </ul>
      ) : null}
      <p class="detail">{props.permission === 'read-only' && own.length ? t('agentToolServersWorkOnly') : own.length ? '' : t('agentToolServersNoneOwn')}</p>
    </section>
  );
}
