import { describe, expect, it } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/preact';
import { start } from '../src/main';
import { selectedAgent, view } from '../src/lib/nav';
import { applyExtras, extrasOf } from '../src/screens/AgentRunSettings';
import { permissionChoices } from '../src/screens/Agents';
import { makeBackend } from './fake-backend';
import { windowRoot } from './window-root';
import { areaTables, describeLocaleTables } from './locale-tables';

const account = { id: 'k1', alias: 'Codex', method: 'codex', provider: 'openai', status: 'connected' };
const spare = { id: 'k2', alias: 'Spare key', method: 'api', provider: 'openai-api', status: 'connected', models: ['m'] };
// A hand-edited record: a field the window does not know and a wrong-typed one.
const ada = { id: 'a1', name: 'Ada', accountId: 'k1', permission: 'work', handNote: { keep: [1, 2] }, tools: { web: 'maybe' } };
const bob = { id: 'a2', name: 'Bob', accountId: 'k2', permission: 'read-only' };

const root = windowRoot('agents', () => (selectedAgent.value = 'a1'));

describe('agent run settings', () => {
  it('save every setting into the record and keep what the window does not know', async () => {
    const backend = makeBackend({ state: { agents: [ada, bob], accounts: [account, spare] } });
    await start(root());
    const section = within(await screen.findByRole('region', { name: 'How its runs work' }));
    fireEvent.click(section.getByLabelText(/Work in a copy of the folder/));
    fireEvent.input(section.getByLabelText('Check command'), { target: { value: 'npm test' } });
    fireEvent.change(section.getByLabelText('Advisor'), { target: { value: 'a2' } });
    fireEvent.click(section.getByLabelText('Spare key'));
    fireEvent.change(section.getByLabelText('Chat history it may search'), { target: { value: 'all' } });
    fireEvent.click(section.getByLabelText('Bob'));
    fireEvent.click(section.getByLabelText('Commands'));
    fireEvent.input(section.getByLabelText('Always allowed tools'), { target: { value: 'Read\nmcp__velmar_agents__ask_agent\n' } });
    fireEvent.click(await section.findByLabelText('github@official'));
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(backend.actions('save')).toHaveLength(1));
    expect(backend.actions('save')[0].args.payload).toEqual({
      kind: 'agents',
      value: {
        id: 'a1',
        name: 'Ada',
        accountId: 'k1',
        permission: 'work',
        autoApprove: false,
        personalSetup: true,
        handNote: { keep: [1, 2] },
        isolated: true,
        testCommand: 'npm test',
        advisorId: 'a2',
        fallbackAccounts: ['k2'],
        historyAccess: 'all',
        juniors: ['a2'],
        tools: { web: 'maybe', shell: false },
        alwaysAllow: ['Read', 'mcp__velmar_agents__ask_agent'],
        plugins: ['github@official'],
      },
    });
  });

  it('say beside the field what the engine would refuse, and send nothing', async () => {
    const backend = makeBackend({ state: { agents: [ada, bob], accounts: [account, spare] } });
    await start(root());
    const section = within(await screen.findByRole('region', { name: 'How its runs work' }));
    fireEvent.input(section.getByLabelText('Check command'), { target: { value: 'x'.repeat(301) } });
    fireEvent.input(section.getByLabelText('Always allowed tools'), { target: { value: 'rm -rf' } });
    expect(section.getAllByRole('alert').map((a) => a.textContent)).toEqual([
      'The check command must be one line of up to 300 characters.',
      'Tool names use letters, digits, _ and single -.',
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(backend.actions('save')).toHaveLength(0);
  });

  it('ask for a model where the connection needs one, and keep another vendor’s off a program', async () => {
    const backend = makeBackend({ state: { agents: [{ ...bob }, ada], accounts: [account, spare] } });
    selectedAgent.value = 'a2';
    await start(root());
    const model = await screen.findByLabelText('Model');
    expect(screen.getByRole('alert').textContent).toBe('This connection needs a model: choose one or type its name.');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(backend.actions('save')).toHaveLength(0);
    // A name the account does not report can be typed.
    fireEvent.input(model, { target: { value: 'my-fine-tune' } });
    expect(screen.queryByRole('alert')).toBeNull();
    fireEvent.change(document.getElementById('agent-account')!, { target: { value: 'k1' } });
    fireEvent.input(document.getElementById('agent-model')!, { target: { value: 'claude-opus' } });
    expect(screen.getByRole('alert').textContent).toBe('This model belongs to another provider’s program.');
  });

  it('offer each program only the permissions it honours, worded as it behaves', () => {
    const texts = (method: string | undefined, current = 'read-only') => permissionChoices(method, current).map((c) => `${c.value}: ${c.text}`);
    expect(texts('claude-code')).toContain('ask: Ask — asks before each tool');
    expect(texts('codex').find((c) => c.startsWith('ask'))).toMatch(/^ask: Approve for me .* nobody is asked$/);
    expect(texts('gemini-cli').some((c) => c.startsWith('ask'))).toBe(false);
    // A stored choice is never lost from the form.
    expect(texts('gemini-cli', 'ask').find((c) => c.startsWith('ask'))).toMatch(/cannot hand its questions to Velmar/);
  });

  it('keep the fallback accounts in the order they are tried, and say which cannot stand in', async () => {
    const claude = { id: 'k3', alias: 'Claude', method: 'claude-code', provider: 'anthropic', status: 'connected' };
    const reader = { id: 'k4', alias: 'Reader', method: 'codex', provider: 'openai', execution: 'project-read' };
    // Hand-edited: an account that was removed by hand, then one that exists.
    const backend = makeBackend({ state: { agents: [{ ...ada, fallbackAccounts: ['gone', 'k3'] }, bob], accounts: [account, spare, claude, reader] } });
    await start(root());
    const group = within(await screen.findByRole('group', { name: 'Fallback accounts' }));
    const order = () => within(group.getByRole('list', { name: 'Tried in this order' })).getAllByRole('checkbox').map((c) => (c as HTMLInputElement).value);
    expect(order()).toEqual(['gone', 'k3']);
    expect(group.getByRole('alert').textContent).toBe('An account in this list no longer exists: untick it.');
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(backend.actions('save')).toHaveLength(0);
    expect(group.getByLabelText('Spare key').getAttribute('aria-describedby')).toBeTruthy();
    expect(group.getByText('Takes over chats only, not work in folders or team steps.')).toBeTruthy();
    expect(group.getByText('Never takes over: it only reads the project.')).toBeTruthy();
    // The agent's own account is not offered.
    expect(group.queryByLabelText('Codex')).toBeNull();
    fireEvent.click(group.getByLabelText('gone'));
    fireEvent.click(group.getByLabelText('Spare key'));
    expect(order()).toEqual(['k3', 'k2']);
    expect(group.getByRole('button', { name: 'Try Claude earlier' }).hasAttribute('disabled')).toBe(true);
    fireEvent.click(group.getByRole('button', { name: 'Try Spare key earlier' }));
    expect(order()).toEqual(['k2', 'k3']);
    expect(group.queryByRole('alert')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(backend.actions('save')).toHaveLength(1));
    expect((backend.actions('save')[0].args.payload as { value: { fallbackAccounts: unknown } }).value.fallbackAccounts).toEqual(['k2', 'k3']);
  });

  it('leave a record untouched when nothing changed', () => {
    const odd = { id: 'a', name: 'A', tools: { web: false, other: 1 }, historyAccess: 'weird', juniors: 'x' } as never;
    expect(applyExtras(odd, extrasOf(odd), extrasOf(odd))).toEqual(odd);
  });
});

describe('folders for agents', () => {
  it('lists a folder, saves the chosen subfolders and shows the engine’s refusal', async () => {
    view.value = 'settings';
    const backend = makeBackend({ state: { agents: [ada], accounts: [account] } });
    await start(root());
    const section = within(await screen.findByTestId('agent-folders-settings'));
    fireEvent.input(section.getByLabelText('Folder'), { target: { value: '/nowhere' } });
    fireEvent.click(section.getByRole('button', { name: 'Show subfolders' }));
    expect((await section.findByRole('alert')).textContent).toBe('The folder does not exist');
    fireEvent.input(section.getByLabelText('Folder'), { target: { value: '/home/me/Work' } });
    fireEvent.click(section.getByRole('button', { name: 'Show subfolders' }));
    fireEvent.click(await section.findByLabelText('Clients'));
    expect(section.getByText(/may hold private data/)).toBeTruthy();
    fireEvent.click(section.getByRole('button', { name: 'Save folders' }));
    await section.findByText('Saved');
    expect(backend.actions('saveAgentFolders').map((m) => m.args.payload)).toEqual([{ base: '/home/me/Work', allowed: ['Clients'] }]);
  });
});

describeLocaleTables('agent setting texts', areaTables('agentSettings'));
