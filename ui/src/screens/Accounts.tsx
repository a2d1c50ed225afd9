import { useEffect, useState } from 'preact/hooks';
import { engineText } from '../locales/engineTexts';
import { JobProgress, StoppableJob, useStoppableCommand } from '../components/JobProgress';
import { jt } from '../locales/jobs';
import { ExternalLink, KeyRound, LogIn, Plus, RefreshCw, SquareTerminal, Trash2, X } from 'lucide-preact';
import { invoke } from '../bridge';
import { t, type TextKey } from '../locales';
import { has } from '../lib/capabilities';
import { accountIdFor } from '../lib/ids';
import { addAccountOpen, selectedAccount } from '../lib/nav';
import { focusSoon } from '../lib/focus';
import { requestLeave, setDirty, useLeaveGuard } from '../lib/leave';
import { formatCount, tokenTotal } from '../lib/progress';
import { call, deleteEntity, refreshWorkspace, saveEntity, workspaceData } from '../lib/workspace';
import type { Account, Task } from '../lib/types';
import { EmptyState, ErrorLine, Field, StatusDot, type Tone } from '../components/bits';
import { Confirm, Dialog } from '../components/Dialog';
import { notify } from '../components/Toasts';
import { closeListWhenNarrow, ListToggle } from '../components/ListToggle';
import { modelsOf } from '../lib/models';
import { AcpAccountFields, acpAgentName, acpChoiceOf, acpRecordFields, emptyAcpChoice, type AcpAccountChoice } from './AcpAccountFields';
import { LimitList, UsageChart, type LimitEntry } from './AccountUsage';
import { messageOf } from '../lib/format';

// The model services an API key reaches (service names are not translated).
export const apiServices: { id: string; name: string }[] = [
  { id: 'openai-api', name: 'OpenAI' },
  { id: 'anthropic-api', name: 'Anthropic' },
  { id: 'gemini', name: 'Google Gemini' },
  { id: 'xai', name: 'xAI' },
  { id: 'deepseek', name: 'DeepSeek' },
  { id: 'mistral', name: 'Mistral AI' },
  { id: 'openrouter', name: 'OpenRouter' },
  { id: 'perplexity', name: 'Perplexity' },
  { id: 'groq', name: 'Groq' },
  { id: 'moonshot', name: 'Moonshot AI' },
  { id: 'zai', name: 'Z.ai' },
  { id: 'qwen', name: 'Alibaba Cloud Model Studio' },
  { id: 'together', name: 'Together AI' },
  { id: 'fireworks', name: 'Fireworks AI' },
  { id: 'deepinfra', name: 'DeepInfra' },
  { id: 'cerebras', name: 'Cerebras' },
  { id: 'ollama-cloud', name: 'Ollama Cloud' },
  { id: 'minimax', name: 'MiniMax' },
  { id: 'vercel', name: 'Vercel AI Gateway' },
];

// All choices of the form: the named services, then the two whose address the user gives.
export function serviceChoices(): { id: string; name: string }[] {
  return [...apiServices, { id: 'ollama', name: t('serviceOllama') }, { id: 'local', name: t('serviceLocal') }, { id: 'custom', name: t('serviceCustom') }];
}

// The user's own agent programs an account can drive: the method and the
// provider the record carries (program names are not translated).
export const agentPrograms: { method: string; provider: string; name: string }[] = [
  { method: 'codex', provider: 'openai', name: 'Codex' },
  { method: 'claude-code', provider: 'anthropic', name: 'Claude Code' },
  { method: 'gemini-cli', provider: 'google', name: 'Gemini CLI' },
];

// The services whose exported chats an account can hold (names as the
// services call themselves, not translated).
export const historyImports: { provider: string; name: string }[] = [
  { provider: 'openai', name: 'ChatGPT' },
  { provider: 'anthropic', name: 'Claude' },
  { provider: 'gemini', name: 'Gemini' },
];
const importChoice = 'import:';

export function agentProgramOf(account: Account) {
  return agentPrograms.find((p) => p.method === account.method);
}

export function serviceName(account: Account): string {
  if (account.method === 'acp') return acpAgentName(account);
  const program = agentProgramOf(account);
  if (program) return program.name;
  return serviceChoices().find((s) => s.id === account.provider)?.name ?? account.provider ?? account.method;
}

export function statusOf(account: Account): { tone: Tone; text: string } {
  const map: Record<string, [Tone, TextKey]> = {
    connected: ['done', 'statusConnected'],
    disconnected: ['failed', 'statusDisconnected'],
    unavailable: ['failed', 'statusUnavailable'],
    deferred: ['idle', 'statusDeferred'],
  };
  const [tone, key] = map[account.status ?? ''] ?? ['idle', 'statusNotConfigured'];
  // A check that only read the program's local sign-in reached no model
  // service: it is not shown as Connected.
  if (account.status === 'connected' && account.checkScope === 'sign-in') return { tone: 'waiting', text: t('statusSignedIn') };
  return { tone, text: t(key) };
}

// Tokens and runs of an account over the last 30 days, from the runs the
// window knows.
export function accountUsage(tasks: Iterable<Task>, accountId: string, nowSeconds: number): { runs: number; tokens: number } {
  const since = nowSeconds - 30 * 86400;
  let runs = 0;
  let tokens = 0;
  for (const task of tasks) {
    if (task.accountId !== accountId || (task.createdAt ?? 0) < since) continue;
    if (task.status === 'queued' || task.status === 'rejected' || task.status === 'waiting-approval') continue;
    runs += 1;
    tokens += tokenTotal(task.usage) ?? 0;
  }
  return { runs, tokens };
}

export function AccountColumn() {
  const accounts = workspaceData.value.accounts;
  const setAdding = (open: boolean) => (addAccountOpen.value = open);
  const canAdd = has('save_api_key');
  return (
    <>
      <header class="column-head">
        <h2>{t('accounts')}</h2>
        {canAdd ? (
          <button type="button" class="icon-button" aria-label={t('addAccount')} title={t('addAccount')} onClick={() => setAdding(true)} data-action="add-account">
            <Plus size={18} aria-hidden="true" />
          </button>
        ) : null}
      </header>
      {accounts.length === 0 ? (
        <p class="column-empty">{t('noAccounts')}</p>
      ) : (
        <ul class="simple-list" aria-label={t('accounts')}>
          {accounts.map((account) => {
            const status = statusOf(account);
            return (
              <li key={account.id}>
                <button
                  type="button"
                  class={`list-row ${selectedAccount.value === account.id ? 'active' : ''}`}
                  aria-current={selectedAccount.value === account.id ? 'true' : undefined}
                  data-account={account.id}
                  onClick={() =>
                    requestLeave(() => {
                      selectedAccount.value = account.id;
                      closeListWhenNarrow();
                    })
                  }
                >
                  <span class="project-badge">
                    <KeyRound size={16} aria-hidden="true" />
                  </span>
                  <span class="chat-row-text">
                    <span class="chat-row-title">{account.alias}</span>
                    <span class="chat-row-meta">
                      <StatusDot tone={status.tone} /> {serviceName(account)}
                    </span>
                  </span>
                </button>
              </li>
            );
          })}
        </ul>
      )}
    </>
  );
}

// The program file Velmar finds by itself for a method, or null.
function useDetectedProgram(method: string | null): string | null | undefined {
  const [found, setFound] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    setFound(undefined);
    if (!method || !has('workspace_call')) return;
    let live = true;
    call<string | null>('detectCli', { method })
      .then((path) => live && setFound(path ?? null))
      .catch(() => live && setFound(null));
    return () => {
      live = false;
    };
  }, [method]);
  return found;
}

function AddAccountDialog({ onClose }: { onClose: () => void }) {
  const [provider, setProvider] = useState('openai-api');
  const [alias, setAlias] = useState('');
  const [endpoint, setEndpoint] = useState('');
  const [key, setKey] = useState('');
  const [profile, setProfile] = useState('isolated');
  const [executable, setExecutable] = useState('');
  const [acpChoice, setAcpChoice] = useState<AcpAccountChoice>(emptyAcpChoice);
  const acp = provider === 'acp';
  // An account that only holds imported history: the engine finds or makes
  // it, so the form asks for nothing else.
  const importProvider = provider.startsWith(importChoice) ? provider.slice(importChoice.length) : null;
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const program = agentPrograms.find((p) => p.method === provider);
  // Ollama speaks its own protocol on this computer: no key, and its usual address unless another is given.
  const ollama = provider === 'ollama';
  const needsEndpoint = provider === 'local' || provider === 'custom' || ollama;
  const needsKey = !program && !acp && provider !== 'local' && !ollama && !importProvider;
  // Gemini CLI can sign in with a Gemini API key stored here, the one way
  // that needs no browser.
  const takesKey = (!program && !acp && !ollama && !importProvider) || program?.method === 'gemini-cli';
  const detected = useDetectedProgram(program ? program.method : null);
  const [keyError, setKeyError] = useState<string | null>(null);
  const defaultName = acp ? acpAgentName(acpRecordFields(acpChoice)) : program?.name ?? serviceChoices().find((s) => s.id === provider)?.name ?? provider;
  useLeaveGuard('add-account', Boolean(alias.trim() || endpoint.trim() || key.trim() || executable.trim()));
  const submit = async (event: Event) => {
    event.preventDefault();
    setBusy(true);
    setError(null);
    setKeyError(null);
    if (importProvider) {
      try {
        const id = await invoke<string>('import_account', { provider: importProvider });
        await refreshWorkspace();
        const held = workspaceData.value.accounts.find((a) => a.id === id);
        notify(t('importAccountReady', { name: held?.alias ?? id }));
        setDirty('add-account', false);
        selectedAccount.value = id;
        onClose();
      } catch (e) {
        setError(messageOf(e));
      } finally {
        setBusy(false);
      }
      return;
    }
    const id = accountIdFor(program ? program.method : provider);
    const name = alias.trim() || defaultName;
    const record: Account = acp
      ? { id, alias: name, method: 'acp', provider: 'acp', ...acpRecordFields(acpChoice) }
      : program
        ? { id, alias: name, method: program.method, provider: program.provider, profile }
        : ollama
          ? { id, alias: name, method: 'ollama', provider: 'ollama' }
          : { id, alias: name, method: 'api', provider, profile: 'isolated' };
    if (program && program.method !== 'gemini-cli' && executable.trim()) record.executable = executable.trim();
    if (needsEndpoint && (endpoint.trim() || !ollama)) record.endpoint = endpoint.trim();
    try {
      await saveEntity('accounts', record);
    } catch (e) {
      setError(messageOf(e));
      setBusy(false);
      return;
    }
    if ((!program && !acp && !ollama) || (takesKey && key.trim())) {
      try {
        await invoke('save_api_key', { id, key });
      } catch (e) {
        // A refused key leaves no account behind, and the dialog stays open
        // with the reason under the key.
        await deleteEntity('accounts', id).catch(() => undefined);
        setKeyError(messageOf(e));
        setBusy(false);
        focusSoon(() => document.getElementById('account-key'));
        return;
      }
    }
    // The connection is checked at once; its outcome shows on the account.
    let checkError: string | null = null;
    if (has('check_account')) {
      await invoke('check_account', { id }).catch((e) => {
        checkError = messageOf(e);
      });
    }
    await refreshWorkspace();
    setBusy(false);
    setDirty('add-account', false);
    if (program || acp || ollama) notify(checkError ? t('accountSavedNotConnected', { error: checkError }) : t('accountSaved'), checkError ? 'error' : 'info');
    else notify(checkError ? t('keySavedNotConnected', { error: checkError }) : t('keySaved'), checkError ? 'error' : 'info');
    selectedAccount.value = id;
    onClose();
  };
  const programHint =
    detected === undefined ? undefined : detected ? t('accountProgramFound', { path: detected }) : t('accountProgramMissing');
  return (
    <Dialog
      title={t('addAccount')}
      onClose={() => {
        setDirty('add-account', false);
        onClose();
      }}
      footer={
        <>
          <button
            type="button"
            class="button"
            onClick={() => {
              setDirty('add-account', false);
              onClose();
            }}
          >
            {t('cancel')}
          </button>
          <button type="submit" form="add-account" class="button primary" disabled={busy || (needsKey && !key.trim())} data-action="save-account">
            {busy ? t('saving') : t('save')}
          </button>
        </>
      }
    >
      <form id="add-account" class="form-grid" onSubmit={submit}>
        <Field id="account-service" label={t('accountService')}>
          <select id="account-service" value={provider} onChange={(e) => setProvider(e.currentTarget.value)} data-autofocus>
            <optgroup label={t('modelServices')}>
              {serviceChoices().map((s) => (
                <option key={s.id} value={s.id}>
                  {s.name}
                </option>
              ))}
            </optgroup>
            <optgroup label={t('agentProgramsGroup')}>
              {agentPrograms.map((p) => (
                <option key={p.method} value={p.method}>
                  {p.name}
                </option>
              ))}
              <option value="acp">{t('acpAgentService')}</option>
            </optgroup>
            {has('import_account') ? (
              <optgroup label={t('importAccountGroup')}>
                {historyImports.map((h) => (
                  <option key={h.provider} value={importChoice + h.provider}>
                    {t('importAccountOf', { name: h.name })}
                  </option>
                ))}
              </optgroup>
            ) : null}
          </select>
        </Field>
        {importProvider ? (
          <p class="hint" id="account-import-hint">
            {t('importAccountHint')}
          </p>
        ) : (
          <Field id="account-alias" label={t('accountAlias')}>
            <input id="account-alias" value={alias} maxLength={120} placeholder={defaultName} onInput={(e) => setAlias(e.currentTarget.value)} />
          </Field>
        )}
        {needsEndpoint ? (
          <Field id="account-endpoint" label={t('accountEndpoint')}>
            <input id="account-endpoint" value={endpoint} placeholder={ollama ? 'http://127.0.0.1:11434' : provider === 'local' ? 'http://127.0.0.1:1234/v1' : 'https://'} onInput={(e) => setEndpoint(e.currentTarget.value)} />
          </Field>
        ) : null}
        {program ? (
          <Field id="account-profile" label={t('accountProfile')}>
            <select id="account-profile" value={profile} onChange={(e) => setProfile(e.currentTarget.value)}>
              <option value="isolated">{t('profileIsolated')}</option>
              <option value="default">{t('profileDefault')}</option>
            </select>
          </Field>
        ) : null}
        {acp ? (
          <AcpAccountFields value={acpChoice} onChange={setAcpChoice} />
        ) : program && program.method !== 'gemini-cli' ? (
          <Field id="account-program" label={t('accountProgram')} hint={programHint}>
            <input
              id="account-program"
              value={executable}
              spellcheck={false}
              placeholder={detected ?? ''}
              onInput={(e) => setExecutable(e.currentTarget.value)}
              aria-describedby={programHint ? 'account-program-hint' : undefined}
            />
          </Field>
        ) : program && programHint ? (
          <p class="hint" id="account-program-hint">
            {programHint}
          </p>
        ) : null}
        {takesKey ? (
          <Field id="account-key" label={t('accountKey')} hint={t('accountKeyHint')} error={keyError}>
            <input
              id="account-key"
              type="password"
              autoComplete="off"
              spellcheck={false}
              value={key}
              onInput={(e) => setKey(e.currentTarget.value)}
              aria-invalid={keyError ? 'true' : undefined}
              aria-describedby={keyError ? 'account-key-hint account-key-error' : 'account-key-hint'}
            />
          </Field>
        ) : null}
        <ErrorLine text={error} />
      </form>
    </Dialog>
  );
}

interface SignInState {
  status: 'starting' | 'waiting' | 'checking' | 'done' | 'failed' | 'cancelled';
  method?: string;
  url?: string | null;
  code?: string | null;
  error?: string | null;
  browserError?: string;
}

// Signing an agent program account in: the program's own sign-in runs in
// the background and its sign-in page opens in the browser; Claude Code
// asks for the code that page shows. A terminal is the other way, and for
// Gemini CLI the only one besides an API key given with the account.
function SignInPanel({ account, onDone }: { account: Account; onDone: () => Promise<void> }) {
  const [state, setState] = useState<SignInState | null>(null);
  const [code, setCode] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [info, setInfo] = useState<string | null>(null);
  const inWindow = (account.method === 'codex' || account.method === 'claude-code') && has('login_action');
  const running = state !== null && (state.status === 'starting' || state.status === 'waiting' || state.status === 'checking');
  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => {
      invoke<SignInState>('login_action', { action: 'status', id: account.id, code: null })
        .then((next) => {
          setState(next);
          if (next.status === 'done') void onDone();
          if (next.status === 'failed') setError(next.error ?? null);
        })
        .catch(() => undefined);
    }, 1000);
    return () => clearInterval(timer);
  }, [running, account.id]);
  // Leaving the account ends a sign-in still going.
  useEffect(
    () => () => {
      if (has('login_action')) void invoke('login_action', { action: 'cancel', id: account.id, code: null }).catch(() => undefined);
    },
    [account.id],
  );
  const act = async (action: string, extra: Record<string, unknown> = {}) => {
    setError(null);
    try {
      const next = await invoke<SignInState>('login_action', { action, id: account.id, code: null, ...extra });
      setState(next);
    } catch (e) {
      setError(messageOf(e));
    }
  };
  const terminal = async () => {
    setError(null);
    try {
      await invoke('login_account', { id: account.id });
      setInfo(t('signInTerminalOpened'));
    } catch (e) {
      setError(messageOf(e));
    }
  };
  return (
    <section class="subsection" aria-labelledby="sign-in-title">
      <h3 id="sign-in-title">{t('signIn')}</h3>
      <div class="form-actions">
        {inWindow && !running ? (
          <button type="button" class="button primary" data-action="sign-in" onClick={() => void act('start')}>
            <LogIn size={16} aria-hidden="true" />
            {t('signIn')}
          </button>
        ) : null}
        {running && state?.url ? (
          <button type="button" class="button" data-action="sign-in-open" onClick={() => void act('open')}>
            <ExternalLink size={16} aria-hidden="true" />
            {t('signInOpenPage')}
          </button>
        ) : null}
        {running ? (
          <button type="button" class="button" data-action="sign-in-cancel" onClick={() => void act('cancel')}>
            <X size={16} aria-hidden="true" />
            {t('cancel')}
          </button>
        ) : null}
        {has('login_account') && !running ? (
          <button type="button" class="button" data-action="sign-in-terminal" onClick={() => void terminal()}>
            <SquareTerminal size={16} aria-hidden="true" />
            {t('signInTerminal')}
          </button>
        ) : null}
      </div>
      {running ? (
        <p class="secondary" role="status">
          {state?.code ? t('signInDeviceCode', { code: state.code }) : t('signInWaiting')}
        </p>
      ) : null}
      {state?.status === 'done' ? <p role="status">{t('signInDone')}</p> : null}
      {info && !running ? <p class="secondary" role="status">{info}</p> : null}
      {running && state?.method === 'claude-code' && state.status === 'waiting' ? (
        <form
          class="form-grid"
          onSubmit={(e) => {
            e.preventDefault();
            void act('code', { code }).then(() => setCode(''));
          }}
        >
          <Field id="sign-in-code" label={t('signInCode')}>
            <input id="sign-in-code" autoComplete="off" spellcheck={false} value={code} onInput={(e) => setCode(e.currentTarget.value)} />
          </Field>
          <div class="form-actions">
            <button type="submit" class="button primary" disabled={!code.trim()} data-action="sign-in-code">
              {t('signInSendCode')}
            </button>
          </div>
        </form>
      ) : null}
      <ErrorLine text={error ?? state?.browserError ?? null} />
    </section>
  );
}

interface Observation {
  id?: string;
  status?: string;
  plan?: string | null;
  identityEmail?: string | null;
  error?: string;
  balance?: string | null;
  limitsError?: string | null;
  limits?: LimitEntry[];
}

const balanceProviders = ['deepseek', 'moonshot', 'openrouter'];

// The kinds whose reading reports a sign-in, a plan, usage windows or a
// balance: the two official programs, Antigravity among the ACP agents, and
// the keys of services that tell their balance.
export function hasMetadata(account: Account): boolean {
  if (account.method === 'acp') return account.acpAgent === 'antigravity';
  return account.method === 'codex' || account.method === 'claude-code' || (account.method === 'api' && balanceProviders.includes(account.provider ?? ''));
}

// Who is signed in to the account, its plan, its usage windows with their
// reset times and, for a key that has one, its balance: the stored reading
// (kept fresh in the background) until the user reads it again.
function AccountMetadata({ account }: { account: Account }) {
  const stored = workspaceData.value.settings.find((s) => s.id === `account-observation:${account.id}`) as Observation | undefined;
  const [fresh, setFresh] = useState<Observation | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Claude Code's reading may take minutes: its time shows and Stop ends it.
  const job = useStoppableCommand('refresh_account_metadata', metadataStoppedMessage);
  const busy = job.running;
  const reading = fresh ?? stored ?? null;
  const refresh = async () => {
    setError(null);
    try {
      const answer = await job.start<Observation>({ id: account.id, force: true });
      if (answer) setFresh(answer);
      await refreshWorkspace();
    } catch (e) {
      setError(messageOf(e));
    }
  };
  return (
    <section class="subsection" aria-labelledby="account-plan-title" data-section="account-plan">
      <h3 id="account-plan-title">{t('accountPlan')}</h3>
      {reading?.identityEmail ? <p>{t('accountSignedInAs', { email: reading.identityEmail })}</p> : null}
      {reading?.plan ? <p class="secondary">{reading.plan}</p> : null}
      {typeof reading?.balance === 'string' ? <p data-field="balance">{t('accountBalance', { amount: reading.balance })}</p> : null}
      {reading?.limits?.length ? <LimitList limits={reading.limits} /> : null}
      {reading?.limitsError && !reading.limits?.length ? <p class="secondary">{reading.limitsError}</p> : null}
      <div class="form-actions">
        <button type="button" class="button small" disabled={busy} onClick={() => void refresh()} data-action="refresh-metadata">
          <RefreshCw size={14} aria-hidden="true" />
          {busy ? t('checking') : t('refreshMetadata')}
        </button>
      </div>
      <StoppableJob job={job} running={(seconds) => t('checkRunning', { seconds })} stopped={jt('readingStopped')} testId="metadata-stopped" />
      <ErrorLine text={error ?? reading?.error ?? null} />
    </section>
  );
}

// The engine's words for a check and a reading that the user stopped.
const checkCancelledMessage = 'Connection check cancelled';
const metadataStoppedMessage = 'Account reading stopped';

// A running check: how long it has taken, and a way to stop it. The Gemini
// CLI check asks the program once and takes many seconds.
export function CheckProgress({ method, started, cancelling, onCancel }: { method: string; started: number; cancelling: boolean; onCancel: () => void }) {
  return (
    <JobProgress
      started={started}
      text={(seconds) => t('checkRunning', { seconds })}
      note={method === 'gemini-cli' ? t('checkGeminiSlow') : undefined}
      stopping={cancelling}
      stopLabel={t('cancel')}
      stoppingLabel={t('checkCancelling')}
      onStop={onCancel}
      field="check-progress"
      action="cancel-check"
    />
  );
}

// The connection fields the user chose when adding the account that can be
// changed afterwards: the address of a server, the program file and the
// sign-in of an official program. Changing one makes the engine forget the
// last check, so the account is checked again after the save.
export interface ConnectionFields {
  endpoint: string;
  executable: string;
  profile: string;
  // A Codex account whose runs may only read their project.
  readOnly: boolean;
}

export function connectionFieldsOf(account: Account): ConnectionFields {
  return {
    endpoint: typeof account.endpoint === 'string' ? account.endpoint : '',
    executable: typeof account.executable === 'string' ? account.executable : '',
    profile: account.profile === 'default' ? 'default' : 'isolated',
    readOnly: account.execution === 'project-read',
  };
}

function editableConnection(account: Account) {
  const program = agentProgramOf(account);
  return {
    endpoint: account.method === 'ollama' || (account.method === 'api' && (account.provider === 'local' || account.provider === 'custom')),
    executable: program !== undefined && program.method !== 'gemini-cli',
    profile: program !== undefined,
    readOnly: account.method === 'codex',
  };
}

// The record with the changed connection fields over it; an emptied program
// file is removed, so the engine looks for the program again.
export function withConnection(account: Account, before: ConnectionFields, next: ConnectionFields): Account {
  const out: Account = { ...account };
  const editable = editableConnection(account);
  if (editable.endpoint && next.endpoint.trim() !== before.endpoint) out.endpoint = next.endpoint.trim();
  if (editable.executable && next.executable.trim() !== before.executable) {
    if (next.executable.trim()) out.executable = next.executable.trim();
    else delete out.executable;
  }
  if (editable.profile && next.profile !== before.profile) out.profile = next.profile;
  if (editable.readOnly && next.readOnly !== before.readOnly) {
    if (next.readOnly) out.execution = 'project-read';
    else delete out.execution;
  }
  return out;
}

function AccountDetail({ account }: { account: Account }) {
  const [alias, setAlias] = useState(account.alias);
  const before = connectionFieldsOf(account);
  const [connection, setConnection] = useState<ConnectionFields>(before);
  const editable = editableConnection(account);
  const acpBefore = acpChoiceOf(account);
  const [acpChoice, setAcpChoice] = useState<AcpAccountChoice>(acpBefore);
  const acpChanged = account.method === 'acp' && JSON.stringify(acpChoice) !== JSON.stringify(acpBefore);
  const setField = <K extends keyof ConnectionFields>(key: K, value: ConnectionFields[K]) => setConnection({ ...connection, [key]: value });
  useLeaveGuard(`account-${account.id}`, alias.trim() !== account.alias || acpChanged || JSON.stringify(connection) !== JSON.stringify(before));
  const [key, setKey] = useState('');
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [confirm, setConfirm] = useState(false);
  const status = statusOf(account);
  const unreachable = account.status === 'unavailable' || account.status === 'disconnected';
  const users = workspaceData.value.agents.filter((agent) => agent.accountId === account.id);
  const models = modelsOf(account);
  const usage = accountUsage(Object.values(workspaceData.value.tasks), account.id, Date.now() / 1000);
  const run = async (what: string, work: () => Promise<unknown>) => {
    setBusy(what);
    setError(null);
    try {
      await work();
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(null);
    }
  };
  const [checkStarted, setCheckStarted] = useState<number | null>(null);
  const [cancelling, setCancelling] = useState(false);
  const check = () => {
    setCheckStarted(Date.now());
    setCancelling(false);
    return run('check', async () => {
      try {
        await invoke('check_account', { id: account.id });
      } catch (e) {
        // A check the user stopped changed nothing: not an error.
        if (messageOf(e) === checkCancelledMessage) notify(t('checkCancelled'));
        else throw e;
      } finally {
        setCheckStarted(null);
        await refreshWorkspace();
      }
    });
  };
  const cancelCheck = async () => {
    setCancelling(true);
    try {
      await invoke('check_account', { id: account.id, cancel: true });
    } catch (e) {
      setError(messageOf(e));
      setCancelling(false);
    }
  };
  return (
    <section class="pane" aria-labelledby="account-title">
      <header class="pane-head">
        <ListToggle />
        <span class="project-badge">
          <KeyRound size={16} aria-hidden="true" />
        </span>
        <div class="pane-title">
          <h1 id="account-title">{account.alias}</h1>
          <span class="secondary">{[serviceName(account), account.endpoint].filter(Boolean).join(' · ')}</span>
        </div>
        <span class="spacer" />
        {has('check_account') ? (
          <button type="button" class="button small" disabled={busy !== null} onClick={check} data-action="check-account">
            <RefreshCw size={16} aria-hidden="true" />
            {busy === 'check' ? t('checking') : t('checkConnection')}
          </button>
        ) : null}
        <button type="button" class="icon-button" aria-label={t('delete')} title={t('delete')} onClick={() => setConfirm(true)} data-action="delete-account">
          <Trash2 size={18} aria-hidden="true" />
        </button>
      </header>
      <div class="form">
        <div class="stat-cards">
          <div class="stat">
            <span class="stat-label">{t('accountStatus')}</span>
            <span class="stat-value status-line">
              <StatusDot tone={status.tone} />
              {status.text}
            </span>
            {checkStarted !== null ? (
              <CheckProgress method={account.method} started={checkStarted} cancelling={cancelling} onCancel={() => void cancelCheck()} />
            ) : account.diagnostics ? (
              <span class="secondary">{engineText(account.diagnostics)}</span>
            ) : null}
            {unreachable ? (
              <span class="unreachable" role="alert">
                {t('serviceUnreachable', { address: account.endpoint || serviceName(account) })}{' '}
                {has('check_account') ? (
                  <button type="button" class="button small" disabled={busy !== null} data-action="retry-account" onClick={check}>
                    <RefreshCw size={14} aria-hidden="true" />
                    {busy === 'check' ? t('checking') : t('retry')}
                  </button>
                ) : null}
              </span>
            ) : null}
          </div>
          <div class="stat">
            <span class="stat-label">{t('accountUsage')}</span>
            <span class="stat-value numeric">{formatCount(usage.tokens)}</span>
            <span class="secondary">{t('accountRuns', { count: usage.runs })}</span>
          </div>
        </div>
        {agentProgramOf(account) && (has('login_account') || has('login_action')) ? (
          <SignInPanel
            account={account}
            onDone={async () => {
              await invoke('check_account', { id: account.id }).catch(() => undefined);
              await refreshWorkspace();
            }}
          />
        ) : null}
        {hasMetadata(account) && has('refresh_account_metadata') ? <AccountMetadata account={account} /> : null}
        <UsageChart accountId={account.id} />
        <section class="subsection" aria-labelledby="models-title">
          <h3 id="models-title">{t('accountModels')}</h3>
          {models.length ? (
            <ul class="chips">
              {models.map((m) => (
                <li key={m} class="chip">
                  {m}
                </li>
              ))}
            </ul>
          ) : (
            <p class="secondary">{t('noModels')}</p>
          )}
        </section>
        <form
          class="form-grid"
          onSubmit={(e) => {
            e.preventDefault();
            void run('save', async () => {
              let next = withConnection({ ...account, alias: alias.trim() }, before, connection);
              if (acpChanged) {
                // The program fields are replaced as a whole: a custom command's
                // arguments go when a known agent is chosen.
                const { acpAgent: _a, command: _c, args: _r, homeAccount: _h, ...rest } = next;
                next = { ...rest, ...acpRecordFields(acpChoice) } as Account;
              }
              const reconnect = acpChanged || JSON.stringify(withConnection(account, before, connection)) !== JSON.stringify(account);
              if (alias.trim() !== account.alias || reconnect) await saveEntity('accounts', next);
              setDirty(`account-${account.id}`, false);
              if (reconnect && has('check_account')) {
                await invoke('check_account', { id: account.id }).catch(() => undefined);
                await refreshWorkspace();
              }
              if (key.trim() && has('save_api_key')) {
                await invoke('save_api_key', { id: account.id, key });
                setKey('');
                await refreshWorkspace();
              }
              notify(t('saved'));
            });
          }}
        >
          <h3>{t('editAccount')}</h3>
          <Field id="edit-alias" label={t('accountAlias')}>
            <input id="edit-alias" value={alias} maxLength={120} onInput={(e) => setAlias(e.currentTarget.value)} />
          </Field>
          {editable.endpoint ? (
            <Field id="edit-endpoint" label={t('accountEndpoint')}>
              <input id="edit-endpoint" value={connection.endpoint} spellcheck={false} onInput={(e) => setField('endpoint', e.currentTarget.value)} />
            </Field>
          ) : null}
          {editable.profile ? (
            <Field id="edit-profile" label={t('accountProfile')}>
              <select id="edit-profile" value={connection.profile} onChange={(e) => setField('profile', e.currentTarget.value)}>
                <option value="isolated">{t('profileIsolated')}</option>
                <option value="default">{t('profileDefault')}</option>
              </select>
            </Field>
          ) : null}
          {editable.executable ? (
            <Field id="edit-program" label={t('accountProgram')}>
              <input id="edit-program" value={connection.executable} spellcheck={false} onInput={(e) => setField('executable', e.currentTarget.value)} />
            </Field>
          ) : null}
          {account.method === 'acp' ? <AcpAccountFields value={acpChoice} onChange={setAcpChoice} idPrefix="edit-acp" /> : null}
          {editable.readOnly ? (
            <div class="field">
              <label class="check">
                <input type="checkbox" name="readOnlyRuns" checked={connection.readOnly} aria-describedby="edit-read-only-hint" onChange={(e) => setField('readOnly', e.currentTarget.checked)} />
                <span>{t('accountReadOnlyRuns')}</span>
              </label>
              <p class="hint" id="edit-read-only-hint">
                {t('accountReadOnlyRunsHint')}
              </p>
            </div>
          ) : null}
          {(account.method === 'api' || account.method === 'gemini-cli') && has('save_api_key') ? (
            <Field id="edit-key" label={t('accountKeyReplace')} hint={t('accountKeyKeep')}>
              <input id="edit-key" type="password" autoComplete="off" spellcheck={false} value={key} onInput={(e) => setKey(e.currentTarget.value)} />
            </Field>
          ) : null}
          <ErrorLine text={error} />
          <div class="form-actions">
            <button type="submit" class="button primary" disabled={busy !== null}>
              {busy === 'save' ? t('saving') : t('save')}
            </button>
          </div>
        </form>
      </div>
      {confirm ? (
        <Confirm
          title={t('delete')}
          text={
            users.length
              ? t('deleteAccountUsed', { name: account.alias, agents: users.map((agent) => agent.name).join(', ') })
              : t('deleteAccountConfirm', { name: account.alias })
          }
          confirm={t('delete')}
          onClose={() => setConfirm(false)}
          onConfirm={async () => {
            try {
              await deleteEntity('accounts', account.id);
              selectedAccount.value = null;
              focusSoon(() => document.querySelector<HTMLElement>('[data-action=add-account]'));
            } catch (e) {
              setError(messageOf(e));
            }
          }}
        />
      ) : null}
    </section>
  );
}

// The add dialog belongs to the pane, which stays on screen when the list
// column is folded away.
export function AccountPane() {
  return (
    <>
      <AccountPaneBody />
      {addAccountOpen.value ? <AddAccountDialog onClose={() => (addAccountOpen.value = false)} /> : null}
    </>
  );
}

function AccountPaneBody() {
  const account = workspaceData.value.accounts.find((a) => a.id === selectedAccount.value);
  const setAdding = (open: boolean) => (addAccountOpen.value = open);
  if (account) return <AccountDetail key={account.id} account={account} />;
  return (
    <section class="pane" aria-labelledby="accounts-empty-title">
      <header class="pane-head bare">
        <ListToggle />
      </header>
      <EmptyState
        icon={<KeyRound size={28} />}
        title={t('accounts')}
        titleId="accounts-empty-title"
        text={t('noAccounts')}
        action={
          has('save_api_key') ? (
            <button type="button" class="button primary" onClick={() => setAdding(true)}>
              {t('addAccount')}
            </button>
          ) : undefined
        }
      />
    </section>
  );
}
