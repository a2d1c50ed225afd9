import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { t } from '../locales';
import { useBusyRun } from '../lib/busy';
import { ErrorLine, Field } from '../components/bits';

export interface LocalTool {
  id: string;
  name: string;
  packageId: string;
  url: string;
  path: string | null;
  status: 'found' | 'not-found';
  version: string | null;
}

export interface ToolInventory {
  tools: LocalTool[];
  packageManager?: { available?: boolean; passwordPrompt?: boolean };
}

export interface InstallPlan {
  id: string;
  toolId: string;
  name: string;
  packageId: string;
  version: string;
  details: string;
  command: string[];
  manualCommand: string;
  passwordPrompt: boolean;
}

// Settings → Local tools: which of the programs agents often need are on
// this computer, and the reviewed install of a missing one from the system
// packages (one exact version, shown before anything runs).
export function LocalToolsSettings() {
  const [inventory, setInventory] = useState<ToolInventory | null>(null);
  const [plan, setPlan] = useState<InstallPlan | null>(null);
  const [agreed, setAgreed] = useState(false);
  const [outcome, setOutcome] = useState<string | null>(null);
  const { busy, error, run } = useBusyRun();

  const check = () =>
    run(async () => {
      setInventory(await invoke<ToolInventory>('local_tools_action', { action: 'inspect', payload: { confirmed: true } }));
    });
  const preview = (tool: LocalTool) =>
    run(async () => {
      setPlan(null);
      setAgreed(false);
      setOutcome(null);
      setPlan(await invoke<InstallPlan>('local_tools_action', { action: 'preview-install', payload: { toolId: tool.id, confirmed: true } }));
    });
  const install = (current: InstallPlan) =>
    run(async () => {
      const answer = await invoke<{ status: string; inventory: ToolInventory }>('local_tools_action', {
        action: 'install',
        payload: { toolId: current.toolId, planId: current.id, confirmed: agreed },
      });
      setOutcome(t('localToolsInstallDone', { status: answer.status }));
      setInventory(answer.inventory);
      setPlan(null);
    });

  return (
    <section class="settings-group" aria-labelledby="local-tools-title" data-testid="local-tools-settings" aria-busy={busy}>
      <h3 id="local-tools-title">{t('localTools')}</h3>
      <p class="hint">{t('localToolsHint')}</p>
      <div class="settings-row">
        <button type="button" class="button" disabled={busy} onClick={check} data-action="check-local-tools">
          {t('localToolsCheck')}
        </button>
      </div>
      {inventory ? (
        <ul class="plain-list" aria-label={t('localTools')}>
          {inventory.tools.map((tool) => (
            <li key={tool.id} class="settings-row" data-tool={tool.id}>
              <span>
                <strong>{tool.name}</strong>{' '}
                <span class="detail">
                  {tool.status === 'found'
                    ? [t('localToolsFound'), tool.version ?? '', tool.path ?? ''].filter(Boolean).join(' · ')
                    : t('localToolsMissing')}
                </span>
              </span>
              <span class="spacer" />
              {tool.status !== 'found' ? (
                <button type="button" class="button small" disabled={busy} onClick={() => preview(tool)} aria-label={t('localToolsInstallNamed', { name: tool.name })}>
                  {t('localToolsInstall')}
                </button>
              ) : null}
            </li>
          ))}
        </ul>
      ) : null}
      {inventory && inventory.packageManager?.available === false ? <p class="detail">{t('localToolsNoPackageManager')}</p> : null}
      {plan ? (
        <div class="form" role="group" aria-labelledby="local-tools-plan-title" data-testid="local-tools-plan">
          <h4 id="local-tools-plan-title">{t('localToolsPlanTitle', { name: plan.name, version: plan.version })}</h4>
          <details>
            <summary>{t('localToolsPlanDetails')}</summary>
            <pre class="plan-text">{plan.details}</pre>
          </details>
          {plan.passwordPrompt ? (
            <>
              <p class="detail">{t('localToolsPlanCommand')}</p>
              <pre class="plan-text">{plan.command.join(' ')}</pre>
              <Field id="local-tools-agree" label={t('localToolsPlanConfirm')}>
                <input id="local-tools-agree" type="checkbox" checked={agreed} onChange={(e) => setAgreed(e.currentTarget.checked)} />
              </Field>
              <div class="settings-row">
                <button type="button" class="button" onClick={() => setPlan(null)}>
                  {t('cancel')}
                </button>
                <button type="button" class="button primary" disabled={busy || !agreed} onClick={() => install(plan)} data-action="install-local-tool">
                  {t('localToolsInstallNow')}
                </button>
              </div>
            </>
          ) : (
            <>
              <p class="detail">{t('localToolsPlanManual')}</p>
              <pre class="plan-text" data-testid="local-tools-manual">{plan.manualCommand}</pre>
            </>
          )}
        </div>
      ) : null}
      {outcome ? <p class="detail" role="status">{outcome}</p> : null}
      <ErrorLine text={error} />
    </section>
  );
}

interface Skill {
  name: string;
  description: string;
}
interface Plugin {
  id: string;
  name: string;
  marketplace: string;
  version: string | null;
  description: string;
  enabled: boolean;
  connector: boolean;
  skills: Skill[];
}
export interface LocalCatalog {
  claude: { plugins: Plugin[]; skills: Skill[] };
  codex: { connectors: string[]; skills: Skill[] };
}

function SkillList(props: { title: string; skills: Skill[]; id: string }) {
  return (
    <div aria-labelledby={props.id}>
      <h4 id={props.id}>{props.title}</h4>
      {props.skills.length ? (
        <ul class="plain-list">
          {props.skills.map((skill, i) => (
            <li key={`${skill.name}-${i}`}>
              <strong>{skill.name}</strong> <span class="detail">{skill.description}</span>
            </li>
          ))}
        </ul>
      ) : (
        <p class="detail">{t('pluginsNone')}</p>
      )}
    </div>
  );
}

// Settings → Plugins and skills: what the user set up in their own Claude
// Code and Codex (read only), and installing a plugin of the official
// marketplace through the user's own Claude Code.
export function PluginsSettings() {
  const [catalog, setCatalog] = useState<LocalCatalog | null>(null);
  const [name, setName] = useState('');
  const [done, setDone] = useState<string | null>(null);
  const { busy, error, run } = useBusyRun();
  const load = () =>
    run(async () => {
      setCatalog(await invoke<LocalCatalog>('local_catalog'));
    });
  useEffect(() => {
    void load();
  }, []);
  const install = (e: Event) => {
    e.preventDefault();
    return run(async () => {
      setDone(null);
      await invoke('install_plugin', { name: name.trim() });
      setDone(t('pluginsInstalled'));
      const fresh = await invoke<LocalCatalog>('local_catalog');
      setCatalog(fresh);
    });
  };

  return (
    <section class="settings-group" aria-labelledby="plugins-title" data-testid="plugins-settings" aria-busy={busy}>
      <h3 id="plugins-title">{t('plugins')}</h3>
      <p class="hint">{t('pluginsHint')}</p>
      {catalog ? (
        <>
          <h4 id="plugins-claude">{t('pluginsClaude')}</h4>
          {catalog.claude.plugins.length ? (
            <ul class="plain-list" aria-labelledby="plugins-claude">
              {catalog.claude.plugins.map((plugin) => (
                <li key={plugin.id}>
                  <strong>{plugin.name}</strong>{' '}
                  <span class="detail">
                    {[plugin.version, plugin.marketplace, plugin.enabled ? t('pluginsEnabled') : t('pluginsDisabled'), plugin.connector ? t('pluginsConnector') : '', t('pluginsSkillCount', { count: String(plugin.skills.length) })]
                      .filter(Boolean)
                      .join(' · ')}
                  </span>
                  {plugin.description ? <p class="detail">{plugin.description}</p> : null}
                </li>
              ))}
            </ul>
          ) : (
            <p class="detail">{t('pluginsNone')}</p>
          )}
          <SkillList id="plugins-claude-skills" title={t('pluginsClaudeSkills')} skills={catalog.claude.skills} />
          <h4 id="plugins-codex">{t('pluginsCodexConnectors')}</h4>
          {catalog.codex.connectors.length ? (
            <ul class="plain-list" aria-labelledby="plugins-codex">
              {catalog.codex.connectors.map((c) => (
                <li key={c}>{c}</li>
              ))}
            </ul>
          ) : (
            <p class="detail">{t('pluginsNone')}</p>
          )}
          <SkillList id="plugins-codex-skills" title={t('pluginsCodexSkills')} skills={catalog.codex.skills} />
        </>
      ) : null}
      <form class="form" onSubmit={install} aria-label={t('pluginsInstall')}>
        <Field id="plugin-name" label={t('pluginsInstallName')} hint={t('pluginsInstallHint')}>
          <input id="plugin-name" value={name} maxLength={64} autocomplete="off" spellcheck={false} onInput={(e) => setName(e.currentTarget.value)} />
        </Field>
        <div class="settings-row">
          <button type="button" class="button" disabled={busy} onClick={load}>
            {t('pluginsReload')}
          </button>
          <span class="spacer" />
          <button type="submit" class="button primary" disabled={busy || !name.trim()} data-action="install-plugin">
            {t('pluginsInstall')}
          </button>
        </div>
      </form>
      {done ? <p class="detail" role="status">{done}</p> : null}
      <ErrorLine text={error} />
    </section>
  );
}
