import { useEffect, useState } from 'preact/hooks';
import { ArrowDown, ArrowUp } from 'lucide-preact';
import { invoke } from '../bridge';
import { at, type AgentSettingTextKey } from '../locales/agentSettings';
import { Field } from '../components/bits';
import { workspaceData } from '../lib/workspace';
import type { Account, Agent } from '../lib/types';

// The agent's settings that shape its runs, beyond name, account and
// permission. Fields the window does not know stay in the record untouched.
export interface AgentExtras {
  isolated: boolean;
  testCommand: string;
  advisorId: string;
  fallbackAccounts: string[];
  historyAccess: string;
  juniors: string[];
  tools: Record<ToolSwitch, boolean>;
  alwaysAllow: string;
  plugins: string[];
}

export const toolSwitches = ['web', 'shell', 'edit', 'browser', 'delegate'] as const;
type ToolSwitch = (typeof toolSwitches)[number];
const toolKeys: Record<ToolSwitch, AgentSettingTextKey> = { web: 'toolWeb', shell: 'toolShell', edit: 'toolEdit', browser: 'toolBrowser', delegate: 'toolDelegate' };

const texts = (value: unknown): string[] => (Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : []);

export function extrasOf(agent: Agent | undefined): AgentExtras {
  const tools = agent?.tools && typeof agent.tools === 'object' ? (agent.tools as Record<string, unknown>) : {};
  const history = agent?.historyAccess;
  return {
    isolated: agent?.isolated === true,
    testCommand: typeof agent?.testCommand === 'string' ? agent.testCommand : '',
    advisorId: typeof agent?.advisorId === 'string' ? agent.advisorId : '',
    fallbackAccounts: texts(agent?.fallbackAccounts),
    historyAccess: history === 'all' || history === 'off' ? history : 'project',
    juniors: texts(agent?.juniors),
    tools: Object.fromEntries(toolSwitches.map((k) => [k, tools[k] !== false])) as Record<ToolSwitch, boolean>,
    alwaysAllow: texts(agent?.alwaysAllow).join('\n'),
    plugins: texts(agent?.plugins),
  };
}

function lines(text: string): string[] {
  return text
    .split('\n')
    .map((l) => l.trim())
    .filter(Boolean);
}

// The stored record with the settings over it: a setting left at its default
// is removed, so an agent saved untouched keeps the shape it had.
export function applyExtras(record: Agent, extras: AgentExtras, before: AgentExtras): Agent {
  const out: Record<string, unknown> = { ...record };
  const put = (key: string, value: unknown, empty: boolean) => {
    if (empty) delete out[key];
    else out[key] = value;
  };
  const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);
  if (!same(extras.isolated, before.isolated)) put('isolated', true, !extras.isolated);
  if (!same(extras.testCommand, before.testCommand)) put('testCommand', extras.testCommand.trim(), !extras.testCommand.trim());
  if (!same(extras.advisorId, before.advisorId)) put('advisorId', extras.advisorId, !extras.advisorId);
  if (!same(extras.fallbackAccounts, before.fallbackAccounts)) put('fallbackAccounts', extras.fallbackAccounts, !extras.fallbackAccounts.length);
  if (!same(extras.historyAccess, before.historyAccess)) put('historyAccess', extras.historyAccess, false);
  if (!same(extras.juniors, before.juniors)) put('juniors', extras.juniors, !extras.juniors.length);
  if (!same(extras.tools, before.tools)) {
    const stored = record.tools && typeof record.tools === 'object' ? (record.tools as Record<string, unknown>) : {};
    const next: Record<string, unknown> = { ...stored };
    // Only the switches the user moved change; the rest stay as stored.
    for (const key of toolSwitches) {
      if (extras.tools[key] === before.tools[key]) continue;
      if (extras.tools[key]) delete next[key];
      else next[key] = false;
    }
    put('tools', next, !Object.keys(next).length);
  }
  if (!same(lines(extras.alwaysAllow), lines(before.alwaysAllow))) put('alwaysAllow', lines(extras.alwaysAllow), !lines(extras.alwaysAllow).length);
  if (!same(extras.plugins, before.plugins)) put('plugins', extras.plugins, !extras.plugins.length);
  return out as Agent;
}

const toolName = /^[A-Za-z0-9_]+(-[A-Za-z0-9_]+)*$/;

// The engine's own rules, checked as the user types so the form says which
// field is wrong before it is sent.
export function extrasErrors(extras: AgentExtras, accountIds: string[] = workspaceData.value.accounts.map((a) => a.id)): Partial<Record<keyof AgentExtras, AgentSettingTextKey>> {
  const errors: Partial<Record<keyof AgentExtras, AgentSettingTextKey>> = {};
  if (extras.testCommand.length > 300 || /[\r\n]/.test(extras.testCommand)) errors.testCommand = 'testCommandError';
  if (extras.fallbackAccounts.length > 4) errors.fallbackAccounts = 'fallbackTooMany';
  else if (extras.fallbackAccounts.some((id) => !accountIds.includes(id))) errors.fallbackAccounts = 'fallbackMissing';
  if (extras.juniors.length > 3) errors.juniors = 'juniorsTooMany';
  if (lines(extras.alwaysAllow).some((name) => !toolName.test(name))) errors.alwaysAllow = 'alwaysAllowError';
  return errors;
}

// What keeps an account from standing in, as the engine's chooser decides:
// a project-read account never does; a key or local server takes over chats
// only, and never a team step.
function standInNote(account: Account | undefined): AgentSettingTextKey | null {
  if (!account) return 'fallbackGone';
  if (account.execution === 'project-read') return 'fallbackProjectRead';
  if (account.method === 'api' || account.method === 'ollama') return 'fallbackChatsOnly';
  return null;
}

export function moved(list: string[], index: number, by: -1 | 1): string[] {
  const to = index + by;
  if (to < 0 || to >= list.length) return list;
  const out = [...list];
  [out[index], out[to]] = [out[to], out[index]];
  return out;
}

// The chosen accounts first, in the order they are tried, then the others.
// An entry the record names that is this agent's own account or no longer
// exists stays shown, so it can be taken out.
function FallbackAccounts(props: { ownAccountId: string; chosen: string[]; error: string | null; onChange: (ids: string[]) => void }) {
  const { chosen } = props;
  const all = workspaceData.value.accounts;
  const others = all.filter((a) => a.id !== props.ownAccountId && !chosen.includes(a.id));
  if (!chosen.length && !others.length) return null;
  const row = (id: string, account: Account | undefined, index: number | null) => {
    const name = account ? account.alias || account.id : id;
    const note = id === props.ownAccountId ? 'fallbackOwn' : standInNote(account);
    const on = index !== null;
    const noteId = `fallback-note-${id}`;
    return (
      <li key={id} class="fallback-row" data-account={id}>
        {on ? (
          <span class="fallback-place" aria-hidden="true">
            {index + 1}.
          </span>
        ) : null}
        <span class="fallback-choice">
          <label class="check">
            <input type="checkbox" name="fallbackAccounts" value={id} checked={on} aria-describedby={note ? noteId : undefined} onChange={(e) => props.onChange(toggled(chosen, id, e.currentTarget.checked))} />
            <span>{name}</span>
          </label>
          {note ? (
            <small class="hint" id={noteId}>
              {at(note)}
            </small>
          ) : null}
        </span>
        {on ? (
          <span class="row-actions">
            <button type="button" class="icon-button small" aria-label={at('fallbackEarlier', { name })} title={at('fallbackEarlier', { name })} disabled={index === 0} onClick={() => props.onChange(moved(chosen, index, -1))}>
              <ArrowUp size={14} aria-hidden="true" />
            </button>
            <button type="button" class="icon-button small" aria-label={at('fallbackLater', { name })} title={at('fallbackLater', { name })} disabled={index === chosen.length - 1} onClick={() => props.onChange(moved(chosen, index, 1))}>
              <ArrowDown size={14} aria-hidden="true" />
            </button>
          </span>
        ) : null}
      </li>
    );
  };
  return (
    <fieldset class="field" data-part="fallback-accounts">
      <legend>{at('fallback')}</legend>
      <p class="hint">
        {at('fallbackHint')} {at('fallbackTeamHint')}
      </p>
      {chosen.length ? <ol class="plain-list" aria-label={at('fallbackChosen')}>{chosen.map((id, index) => row(id, all.find((a) => a.id === id), index))}</ol> : null}
      {others.length ? <ul class="plain-list">{others.map((a) => row(a.id, a, null))}</ul> : null}
      {props.error ? <p class="error-line field-error" role="alert">{props.error}</p> : null}
    </fieldset>
  );
}

function toggled(list: string[], value: string, on: boolean): string[] {
  const rest = list.filter((v) => v !== value);
  return on ? [...rest, value] : rest;
}

let pluginNames: Promise<string[]> | null = null;

export function AgentRunSettings(props: { agentId: string; accountId: string; permission: string; extras: AgentExtras; onChange: (extras: AgentExtras) => void }) {
  const { extras } = props;
  const set = <K extends keyof AgentExtras>(key: K, value: AgentExtras[K]) => props.onChange({ ...extras, [key]: value });
  const errors = extrasErrors(extras);
  const others = workspaceData.value.agents.filter((a) => a.id !== props.agentId);
  const [plugins, setPlugins] = useState<string[]>([]);
  useEffect(() => {
    pluginNames ??= invoke<unknown>('personal_plugins', {})
      .then((names) => texts(names))
      .catch(() => []);
    let live = true;
    void pluginNames.then((names) => live && setPlugins(names));
    return () => {
      live = false;
    };
  }, []);
  const error = (key: keyof AgentExtras) => (errors[key] ? at(errors[key]!) : null);
  const works = props.permission !== 'read-only';
  // Plugins the record names that this computer no longer has stay listed, so saving keeps them.
  const pluginChoices = [...new Set([...plugins, ...extras.plugins])];
  return (
    <section class="subsection agent-run-settings" aria-labelledby="agent-run-settings-title" data-section="agent-run-settings">
      <h3 id="agent-run-settings-title">{at('section')}</h3>
      {works ? (
        <>
          <label class="check">
            <input type="checkbox" name="isolated" checked={extras.isolated} onChange={(e) => set('isolated', e.currentTarget.checked)} />
            <span>
              {at('isolated')}
              <small class="hint">{at('isolatedHint')}</small>
            </span>
          </label>
          <Field id="agent-test-command" label={at('testCommand')} hint={at('testCommandHint')} error={error('testCommand')}>
            <input
              id="agent-test-command"
              name="testCommand"
              value={extras.testCommand}
              aria-describedby="agent-test-command-hint"
              aria-invalid={errors.testCommand ? 'true' : undefined}
              onInput={(e) => set('testCommand', e.currentTarget.value)}
            />
          </Field>
        </>
      ) : null}
      <Field id="agent-advisor" label={at('advisor')} hint={at('advisorHint')}>
        <select id="agent-advisor" name="advisorId" value={extras.advisorId} aria-describedby="agent-advisor-hint" onChange={(e) => set('advisorId', e.currentTarget.value)}>
          <option value="">{at('advisorNone')}</option>
          {others.map((a) => (
            <option key={a.id} value={a.id}>
              {a.name}
            </option>
          ))}
          {extras.advisorId && !others.some((a) => a.id === extras.advisorId) ? <option value={extras.advisorId}>{extras.advisorId}</option> : null}
        </select>
      </Field>
      <FallbackAccounts ownAccountId={props.accountId} chosen={extras.fallbackAccounts} error={error('fallbackAccounts')} onChange={(ids) => set('fallbackAccounts', ids)} />
      <Field id="agent-history" label={at('history')}>
        <select id="agent-history" name="historyAccess" value={extras.historyAccess} onChange={(e) => set('historyAccess', e.currentTarget.value)}>
          <option value="project">{at('historyProject')}</option>
          <option value="all">{at('historyAll')}</option>
          <option value="off">{at('historyOff')}</option>
        </select>
      </Field>
      {others.length ? (
        <fieldset class="field" data-part="juniors">
          <legend>{at('juniors')}</legend>
          <p class="hint">{at('juniorsHint')}</p>
          {others.map((a) => (
            <label class="check" key={a.id}>
              <input type="checkbox" name="juniors" value={a.id} checked={extras.juniors.includes(a.id)} onChange={(e) => set('juniors', toggled(extras.juniors, a.id, e.currentTarget.checked))} />
              <span>{a.name}</span>
            </label>
          ))}
          {error('juniors') ? <p class="error-line field-error" role="alert">{error('juniors')}</p> : null}
        </fieldset>
      ) : null}
      <fieldset class="field" data-part="tool-switches">
        <legend>{at('tools')}</legend>
        <p class="hint">{at('toolsHint')}</p>
        {toolSwitches.map((key) => (
          <label class="check" key={key}>
            <input type="checkbox" name={`tool-${key}`} checked={extras.tools[key]} onChange={(e) => set('tools', { ...extras.tools, [key]: e.currentTarget.checked })} />
            <span>{at(toolKeys[key])}</span>
          </label>
        ))}
      </fieldset>
      <Field id="agent-always-allow" label={at('alwaysAllow')} hint={at('alwaysAllowHint')} error={error('alwaysAllow')}>
        <textarea
          id="agent-always-allow"
          name="alwaysAllow"
          rows={3}
          value={extras.alwaysAllow}
          aria-describedby="agent-always-allow-hint"
          aria-invalid={errors.alwaysAllow ? 'true' : undefined}
          onInput={(e) => set('alwaysAllow', e.currentTarget.value)}
        />
      </Field>
      <fieldset class="field" data-part="agent-plugins">
        <legend>{at('plugins')}</legend>
        <p class="hint">{at('pluginsHint')}</p>
        {pluginChoices.length ? (
          pluginChoices.map((name) => (
            <label class="check" key={name}>
              <input type="checkbox" name="plugins" value={name} checked={extras.plugins.includes(name)} onChange={(e) => set('plugins', toggled(extras.plugins, name, e.currentTarget.checked))} />
              <span>{name}</span>
            </label>
          ))
        ) : (
          <p class="secondary">{at('pluginsNone')}</p>
        )}
      </fieldset>
    </section>
  );
}
