import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { setTransport } from '../src/bridge';
import { capabilities } from '../src/lib/capabilities';
import { selectedAccount } from '../src/lib/nav';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';
import { language, loadTable } from '../src/locales';
import { AccountPane, statusOf } from '../src/screens/Accounts';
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
