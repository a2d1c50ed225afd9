import { AvatarPicker } from './AvatarPicker';
import { DraftProgress, draftStoppedMessage, useStoppableCommand } from '../components/JobProgress';
import { useEffect, useRef, useState } from 'preact/hooks';
import { focusSoon } from '../lib/focus';
import { requestLeave, setDirty, useFirstField, useLeaveGuard } from '../lib/leave';
import { Bot, MessageSquarePlus, Plus, Sparkles, Trash2 } from 'lucide-preact';
import { language, t, type TextKey } from '../locales';
import { invoke } from '../bridge';
import { has, isNotBuilt } from '../lib/capabilities';
import { newId } from '../lib/ids';
import { selectedAgent, startNewChat } from '../lib/nav';
import { deleteEntity, orderedAgents, saveEntity, workspaceData } from '../lib/workspace';
import type { Account, Agent } from '../lib/types';
import { modelsOf } from '../lib/models';
import { Avatar, EmptyState, ErrorLine, Field, SaveFooter } from '../components/bits';
import { DraftAccountSelect, draftAccounts, withDraftAccount } from '../components/DraftAccount';
import { Confirm } from '../components/Dialog';
import { AgentToolServers } from './ToolServersSettings';
import { ApprovedPrograms, programsOf, type ApprovedProgram } from '../components/ApprovedPrograms';
import { notify } from '../components/Toasts';
import { AgentSkills } from './AgentSkills';
import { AgentInstructions } from './AgentInstructions';
import { RolePackApply } from './RolePacks';
import { AgentBrowser } from './AgentBrowser';
import { PlaybookTopics } from './MediaMarketing';
import { AgentRunSettings, applyExtras, extrasErrors, extrasOf, type AgentExtras } from './AgentRunSettings';
import { modelFitsMethod } from './RoutingSettings';
import { at } from '../locales/agentSettings';
import { closeListWhenNarrow, ListToggle } from '../components/ListToggle';
import { messageOf } from '../lib/format';
import { AgentPublishChannels } from './Publishing';
import { aa } from '../locales/agentProfile';

export const permissions: { value: string; label: TextKey }[] = [
  { value: 'read-only', label: 'permReadOnly' },
  { value: 'ask', label: 'permAsk' },
  { value: 'work', label: 'permWork' },
  { value: 'full', label: 'permFull' },
];

const efforts = ['', 'low', 'medium', 'high', 'xhigh', 'max'];

// The programs that can change files; other accounts answer in chat only.
const workMethods = ['claude-code', 'codex', 'gemini-cli', 'acp'];

// The permission choices the account's program honours, each worded as that
// program behaves: Codex's Ask is its approve-for-me mode (an automatic
// reviewer, nobody asked) and Gemini CLI cannot ask through Velmar; an
// account without a program is told below that it only answers. A stored
// choice stays listed.
export function permissionChoices(method: string | undefined, current: string): { value: string; text: string }[] {
  return permissions
    .filter((p) => {
      if (p.value === current || !method) return true;
      return !(method === 'gemini-cli' && p.value === 'ask');
    })
    .map((p) => ({
      value: p.value,
      text: p.value === 'ask' && method === 'codex' ? at('permAskCodex') : p.value === 'ask' && method === 'gemini-cli' ? at('permAskGemini') : t(p.label),
    }));
}

// The engine's rules for an agent's model, checked before the save so the
// field itself says what is wrong: a key connection and Ollama answer only
// for a named model (Ollama only for one it reports), and a name never
// begins with a dash or holds control characters.
export function agentModelProblem(account: Account | undefined, model: string): 'modelNeeded' | 'modelUnsafe' | 'modelOtherProvider' | 'modelNotDiscovered' | null {
  const name = model.trim();
  if (!account) return null;
  if ((account.method === 'api' || account.method === 'ollama') && !name) return 'modelNeeded';
  if (name.startsWith('-') || /[\u0000-\u001f\u007f]/.test(model)) return 'modelUnsafe';
  if (!modelFitsMethod(account.method, model)) return 'modelOtherProvider';
  if (account.method === 'ollama' && !modelsOf(account).includes(name)) return 'modelNotDiscovered';
  return null;
}

export { modelsOf };

export function AgentColumn() {
  const agents = orderedAgents.value;
  return (
    <>
      <header class="column-head">
        <h2>{t('agents')}</h2>
        <button type="button" class="icon-button" aria-label={t('newAgent')} title={t('newAgent')} onClick={() => requestLeave(() => (selectedAgent.value = 'new'))} data-action="new-agent">
          <Plus size={18} aria-hidden="true" />
        </button>
      </header>
      {agents.length === 0 ? (
        <p class="column-empty">{t('noAgents')}</p>
      ) : (
        <ul class="simple-list" aria-label={t('agents')}>
          {agents.map((agent) => (
            <li key={agent.id}>
              <button
                type="button"
                class={`list-row ${selectedAgent.value === agent.id ? 'active' : ''}`}
                aria-current={selectedAgent.value === agent.id ? 'true' : undefined}
                onClick={() =>
                  requestLeave(() => {
                    selectedAgent.value = agent.id;
                    closeListWhenNarrow();
                  })
                }
              >
                <Avatar name={agent.name} avatar={agent.avatar} size={32} />
                <span class="chat-row-text">
                  <span class="chat-row-title">{agent.name}</span>
                  <span class="chat-row-meta">{agent.role || t('agentRolePlaceholder')}</span>
                </span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

interface AgentForm {
  name: string;
  role: string;
  personality: string;
  // The name or form of address its answers use; '' leaves it to the
  // instructions.
  addressAs: string;
  // The projects it works in, in stored order: the first one is where its
  // scheduled runs and workflow steps open their chats.
  projects: string[];
  accountId: string;
  model: string;
  effort: string;
  permission: string;
  autoApprove: boolean;
  personalSetup: boolean;
  // The marketing guides and media tools in its runs; left unset, the agent's
  // publishing channels decide.
  promotionKit: boolean;
  programs: ApprovedProgram[];
  // The channels the agent publishes to; the first e-mail one is its mailbox.
  publishChannels: string[];
  extras: AgentExtras;
  // A drawing of the avatar set, an own picture, or '' for the initial.
  avatar: string;
}

function projectIdsOf(agent: Agent | undefined): string[] {
  return Array.isArray(agent?.projects) ? (agent.projects as unknown[]).filter((p): p is string => typeof p === 'string') : [];
}

// The ticked projects in the order the editor lists them, so that the first
// one ticked is the first one stored; ids of projects that are gone stay at
// the end as they were.
export function tickedProjects(current: string[], listed: string[], id: string, on: boolean): string[] {
  const ticked = new Set(current.filter((p) => p !== id));
  if (on) ticked.add(id);
  return [...listed.filter((p) => ticked.has(p)), ...current.filter((p) => !listed.includes(p))];
}

function formOf(agent: Agent | undefined): AgentForm {
  return {
    name: agent?.name ?? '',
    role: typeof agent?.role === 'string' ? agent.role : '',
    personality: typeof agent?.personality === 'string' ? agent.personality : '',
    addressAs: typeof agent?.addressAs === 'string' ? agent.addressAs : '',
    projects: projectIdsOf(agent),
    accountId: typeof agent?.accountId === 'string' && agent.accountId !== 'auto' ? agent.accountId : '',
    model: typeof agent?.model === 'string' ? agent.model : '',
    effort: typeof agent?.effort === 'string' ? agent.effort : '',
    permission: typeof agent?.permission === 'string' ? agent.permission : 'read-only',
    autoApprove: agent?.autoApprove === true,
    // Runs use the user's own setup unless the agent was told not to.
    personalSetup: agent?.personalSetup !== false,
    promotionKit: agent?.promotionKit === true,
    programs: programsOf(agent),
    publishChannels: Array.isArray(agent?.publishChannels)
      ? (agent.publishChannels as unknown[]).filter((c): c is string => typeof c === 'string')
      : [],
    extras: extrasOf(agent),
    avatar: typeof agent?.avatar === 'string' ? agent.avatar : '',
  };
}

// The record to store: the stored agent with the form's fields over it.
export function agentRecord(id: string, stored: Agent | undefined, form: AgentForm): Agent {
  const record: Agent = { ...(stored ?? {}), id, name: form.name.trim(), permission: form.permission, autoApprove: form.permission !== 'full' && form.autoApprove, personalSetup: form.personalSetup };
  const optional: [keyof AgentForm, string][] = [
    ['role', form.role.trim()],
    ['personality', form.personality.trim()],
    ['addressAs', form.addressAs.trim()],
    ['accountId', form.accountId],
    ['model', form.model.trim()],
    ['effort', form.effort],
    ['avatar', form.avatar],
  ];
  for (const [key, value] of optional) {
    if (value) (record as Record<string, unknown>)[key] = value;
    else delete (record as Record<string, unknown>)[key];
  }
  // Runs read the names under `allowedCommands`; an earlier window's
  // `approvedPrograms` reached no run and goes once its names moved over.
  delete record.approvedPrograms;
  if (form.programs.length) record.allowedCommands = form.programs.map((p) => p.name);
  else delete record.allowedCommands;
  if (form.publishChannels.length) record.publishChannels = form.publishChannels;
  else delete record.publishChannels;
  // A list the user did not change stays as stored, hand-edited entries and all.
  if (JSON.stringify(form.projects) !== JSON.stringify(projectIdsOf(stored))) {
    if (form.projects.length) record.projects = form.projects;
    else delete record.projects;
  }
  if (form.promotionKit) record.promotionKit = true;
  else if (record.promotionKit === true) delete record.promotionKit;
  return applyExtras(record, form.extras, extrasOf(stored));
}

// The agent's mailbox among its channels: the chosen one first (runs take
// the first e-mail channel), no other mailbox, its other channels kept.
export function withMailbox(channels: string[], mailboxes: string[], chosen: string): string[] {
  const others = channels.filter((c) => !mailboxes.includes(c));
  return chosen ? [chosen, ...others] : others;
}

interface MailChannel {
  id: string;
  name: string;
  platform?: string;
}

// The mailbox the agent may read and save drafts in (the e-mail channels set
// up in Settings).
function AgentMailbox({ channels, onChange }: { channels: string[]; onChange: (channels: string[]) => void }) {
  const [mailboxes, setMailboxes] = useState<MailChannel[] | null>(null);
  useEffect(() => {
    invoke<MailChannel[]>('publish_action', { action: 'channels', payload: {} })
      .then((all) => setMailboxes(all.filter((c) => c.platform === 'email')))
      .catch((e) => setMailboxes(isNotBuilt(e) ? null : []));
  }, []);
  if (mailboxes === null) return null;
  const ids = mailboxes.map((m) => m.id);
  const current = channels.find((c) => ids.includes(c)) ?? '';
  return (
    <Field id="agent-mailbox" label={t('agentMailbox')} hint={mailboxes.length === 0 ? t('agentMailboxEmpty') : t('agentMailboxHint')}>
      <select id="agent-mailbox" aria-describedby="agent-mailbox-hint" value={current} disabled={mailboxes.length === 0} onChange={(e) => onChange(withMailbox(channels, ids, e.currentTarget.value))}>
        <option value="">{t('agentMailboxNone')}</option>
        {mailboxes.map((m) => (
          <option key={m.id} value={m.id}>
            {m.name || m.id}
          </option>
        ))}
      </select>
    </Field>
  );
}

interface AgentDraft {
  name: string;
  role: string;
  personality: string;
  permission: string;
}

// "Describe an agent": a few words, and a connected Claude Code or Codex
// account drafts the name, role, instructions and permission into the form.
function DescribeAgent({ onDraft }: { onDraft: (draft: AgentDraft) => void }) {
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const usable = draftAccounts();
  const [accountId, setAccountId] = useState('');
  // The program may take up to two minutes: the time shows and Stop ends it.
  const job = useStoppableCommand('draft', draftStoppedMessage);
  const busy = job.running;
  if (!usable.length) return null;
  const draft = async () => {
    setError(null);
    try {
      const drafted = await job.start<AgentDraft>(withDraftAccount({ kind: 'agent', input: text, language: language.value }, accountId));
      if (drafted) onDraft(drafted);
    } catch (e) {
      setError(messageOf(e));
    }
  };
  return (
    <section class="subsection describe-agent" aria-labelledby="describe-agent-title" data-section="describe-agent">
      <h3 id="describe-agent-title">{t('describeAgent')}</h3>
      <Field id="describe-agent-text" label={t('describeAgentLabel')} hint={t('describeAgentHint')}>
        <textarea id="describe-agent-text" rows={2} value={text} onInput={(e) => setText(e.currentTarget.value)} />
      </Field>
      <DraftAccountSelect id="describe-agent-account" label={t('describeAgentAccount')} accounts={usable} value={accountId} onChange={setAccountId} />
      <div class="form-actions">
        <button type="button" class="button small" disabled={busy || text.trim().length < 3} onClick={() => void draft()} data-action="describe-agent">
          <Sparkles size={14} aria-hidden="true" />
          {busy ? t('describeAgentWorking') : t('describeAgent')}
        </button>
      </div>
      <DraftProgress job={job} />
      <ErrorLine text={error} />
    </section>
  );
}

function AgentEditor({ id }: { id: string }) {
  const isNew = id === 'new';
  const stored = workspaceData.value.agents.find((a) => a.id === id);
  const [form, setForm] = useState<AgentForm>(formOf(stored));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [confirm, setConfirm] = useState(false);
  const accounts = workspaceData.value.accounts;
  const chosenAccount = accounts.find((a) => a.id === form.accountId);
  const models = modelsOf(chosenAccount);
  // A key connection answers only for a named model; an agent program's
  // account takes none of another vendor's models.
  const needsModel = chosenAccount?.method === 'api' || chosenAccount?.method === 'ollama';
  const modelProblem = agentModelProblem(chosenAccount, form.model);
  const set = <K extends keyof AgentForm>(key: K, value: AgentForm[K]) => setForm({ ...form, [key]: value });
  const formRef = useRef<HTMLFormElement>(null);
  useLeaveGuard(`agent:${id}`, JSON.stringify(form) !== JSON.stringify(formOf(stored)));
  useFirstField(formRef, isNew);
  const save = async (event: Event) => {
    event.preventDefault();
    if (!form.name.trim()) {
      setError(t('unsavedName'));
      return;
    }
    // The field with the fault says so itself.
    if (Object.keys(extrasErrors(form.extras)).length || modelProblem) return;
    setBusy(true);
    setError(null);
    const recordId = isNew ? newId() : id;
    try {
      await saveEntity('agents', agentRecord(recordId, stored, form));
      setDirty(`agent:${id}`, false);
      notify(t('saved'));
      selectedAgent.value = recordId;
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <section class="pane" aria-labelledby="agent-title">
      <header class="pane-head">
        <ListToggle />
        <Avatar name={form.name || '?'} avatar={form.avatar} animated size={28} />
        <div class="pane-title">
          <h1 id="agent-title">{isNew ? t('newAgent') : stored?.name ?? t('newAgent')}</h1>
        </div>
        <span class="spacer" />
        {!isNew ? (
          <>
            <button type="button" class="button small" onClick={() => startNewChat(id)}>
              <MessageSquarePlus size={16} aria-hidden="true" />
              {t('chatWithAgent')}
            </button>
            <button type="button" class="icon-button" aria-label={t('delete')} title={t('delete')} onClick={() => setConfirm(true)}>
              <Trash2 size={18} aria-hidden="true" />
            </button>
          </>
        ) : null}
      </header>
      <form ref={formRef} class="form sticky-actions" onSubmit={save} aria-labelledby="agent-title">
        <div class="form-scroll">
        {isNew && has('draft') ? (
          <DescribeAgent
            onDraft={(d) => setForm({ ...form, name: d.name, role: d.role, personality: d.personality, permission: d.permission })}
          />
        ) : null}
        <div class="form-grid">
          <Field id="agent-name" label={t('agentName')}>
            <input id="agent-name" value={form.name} maxLength={120} required onInput={(e) => set('name', e.currentTarget.value)} data-autofocus />
          </Field>
          <AvatarPicker value={form.avatar} name={form.name} onChange={(avatar) => setForm({ ...form, avatar })} />
          <Field id="agent-role" label={t('agentRole')}>
            <input id="agent-role" value={form.role} placeholder={t('agentRolePlaceholder')} onInput={(e) => set('role', e.currentTarget.value)} />
          </Field>
          <Field id="agent-personality" label={t('agentPersonality')}>
            <textarea id="agent-personality" rows={3} value={form.personality} placeholder={t('agentPersonalityPlaceholder')} onInput={(e) => set('personality', e.currentTarget.value)} />
          </Field>
          <Field id="agent-address" label={aa('addressAs')} hint={aa('addressAsHint')}>
            <input id="agent-address" value={form.addressAs} placeholder={aa('addressAsPlaceholder')} aria-describedby="agent-address-hint" onInput={(e) => set('addressAs', e.currentTarget.value)} />
          </Field>
          {workspaceData.value.projects.length ? (
            <fieldset class="field" data-part="agent-projects" aria-describedby="agent-projects-hint">
              <legend>{aa('projects')}</legend>
              <p class="hint" id="agent-projects-hint">{aa('projectsHint')}</p>
              {workspaceData.value.projects.map((p) => (
                <label class="check" key={p.id}>
                  <input
                    type="checkbox"
                    name="agent-projects"
                    value={p.id}
                    checked={form.projects.includes(p.id)}
                    onChange={(e) => set('projects', tickedProjects(form.projects, workspaceData.value.projects.map((q) => q.id), p.id, e.currentTarget.checked))}
                  />
                  <span>{p.name}</span>
                </label>
              ))}
            </fieldset>
          ) : null}
          <div class="field-row">
            <Field id="agent-account" label={t('agentAccount')}>
              <select id="agent-account" value={form.accountId} onChange={(e) => setForm({ ...form, accountId: e.currentTarget.value, model: '' })}>
                <option value="">{t('automatic')}</option>
                {accounts.map((a) => (
                  <option key={a.id} value={a.id}>
                    {a.alias}
                  </option>
                ))}
              </select>
            </Field>
            <Field id="agent-model" label={t('agentModel')} error={modelProblem ? at(modelProblem) : null}>
              {/* What the account reports is offered; any other name can be typed. */}
              <input
                id="agent-model"
                list="agent-model-list"
                value={form.model}
                placeholder={needsModel ? '' : t('accountDefault')}
                aria-invalid={modelProblem ? 'true' : undefined}
                aria-describedby={modelProblem ? 'agent-model-error' : undefined}
                onInput={(e) => set('model', e.currentTarget.value)}
              />
              <datalist id="agent-model-list">
                {models.map((m) => (
                  <option key={m} value={m} />
                ))}
              </datalist>
            </Field>
            <Field id="agent-effort" label={t('agentEffort')}>
              <select id="agent-effort" value={form.effort} onChange={(e) => set('effort', e.currentTarget.value)}>
                {efforts.map((value) => (
                  <option key={value} value={value}>
                    {value ? t(`effort_${value}` as TextKey) : t('effortDefault')}
                  </option>
                ))}
              </select>
            </Field>
          </div>
          <fieldset class="field">
            <legend>{t('agentPermission')}</legend>
            <div class="choice-list">
              {permissionChoices(chosenAccount?.method, form.permission).map((p) => (
                <label key={p.value} class={`choice ${form.permission === p.value ? 'checked' : ''}`}>
                  <input type="radio" name="permission" value={p.value} checked={form.permission === p.value} onChange={() => set('permission', p.value)} />
                  <span>{p.text}</span>
                </label>
              ))}
            </div>
            {chosenAccount && !workMethods.includes(chosenAccount.method) && form.permission !== 'read-only' ? <p class="hint">{at('permNeedsProgram')}</p> : null}
          </fieldset>
          {form.permission !== 'full' ? (
            <label class="check">
              <input type="checkbox" checked={form.autoApprove} onChange={(e) => set('autoApprove', e.currentTarget.checked)} />
              <span>{t('autoApprove')}</span>
            </label>
          ) : null}
          {form.permission !== 'read-only' ? (
            <label class="check">
              <input type="checkbox" checked={form.personalSetup} onChange={(e) => set('personalSetup', e.currentTarget.checked)} />
              <span>{t('agentPersonalSetup')}</span>
            </label>
          ) : null}
          <label class="check">
            <input type="checkbox" checked={form.promotionKit} onChange={(e) => set('promotionKit', e.currentTarget.checked)} data-testid="agent-marketing" />
            <span>{t('agentMarketing')}</span>
          </label>
          <ApprovedPrograms programs={form.programs} onChange={(programs) => set('programs', programs)} />
          <AgentMailbox channels={form.publishChannels} onChange={(channels) => set('publishChannels', channels)} />
          <AgentPublishChannels channels={form.publishChannels} onChange={(channels) => set('publishChannels', channels)} />
        </div>
        <AgentRunSettings agentId={id} accountId={form.accountId} permission={form.permission} extras={form.extras} onChange={(extras) => set('extras', extras)} />
        {!isNew && stored ? <AgentSkills agent={stored} /> : null}
        {!isNew && stored?.promotionKit === true ? <PlaybookTopics /> : null}
        {!isNew && stored ? <AgentInstructions agent={stored} /> : null}
        {!isNew && stored ? <RolePackApply agent={stored} /> : null}
        {!isNew && stored ? <AgentToolServers agentId={stored.id} permission={form.permission} /> : null}
        {!isNew && stored ? <AgentBrowser agentId={stored.id} /> : null}
        </div>
        <SaveFooter error={error} busy={busy} isNew={isNew} action="save-agent" />
      </form>
      {confirm ? (
        <Confirm
          title={t('delete')}
          text={t('deleteAgentConfirm', { name: stored?.name ?? '' })}
          confirm={t('delete')}
          onClose={() => setConfirm(false)}
          onConfirm={async () => {
            try {
              await deleteEntity('agents', id);
              setDirty(`agent:${id}`, false);
              selectedAgent.value = null;
              focusSoon(() => document.querySelector<HTMLElement>('[data-action=new-agent]'));
            } catch (e) {
              setError(messageOf(e));
            }
          }}
        />
      ) : null}
    </section>
  );
}

export function AgentPane() {
  const id = selectedAgent.value;
  if (id && (id === 'new' || workspaceData.value.agents.some((a) => a.id === id))) return <AgentEditor key={id} id={id} />;
  return (
    <section class="pane" aria-labelledby="agents-empty-title">
      <header class="pane-head bare">
        <ListToggle />
      </header>
      <EmptyState
        icon={<Bot size={28} />}
        title={t('agents')}
        titleId="agents-empty-title"
        text={workspaceData.value.agents.length ? t('selectAgent') : t('noAgentsForChat')}
        action={
          <button type="button" class="button primary" onClick={() => { selectedAgent.value = 'new'; closeListWhenNarrow(); }} data-action="first-new-agent">
            {t('newAgent')}
          </button>
        }
      />
    </section>
  );
}
