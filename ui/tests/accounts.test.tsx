import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { setTransport } from '../src/bridge';
import { capabilities } from '../src/lib/capabilities';
import { selectedAccount } from '../src/lib/nav';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';
import { language, loadTable } from '../src/locales';
import { AccountPane, hasMetadata, statusOf } from '../src/screens/Accounts';
import { agentModelProblem } from '../src/screens/Agents';
import type { Account } from '../src/lib/types';
import { answeringBackend } from './fake-backend';

afterEach(() => {
  cleanup();
  setTransport(null);
  capabilities.value = {};
  workspaceData.value = emptyWorkspace;
  selectedAccount.value = null;
  language.value = 'en';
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
