import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { toasts } from '../src/components/Toasts';
import { setTransport } from '../src/bridge';
import { capabilities } from '../src/lib/capabilities';
import { addAccountOpen, selectedAccount } from '../src/lib/nav';
import { emptyWorkspace, refreshWorkspace, workspaceData } from '../src/lib/workspace';
import { language, loadTable } from '../src/locales';
import { AccountPane, hasMetadata, statusOf } from '../src/screens/Accounts';
import { agentModelProblem } from '../src/screens/Agents';
import type { Account } from '../src/lib/types';
import { answeringBackend, makeBackend } from './fake-backend';

afterEach(() => {
  cleanup();
  setTransport(null);
  capabilities.value = {};
  workspaceData.value = emptyWorkspace;
  selectedAccount.value = null;
  language.value = 'en';
  addAccountOpen.value = false;
  toasts.value = [];
});

const account = (fields: Partial<Account>): Account => ({ id: 'a', alias: 'A', method: 'codex', provider: 'openai', ...fields });

describe('account status in the window', () => {
  it('tells a check that only read a sign-in from one that reached the service', async () => {
    const cases: [Partial<Account>, string][] = [
      [{ status: 'connected', checkScope: 'sign-in' }, 'Signed in (not checked against the service)'],
      [{ status: 'connected', checkScope: 'service', method: 'api' }, 'Connected'],
      // Records written before the check said what it verified.
      [{ status: 'connected' }, 'Connected'],
      [{ status: 'disconnected', checkScope: 'sign-in' }, 'Disconnected'],
      [{ status: 'not-configured' }, 'Not checked yet'],
    ];
    for (const [fields, text] of cases) expect(statusOf(account(fields)).text, JSON.stringify(fields)).toBe(text);
    expect(statusOf(account({ status: 'connected', checkScope: 'sign-in' })).tone).not.toBe('done');
    await loadTable('de');
    language.value = 'de';
    expect(statusOf(account({ status: 'connected', checkScope: 'sign-in' })).text).toBe('Angemeldet (nicht beim Dienst geprüft)');
  });
});

describe('a running account check', () => {
  it('shows that it runs and stops it with Cancel, without an error', async () => {
    capabilities.value = { check_account: true };
    const gemini = account({ id: 'g', alias: 'Gemini', method: 'gemini-cli', provider: 'google', status: 'connected', checkScope: 'service', diagnostics: 'before' });
    workspaceData.value = { ...emptyWorkspace, accounts: [gemini] };
    selectedAccount.value = 'g';
    let endCheck: ((why: Error) => void) | null = null;
    const sent = answeringBackend(({ name, args }) => {
      if (name !== 'check_account') return null;
      if ((args as { cancel?: boolean }).cancel) {
        endCheck?.(new Error('Connection check cancelled'));
        return { cancelled: true };
      }
      return new Promise((_, reject) => (endCheck = reject));
    });
    render(<AccountPane />);
    fireEvent.click(screen.getByRole('button', { name: 'Check connection' }));
    expect(await screen.findByText('Checking… 0 s')).toBeTruthy();
    expect(screen.getByText(/takes about 20 seconds/)).toBeTruthy();
    expect(screen.queryByText('before')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByText(/Checking…/)).toBeNull());
    const checks = sent.filter((m) => m.name === 'check_account').map((m) => m.args);
    expect(checks).toEqual([{ id: 'g' }, { id: 'g', cancel: true }]);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('before')).toBeTruthy();
  });
});

describe("an agent's model, checked by the engine's rules before the save", () => {
  it('needs a model where the connection answers only for one, and a safe name of the right kind', () => {
    const key = account({ method: 'api', provider: 'anthropic-api', models: ['claude-a'] });
    const ollama = account({ method: 'ollama', provider: 'ollama', models: ['llama3', { id: 'qwen' }] });
    const codex = account({ method: 'codex', provider: 'openai' });
    const cases: [Account, string, ReturnType<typeof agentModelProblem>][] = [
      [key, '', 'modelNeeded'],
      [key, '  ', 'modelNeeded'],
      [key, 'my-own-model', null], // not in the list, typed by hand
      [key, '-x', 'modelUnsafe'],
      [key, 'a\u0007b', 'modelUnsafe'],
      [ollama, '', 'modelNeeded'],
      [ollama, 'qwen', null],
      [ollama, 'mistral', 'modelNotDiscovered'],
      [codex, '', null], // the program's own default
      [codex, 'claude-opus', 'modelOtherProvider'],
    ];
    for (const [which, model, problem] of cases) expect(agentModelProblem(which, model), `${which.method} ${JSON.stringify(model)}`).toBe(problem);
  });
});

describe('usage limits on the account page', () => {
  it('shows the windows each kind reports, Antigravity among them', async () => {
    expect(hasMetadata(account({ method: 'acp', provider: 'acp', acpAgent: 'antigravity' }))).toBe(true);
    expect(hasMetadata(account({ method: 'acp', provider: 'acp', acpAgent: 'custom' }))).toBe(false);
    expect(hasMetadata(account({ method: 'ollama', provider: 'ollama' }))).toBe(false);
    capabilities.value = { refresh_account_metadata: true };
    const agy = account({ id: 'ag', alias: 'Antigravity', method: 'acp', provider: 'acp', acpAgent: 'antigravity', status: 'connected' });
    const observation = {
      id: 'account-observation:ag',
      status: 'reported',
      limits: [{ id: 'Gemini Pro', name: 'Gemini Pro', primary: { usedPercent: 40, windowDurationMins: 300 }, secondary: { usedPercent: 5, windowDurationMins: 10080 } }],
    };
    workspaceData.value = { ...emptyWorkspace, accounts: [agy], settings: [observation] } as typeof emptyWorkspace;
    selectedAccount.value = 'ag';
    answeringBackend(() => null);
    render(<AccountPane />);
    const meters = await screen.findAllByRole('meter', { name: 'Gemini Pro' });
    expect(meters.map((m) => m.getAttribute('value'))).toEqual(['40', '5']);
    expect(screen.getByText('40 % used')).toBeTruthy();
  });
});

const held = { id: 'import-anthropic', alias: 'Claude (import)', provider: 'anthropic', method: 'claude-code', status: 'not-configured', diagnostics: 'Imported history only' };

function backend(answer: (provider: string) => unknown) {
  const accounts: Record<string, unknown>[] = [];
  return answeringBackend(({ name, args }) => {
    if (name === 'import_account') {
      const result = answer(String(args.provider));
      accounts.push(held);
      return result;
    }
    if (name === 'workspace_call' && args.action === 'bootstrap')
      return { agents: [], projects: [], accounts, settings: [], imports: [], memory: [], tasks: [], taskIds: [], taskEpoch: 'e1', taskGeneration: 1, tasksDelta: false, restDigest: 'd1' };
    return null;
  });
}

describe('an account for imported history, from the add dialog', () => {
  it('asks the engine for the service and opens the account it answers', async () => {
    capabilities.value = { save_api_key: true, import_account: true, workspace_call: true };
    const sent = backend(() => 'import-anthropic');
    addAccountOpen.value = true;
    render(<AccountPane />);
    fireEvent.change(screen.getByLabelText('Service'), { target: { value: 'import:anthropic' } });
    // The engine names the account and needs no key for it.
    expect(screen.queryByLabelText('Name')).toBeNull();
    expect(screen.queryByLabelText(/API key/)).toBeNull();
    expect(screen.getByText(/It runs nothing/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(selectedAccount.value).toBe('import-anthropic'));
    expect(sent.filter((m) => m.name === 'import_account').map((m) => m.args)).toEqual([{ provider: 'anthropic' }]);
    expect(sent.some((m) => m.name === 'save_api_key' || m.name === 'check_account')).toBe(false);
    await waitFor(() => expect(toasts.value.map((n) => n.text)).toEqual(['Imported chats are kept in Claude (import)']));
    expect(addAccountOpen.value).toBe(false);
  });

  it("keeps the dialog open with the engine's refusal as worded", async () => {
    capabilities.value = { save_api_key: true, import_account: true, workspace_call: true };
    const sent = backend(() => Promise.reject(new Error('Workspace is locked by another Velmar window')));
    addAccountOpen.value = true;
    render(<AccountPane />);
    fireEvent.change(screen.getByLabelText('Service'), { target: { value: 'import:gemini' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByText('Workspace is locked by another Velmar window')).toBeTruthy();
    expect(sent.filter((m) => m.name === 'import_account').map((m) => m.args)).toEqual([{ provider: 'gemini' }]);
    expect(addAccountOpen.value).toBe(true);
    expect(selectedAccount.value).toBeNull();
  });

  it('is not offered where the engine has no such command', () => {
    capabilities.value = { save_api_key: true };
    backend(() => null);
    addAccountOpen.value = true;
    render(<AccountPane />);
    expect(screen.queryByRole('option', { name: /chats from an export/ })).toBeNull();
  });
});

async function open(accounts: Record<string, unknown>[], id: string) {
  capabilities.value = { save_api_key: true, check_account: true, workspace_call: true };
  const backend = makeBackend({ state: { accounts } });
  await refreshWorkspace();
  selectedAccount.value = id;
  render(<AccountPane />);
  return backend;
}

describe("an account's connection, changed after it was added", () => {
  it("saves a server's new address and checks the account again", async () => {
    const local = { id: 'l1', alias: 'Home server', method: 'api', provider: 'local', endpoint: 'http://127.0.0.1:1234/v1', status: 'connected' };
    const backend = await open([local], 'l1');
    fireEvent.input(await screen.findByLabelText('Address'), { target: { value: ' http://127.0.0.1:8080/v1 ' } });
    expect(screen.queryByLabelText('Program file')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(backend.calls('check_account')).toHaveLength(1));
    expect(backend.actions('save').map((m) => m.args.payload)).toEqual([{ kind: 'accounts', value: { ...local, endpoint: 'http://127.0.0.1:8080/v1' } }]);
    expect(backend.calls('check_account')[0].args).toEqual({ id: 'l1' });
  });

  it("changes an agent program's sign-in and program file; an emptied file is searched for again", async () => {
    const codex = { id: 'c1', alias: 'Codex', method: 'codex', provider: 'openai', profile: 'isolated', executable: '/opt/codex', status: 'connected' };
    const backend = await open([codex], 'c1');
    expect(screen.queryByLabelText('Address')).toBeNull();
    fireEvent.change(await screen.findByLabelText('Sign-in'), { target: { value: 'default' } });
    fireEvent.input(screen.getByLabelText('Program file'), { target: { value: '  ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(backend.actions('save')).toHaveLength(1));
    const { executable: _gone, ...rest } = codex;
    expect(backend.actions('save')[0].args.payload).toEqual({ kind: 'accounts', value: { ...rest, profile: 'default' } });
  });

  it('marks a Codex account as one whose runs only read, and takes the mark off again', async () => {
    const codex = { id: 'c1', alias: 'Codex', method: 'codex', provider: 'openai', status: 'connected' };
    const backend = await open([codex, { ...codex, id: 'c2', alias: 'Reader', execution: 'project-read' }], 'c1');
    fireEvent.click(await screen.findByRole('checkbox', { name: 'Runs on this account only read the project' }));
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(backend.calls('check_account')).toHaveLength(1));
    cleanup();
    selectedAccount.value = 'c2';
    render(<AccountPane />);
    const box = screen.getByRole('checkbox', { name: 'Runs on this account only read the project' }) as HTMLInputElement;
    expect(box.checked).toBe(true);
    fireEvent.click(box);
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(backend.actions('save')).toHaveLength(2));
    expect(backend.actions('save').map((m) => m.args.payload)).toEqual([
      { kind: 'accounts', value: { ...codex, execution: 'project-read' } },
      { kind: 'accounts', value: { ...codex, id: 'c2', alias: 'Reader' } },
    ]);
  });

  it("changes an ACP account's agent program and the sign-in it borrows, replacing the old program's fields", async () => {
    const acp = { id: 'g1', alias: 'My agent', method: 'acp', provider: 'acp', acpAgent: 'custom', command: '/opt/agent', args: ['--acp', '-v'], status: 'connected' };
    const lender = { id: 'cc1', alias: 'Claude', method: 'claude-code', provider: 'anthropic', profile: 'isolated' };
    const backend = await open([acp, lender], 'g1');
    expect((await screen.findByLabelText('Arguments') as HTMLTextAreaElement).value).toBe('--acp\n-v');
    fireEvent.change(document.getElementById('edit-acp-agent')!, { target: { value: 'qwen' } });
    fireEvent.change(document.getElementById('edit-acp-home')!, { target: { value: 'cc1' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(backend.calls('check_account')).toHaveLength(1));
    const { command: _c, args: _a, ...rest } = acp;
    expect(backend.actions('save').map((m) => m.args.payload)).toEqual([{ kind: 'accounts', value: { ...rest, acpAgent: 'qwen', homeAccount: 'cc1' } }]);
  });

  it('sends nothing new for a renamed account but its name, and checks nothing', async () => {
    const ollama = { id: 'o1', alias: 'Ollama', method: 'ollama', provider: 'ollama', status: 'connected' };
    const backend = await open([ollama], 'o1');
    fireEvent.input(await screen.findByLabelText('Name'), { target: { value: 'Llamas' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(backend.actions('save')).toHaveLength(1));
    expect(backend.actions('save')[0].args.payload).toEqual({ kind: 'accounts', value: { ...ollama, alias: 'Llamas' } });
    expect(backend.calls('check_account')).toHaveLength(0);
  });

  it("keeps the form with the engine's refusal as worded", async () => {
    const custom = { id: 'x1', alias: 'Custom', method: 'api', provider: 'custom', endpoint: 'https://models.example.org/v1' };
    capabilities.value = { save_api_key: true, check_account: true, workspace_call: true };
    workspaceData.value = { ...emptyWorkspace, loaded: true, accounts: [custom] };
    const sent = answeringBackend(({ name, args }) => {
      if (name === 'workspace_call' && args.action === 'save') throw new Error('A service on the internet must use https://');
      return null;
    });
    selectedAccount.value = 'x1';
    render(<AccountPane />);
    fireEvent.input(screen.getByLabelText('Address'), { target: { value: 'http://models.example.org/v1' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByText('A service on the internet must use https://')).toBeTruthy();
    expect((screen.getByLabelText('Address') as HTMLInputElement).value).toBe('http://models.example.org/v1');
    expect(sent.some((m) => m.name === 'check_account')).toBe(false);
  });
});
