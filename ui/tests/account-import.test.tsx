import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { setTransport } from '../src/bridge';
import { capabilities } from '../src/lib/capabilities';
import { addAccountOpen, selectedAccount } from '../src/lib/nav';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';
import { AccountPane } from '../src/screens/Accounts';
import { toasts } from '../src/components/Toasts';
import { answeringBackend } from './fake-backend';

afterEach(() => {
  cleanup();
  setTransport(null);
  capabilities.value = {};
  workspaceData.value = emptyWorkspace;
  selectedAccount.value = null;
  addAccountOpen.value = false;
  toasts.value = [];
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
