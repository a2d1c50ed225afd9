import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/preact';
import { setTransport } from '../src/bridge';
import { language } from '../src/locales';
import { start } from '../src/main';
import { capabilities } from '../src/lib/capabilities';
import { chatList, firstMessageTitles } from '../src/lib/conversations';
import { dirtyForm, pendingLeave } from '../src/lib/leave';
import { finalTexts } from '../src/lib/runs';
import { addAccountOpen, drawerTask, selectedAccount, selectedAgent, selectedChat, selectedProject, view } from '../src/lib/nav';
import { defaultPreferences, preferences } from '../src/lib/prefs';
import { emptyProgress, progress } from '../src/lib/progress';
import { emptyWorkspace, refreshWorkspace, workspaceData } from '../src/lib/workspace';
import { appVersion, workspace } from '../src/status';
import { makeBackend } from './fake-backend';

const agent = { id: 'a1', name: 'Ada', accountId: 'k1', model: 'gpt-x', permission: 'read-only' };
const account = { id: 'k1', alias: 'OpenAI key', method: 'api', provider: 'openai-api', status: 'connected', models: ['gpt-x', 'gpt-y'] };
const conversations = () => [
  { id: 'c1', title: 'Older chat', agentId: 'a1', timestamp: 1_700_000_000, organization: {}, messages: [{ id: 'm1', role: 'user', text: 'Hi', timestamp: 1_700_000_000 }, { id: 'm2', role: 'assistant', text: 'Hello **there**', timestamp: 1_700_000_010 }] },
  { id: 'c2', title: 'Pinned chat', agentId: 'a1', timestamp: 1_600_000_000, organization: { pinned: true }, messages: [] },
];

let root: HTMLElement;

beforeEach(() => {
  document.body.innerHTML = '<div id="root"><div role="status">Opening Velmar…</div></div>';
  root = document.getElementById('root')!;
  workspaceData.value = emptyWorkspace;
  chatList.value = { query: '', items: [], total: 0, loading: true, loaded: false, indexing: false, error: null };
  firstMessageTitles.value = {};
  finalTexts.value = {};
  dirtyForm.value = null;
  pendingLeave.value = null;
  addAccountOpen.value = false;
  selectedAccount.value = null;
  selectedProject.value = null;
  language.value = 'en';
  capabilities.value = {};
  view.value = 'chats';
  selectedChat.value = null;
  selectedAgent.value = null;
  drawerTask.value = null;
  progress.value = emptyProgress;
  preferences.value = defaultPreferences;
  workspace.value = { kind: 'checking' };
  appVersion.value = null;
  delete document.documentElement.dataset.theme;
});

afterEach(() => {
  render(null, root);
  cleanup();
  setTransport(null);
});

function rail() {
  return within(screen.getByRole('navigation', { name: 'Main navigation' }));
}

async function openChat(title: string) {
  fireEvent.click(await screen.findByText(title));
  return screen.findByRole('log', { name: 'Messages' });
}

describe('start-up', () => {
  it('replaces the splash and offers only what the backend has', async () => {
    makeBackend({ missing: ['workspace_call', 'create_run', 'decide_run', 'cancel_run', 'save_api_key', 'check_account', 'usage_report'] });
    await start(root);
    expect(root.textContent).not.toContain('Opening Velmar');
    expect(rail().getAllByRole('button').map((b) => b.getAttribute('aria-label'))).toEqual(['Settings']);
    expect(screen.getByTestId('workspace-status').textContent).toBe('Your workspace is open and ready.');
    expect(screen.getByTestId('app-version').textContent).toBe('0.2.98');
  });

  it('shows a locked workspace with the backend text instead of the workspace', async () => {
    const backend = makeBackend();
    setTransport({
      post: async (m) => (m.name === 'startup_database_status' ? { error: 'Workspace is already open or its lock is unavailable', recoverable: false, locked: true, redirected: null } : '0.2.98'),
    });
    await start(root);
    expect(screen.getByRole('alert').textContent).toContain('Another Velmar window has this workspace open.');
    expect(screen.getByText('Workspace is already open or its lock is unavailable')).toBeTruthy();
    expect(screen.queryByRole('navigation')).toBeNull();
    expect(backend.calls('workspace_call')).toHaveLength(0);
  });
});

describe('chats', () => {
  it('lists pinned chats first and searches through the index', async () => {
    const backend = makeBackend({ state: { agents: [agent], accounts: [account], conversations: conversations() } });
    await start(root);
    const list = await screen.findByRole('list', { name: 'Conversations' });
    await waitFor(() => expect(within(list).getAllByRole('listitem')).toHaveLength(2));
    expect(within(list).getAllByRole('listitem').map((li) => li.querySelector('.chat-row-title')!.textContent)).toEqual(['Pinned chat', 'Older chat']);
    fireEvent.input(screen.getByRole('searchbox', { name: 'Search chats' }), { target: { value: 'older' } });
    await waitFor(() => expect(backend.actions('search').at(-1)!.args.payload).toEqual({ query: 'older', offset: 0 }));
    await waitFor(() => expect(within(screen.getByRole('list', { name: 'Conversations' })).getAllByRole('listitem')).toHaveLength(1));
  });

  it("draws a row's pin icon once the row is hovered or its button focused, and pins from it", async () => {
    const backend = makeBackend({ state: { agents: [agent], accounts: [account], conversations: conversations() } });
    await start(root);
    const list = await screen.findByRole('list', { name: 'Conversations' });
    await waitFor(() => expect(within(list).getAllByRole('listitem')).toHaveLength(2));
    const pin = within(list).getByRole('button', { name: 'Pin: Older chat' });
    const unpin = within(list).getByRole('button', { name: 'Unpin: Pinned chat' });
    expect(pin.querySelector('svg')).toBeNull();
    expect(unpin.querySelector('svg')).toBeNull();
    fireEvent.mouseEnter(pin.closest('.chat-row')!);
    await waitFor(() => expect(pin.querySelector('svg')).not.toBeNull());
    fireEvent.focus(unpin);
    await waitFor(() => expect(unpin.querySelector('svg')).not.toBeNull());
    fireEvent.click(pin);
    await waitFor(() => expect(backend.actions('organize').at(-1)!.args.payload).toEqual({ id: 'c1', patch: { pinned: true } }));
  });

  it('sends with Enter, not with Shift+Enter, and approves the pending run', async () => {
    const backend = makeBackend({ state: { agents: [agent], accounts: [account], conversations: conversations() } });
    await start(root);
    const log = await openChat('Older chat');
    await within(log).findByText('there');
    const box = screen.getByRole('textbox', { name: 'Message' });
    fireEvent.input(box, { target: { value: 'Line one' } });
    fireEvent.keyDown(box, { key: 'Enter', shiftKey: true });
    expect(backend.calls('create_run')).toHaveLength(0);
    fireEvent.keyDown(box, { key: 'Enter' });
    await waitFor(() => expect(backend.calls('create_run')).toHaveLength(1));
    expect(backend.calls('create_run')[0].args).toMatchObject({ conversationId: 'c1', accountId: 'k1', agentId: 'a1', model: 'gpt-x', prompt: 'Line one', includeContext: true });
    const card = await screen.findByRole('article', { name: 'Waiting for your approval' });
    expect(within(card).getByText('Line one')).toBeTruthy();
    fireEvent.click(within(card).getByRole('button', { name: 'Approve' }));
    await waitFor(() => expect(backend.calls('decide_run')[0]?.args).toEqual({ id: 't1', approve: true }));
  });

  it('shows the sent message at once and keeps one copy of it until the stored one replaces it', async () => {
    const backend = makeBackend({ state: { agents: [agent], accounts: [account], conversations: conversations() } });
    await start(root);
    const log = await openChat('Older chat');
    await within(log).findByText('there');
    const mine = () => [...log.querySelectorAll('.message.mine')].filter((m) => m.textContent === 'Please check');
    const box = screen.getByRole('textbox', { name: 'Message' });
    fireEvent.input(box, { target: { value: 'Please check' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    // Before the backend answers, then while the task waits for approval.
    expect(mine()).toHaveLength(1);
    const card = await screen.findByRole('article', { name: 'Waiting for your approval' });
    expect(mine()).toHaveLength(1);
    expect(mine()[0].compareDocumentPosition(card) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    fireEvent.click(within(card).getByRole('button', { name: 'Approve' }));
    await waitFor(() => expect(log.querySelector('[data-task=t1][data-status=queued]')).toBeTruthy());
    expect(mine()).toHaveLength(1);
    // The run starts and stores the message; the chat shows that copy only.
    backend.startRun('t1');
    await refreshWorkspace();
    await waitFor(() => expect(log.querySelector('[data-task=t1][data-status=running]')).toBeTruthy());
    await waitFor(() => expect(backend.actions('conversation').length).toBeGreaterThan(1));
    await waitFor(() => expect(mine()).toHaveLength(1));
    expect(mine()[0].closest('.message')!.classList.contains('pending')).toBe(false);
  });

  it('streams an answer into the row that becomes the stored answer, and Stop keeps what came', async () => {
    const running = { id: 'r1', conversationId: 'c1', agentId: 'a1', status: 'running', createdAt: 1_700_000_020 };
    const backend = makeBackend({ state: { agents: [agent], accounts: [account], conversations: conversations(), tasks: [running] } });
    await start(root);
    const log = await openChat('Older chat');
    const row = () => log.querySelector<HTMLElement>('[data-task=r1]');
    await waitFor(() => expect(row()?.dataset.status).toBe('running'));
    // No activity yet: no empty box, only the row's footer.
    expect(row()!.textContent).not.toContain('Starting');
    backend.emit({ id: 'r1', activity: [{ at: 1, kind: 'terminal', text: 'npm test' }] });
    backend.emit({ id: 'r1', delta: 'Partial answer that goes on' });
    await within(row()!).findByText('npm test');
    await within(row()!).findByText('Partial answer that goes on');
    // Tokens are counted while it streams (an estimate until usage comes).
    expect(within(row()!).getByTestId('answer-tokens').textContent).toBe('≈ 7 tokens');
    const element = row();
    fireEvent.click(within(element!).getByRole('button', { name: 'Stop' }));
    await waitFor(() => expect(backend.calls('cancel_run')[0]?.args).toEqual({ id: 'r1' }));
    // The run ends stopped without a stored answer: the partial text stays,
    // in the same element, marked as stopped.
    backend.state.tasks[0].status = 'cancelled';
    await refreshWorkspace();
    await waitFor(() => expect(row()?.dataset.status).toBe('cancelled'));
    expect(row()).toBe(element);
    expect(row()!.textContent).toContain('Partial answer that goes on');
    expect(row()!.textContent).toContain('Stopped');
  });

  it('keeps the streamed row in place when the stored answer replaces it', async () => {
    const running = { id: 'r1', conversationId: 'c1', agentId: 'a1', status: 'running', createdAt: 1_700_000_020, usage: { totalTokens: 1234 } };
    const backend = makeBackend({ state: { agents: [agent], accounts: [account], conversations: conversations(), tasks: [running] } });
    await start(root);
    const log = await openChat('Older chat');
    backend.emit({ id: 'r1', delta: 'The **whole** answer' });
    const row = () => log.querySelector<HTMLElement>('[data-task=r1]');
    await waitFor(() => expect(row()?.textContent).toContain('whole'));
    expect(within(row()!).getByTestId('answer-tokens').textContent).toBe('1,234 tokens');
    const element = row()!;
    const c1 = backend.state.conversations.find((c) => c.id === 'c1')!;
    c1.messages.push({ id: 'u-r1', role: 'user', text: 'q', timestamp: 1_700_000_030, metadata: { taskId: 'r1' } });
    c1.messages.push({ id: 'a-r1', role: 'assistant', text: 'The **whole** answer', timestamp: 1_700_000_040, metadata: { taskId: 'r1' } });
    backend.state.tasks[0].status = 'completed';
    await refreshWorkspace();
    await waitFor(() => expect(row()?.dataset.status).toBe('completed'));
    await waitFor(() => expect(backend.actions('conversation').length).toBeGreaterThan(1));
    expect(row()).toBe(element);
    expect(element.querySelector('strong')?.textContent).toBe('whole');
    expect([...log.querySelectorAll('.message.theirs')].filter((m) => m.textContent?.includes('whole'))).toHaveLength(1);
  });

  it('hides sending and deciding while those commands are not built', async () => {
    const waiting = { id: 'w1', conversationId: 'c1', agentId: 'a1', status: 'waiting-approval', createdAt: 1_700_000_020, prompt: 'Do it' };
    makeBackend({ missing: ['create_run', 'decide_run'], state: { agents: [agent], accounts: [account], conversations: conversations(), tasks: [waiting] } });
    await start(root);
    await openChat('Older chat');
    const card = await screen.findByRole('article', { name: 'Waiting for your approval' });
    expect(within(card).queryByRole('button', { name: 'Approve' })).toBeNull();
    expect(screen.queryByRole('textbox', { name: 'Message' })).toBeNull();
    expect(screen.getByText('Sending messages is not available in this build yet.')).toBeTruthy();
  });

  it('starts a new chat with the chosen agent', async () => {
    const backend = makeBackend({ state: { agents: [agent], accounts: [account], conversations: [] } });
    await start(root);
    await screen.findByText('No chats yet. Start one with an agent.');
    // The key listener is added after the first paint: press until it answers.
    const box = await waitFor(() => {
      fireEvent.keyDown(window, { key: 'n', ctrlKey: true });
      return screen.getByRole('textbox', { name: 'Message' });
    });
    fireEvent.input(box, { target: { value: 'First message' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    await waitFor(() => expect(backend.calls('create_run')).toHaveLength(1));
    expect(backend.actions('newConversation')[0].args.payload).toEqual({ agentId: 'a1', accountId: 'k1', projectId: '' });
    expect(backend.calls('create_run')[0].args.conversationId).toBe('c1');
  });
});

describe('screens loaded on demand', () => {
  it('open on their screen at once and keep the shown one until the next is there', async () => {
    makeBackend({ state: { agents: [agent], accounts: [account], conversations: conversations() } });
    await start(root);
    // The opening screen is drawn with the first frame, never its loading line.
    expect(document.querySelector('.shell')?.getAttribute('data-view')).toBe('chats');
    expect(screen.queryByTestId('screen-loading')).toBeNull();
    expect(screen.getByRole('searchbox', { name: 'Search chats' })).toBeTruthy();
    const seen = new Set<string>();
    const watch = new MutationObserver(() => {
      const shell = document.querySelector('.shell');
      seen.add(`${shell?.getAttribute('data-view')}:${screen.queryByTestId('screen-loading') ? 'loading' : 'drawn'}`);
    });
    watch.observe(root, { childList: true, subtree: true, attributes: true });
    for (const [name, shown] of [['Agents', 'agents'], ['Automation', 'automation'], ['Settings', 'settings']] as const) {
      fireEvent.click(rail().getByRole('button', { name }));
      await waitFor(() => expect(document.querySelector('.shell')?.getAttribute('data-view')).toBe(shown));
      expect(document.querySelector('.main')?.children.length).toBeGreaterThan(0);
    }
    watch.disconnect();
    // Between two screens the window showed one of them, never an empty pane.
    expect([...seen].filter((state) => state.endsWith(':loading'))).toEqual([]);
  });
});

describe('keyboard', () => {
  it('Ctrl+K goes to the chat search from every screen, never the composer', async () => {
    makeBackend({ state: { agents: [agent], accounts: [account], conversations: conversations() } });
    await start(root);
    await openChat('Older chat');
    // The key listener is added after the first paint: press until it answers.
    await waitFor(() => {
      fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
      expect(document.activeElement).toBe(screen.getByRole('searchbox', { name: 'Search chats' }));
    });
    for (const name of ['Agents', 'Projects', 'Automation', 'Accounts', 'Settings', 'Chats']) {
      fireEvent.click(rail().getByRole('button', { name }));
      (document.activeElement as HTMLElement | null)?.blur();
      fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
      await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('searchbox', { name: 'Search chats' })));
      // The composer of the open chat is there and stays unfocused.
      expect(screen.getByRole('textbox', { name: 'Message' })).toBeTruthy();
      await new Promise((r) => setTimeout(r, 40));
      expect(document.activeElement?.getAttribute('aria-label')).toBe('Search chats');
    }
  });
});

describe('telling chats apart', () => {
  it('titles an untitled chat from its first message, marks search matches and renames inline', async () => {
    const chats = [
      { id: 'c1', title: 'New conversation', agentId: 'a1', timestamp: 1_700_000_000, organization: {}, messages: [{ id: 'm1', role: 'user', text: '  Plan the   launch\nwith details', timestamp: 1 }, { id: 'm2', role: 'assistant', text: 'The rocket lifts off at noon.', timestamp: 2 }] },
      { id: 'c2', title: 'Budget review', agentId: 'a1', timestamp: 1_600_000_000, organization: {}, messages: [] },
    ];
    const backend = makeBackend({ state: { agents: [agent], accounts: [account], conversations: chats } });
    await start(root);
    const list = await screen.findByRole('list', { name: 'Conversations' });
    await within(list).findByText('Plan the launch');
    // Found by a message's words: the words around the match, the match marked.
    fireEvent.input(screen.getByRole('searchbox', { name: 'Search chats' }), { target: { value: 'rocket' } });
    const snippet = await screen.findByTestId('snippet');
    expect(snippet.textContent).toBe('The rocket lifts off at noon.');
    expect(snippet.querySelector('mark')?.textContent).toBe('rocket');
    fireEvent.input(screen.getByRole('searchbox', { name: 'Search chats' }), { target: { value: 'budg' } });
    await waitFor(() => expect(list.querySelector('mark')?.textContent).toBe('Budg'));
    // Rename: Enter keeps the new title, and it is the chat's own title.
    fireEvent.click(within(list).getByText('Budg').closest('button')!);
    fireEvent.click(await screen.findByRole('button', { name: /Rename/ }));
    const field = screen.getByRole('textbox', { name: 'Chat title' });
    fireEvent.input(field, { target: { value: 'Budget 2027' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    await waitFor(() => expect(backend.actions('organize')[0]?.args.payload).toEqual({ id: 'c2', patch: { title: 'Budget 2027' } }));
    await screen.findByRole('heading', { name: /Budget 2027/ });
  });

  it('asks for the titles of all untitled listed chats in one call, without opening them', async () => {
    const untitled = (id: string, text: string) => ({ id, title: 'New conversation', agentId: 'a1', timestamp: 1_700_000_000, organization: {}, messages: [{ id: `${id}-m`, role: 'user', text, timestamp: 1 }] });
    const backend = makeBackend({ state: { agents: [agent], accounts: [account], conversations: [untitled('u1', 'First plan'), untitled('u2', '<tag>'), untitled('u3', 'Third plan')] } });
    await start(root);
    const list = await screen.findByRole('list', { name: 'Conversations' });
    await within(list).findByText('First plan');
    await within(list).findByText('Third plan');
    expect(backend.actions('firstMessageTitles').map((a) => a.args.payload)).toEqual([{ ids: ['u1', 'u2', 'u3'] }]);
    expect(backend.actions('conversation')).toHaveLength(0);
  });

  it('shows loading, not an empty list, until the first list answer', async () => {
    const backend = makeBackend({ state: { agents: [agent], accounts: [account], conversations: conversations() } });
    const release = backend.holdSearch();
    await start(root);
    expect(screen.getByTestId('chats-loading').textContent).toBe('Loading your chats…');
    expect(screen.queryByText('No chats yet. Start one with an agent.')).toBeNull();
    release();
    await screen.findByText('Older chat');
  });
});

describe('first run', () => {
  it('leads from no account to an account, then an agent, then the first chat', async () => {
    const backend = makeBackend({ state: { conversations: [] } });
    await start(root);
    fireEvent.click(await screen.findByRole('button', { name: 'Add an account' }));
    await screen.findByRole('dialog', { name: 'Add an account' });
    backend.state.accounts.push(account);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    await refreshWorkspace();
    fireEvent.click(rail().getByRole('button', { name: 'Chats' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Add an agent' }));
    // The new agent form starts in its first field.
    await waitFor(() => expect(document.activeElement?.id).toBe('agent-name'));
  });

  it('creates a chat only once its first message is taken', async () => {
    const backend = makeBackend({ state: { agents: [agent], accounts: [account], conversations: [] }, refuse: { create_run: 'Check and connect this account before sending' } });
    await start(root);
    fireEvent.click(await screen.findByRole('button', { name: 'New chat' }));
    const box = await screen.findByRole('textbox', { name: 'Message' });
    fireEvent.input(box, { target: { value: 'Hello' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    // The refusal names the account and leads to it; no chat is left behind.
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('The account “OpenAI key” is not connected yet.');
    await waitFor(() => expect(backend.actions('deleteConversation')).toHaveLength(1));
    expect(backend.state.conversations).toHaveLength(0);
    expect((screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement).value).toBe('Hello');
    fireEvent.click(within(alert).getByRole('button', { name: 'Open “OpenAI key”' }));
    await screen.findByRole('heading', { name: 'OpenAI key', level: 1 });
  });
});

describe('agents, accounts and settings', () => {
  it('creates an agent through the workspace call and shows refusals as worded', async () => {
    const backend = makeBackend({ state: { accounts: [account] } });
    await start(root);
    fireEvent.click(rail().getByRole('button', { name: 'Agents' }));
    fireEvent.click((await screen.findAllByRole('button', { name: 'New agent' }))[0]);
    fireEvent.input(screen.getByLabelText('Name'), { target: { value: 'Bea' } });
    fireEvent.change(screen.getByLabelText('Account'), { target: { value: 'k1' } });
    // A key connection answers only for a named model.
    fireEvent.input(screen.getByLabelText('Model'), { target: { value: 'gpt-x' } });
    fireEvent.click(screen.getByRole('radio', { name: /^Work/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await waitFor(() => expect(backend.actions('save')).toHaveLength(1));
    const { kind, value } = backend.actions('save')[0].args.payload as { kind: string; value: Record<string, unknown> };
    expect(kind).toBe('agents');
    expect(value).toMatchObject({ name: 'Bea', accountId: 'k1', permission: 'work', personalSetup: true });
    expect(typeof value.id).toBe('string');
    await screen.findByRole('heading', { name: 'Bea' });
  });

  it('stores an agent that runs without the user\'s own setup', async () => {
    const backend = makeBackend({ state: { accounts: [account] } });
    await start(root);
    fireEvent.click(rail().getByRole('button', { name: 'Agents' }));
    fireEvent.click((await screen.findAllByRole('button', { name: 'New agent' }))[0]);
    fireEvent.input(screen.getByLabelText('Name'), { target: { value: 'Cleo' } });
    fireEvent.change(screen.getByLabelText('Account'), { target: { value: 'k1' } });
    // A key connection answers only for a named model.
    fireEvent.input(screen.getByLabelText('Model'), { target: { value: 'gpt-x' } });
    // Read-only agents never use it, so the switch appears with more access.
    expect(screen.queryByLabelText(/own agent-program setup/)).toBeNull();
    fireEvent.click(screen.getByRole('radio', { name: /^Work/ }));
    const setup = screen.getByLabelText(/own agent-program setup/) as HTMLInputElement;
    expect(setup.checked).toBe(true);
    fireEvent.click(setup);
    fireEvent.click(screen.getByRole('button', { name: 'Create' }));
    await waitFor(() => expect(backend.actions('save')).toHaveLength(1));
    const { value } = backend.actions('save')[0].args.payload as { value: Record<string, unknown> };
    expect(value).toMatchObject({ name: 'Cleo', permission: 'work', personalSetup: false });
  });

  it('gives an agent its mailbox, keeping its other channels', async () => {
    const channel = (id: string, platform: string, name: string) => ({ id: `publish-channel:${id}`, kind: 'publish-channel', platform, name });
    const backend = makeBackend({
      state: {
        accounts: [account],
        agents: [{ ...agent, publishChannels: ['publish-channel:x', 'publish-channel:m1'] }],
        settings: [channel('m1', 'email', 'Work mail'), channel('m2', 'email', 'Shop mail'), channel('x', 'x', 'X')],
      },
    });
    await start(root);
    fireEvent.click(rail().getByRole('button', { name: 'Agents' }));
    fireEvent.click(await screen.findByRole('button', { name: /Ada/ }));
    const mailbox = (await screen.findByLabelText('Mailbox')) as HTMLSelectElement;
    await waitFor(() => expect(mailbox.value).toBe('publish-channel:m1'));
    expect([...mailbox.options].map((o) => o.text)).toEqual(['No mailbox', 'Work mail', 'Shop mail']);
    // Runs take the first e-mail channel: the chosen one leads, no other mailbox stays.
    fireEvent.change(mailbox, { target: { value: 'publish-channel:m2' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(backend.actions('save')).toHaveLength(1));
    const saved = backend.actions('save')[0].args.payload as { value: Record<string, unknown> };
    expect(saved.value.publishChannels).toEqual(['publish-channel:m2', 'publish-channel:x']);
    fireEvent.change(screen.getByLabelText('Mailbox'), { target: { value: '' } });
    fireEvent.click(await screen.findByRole('button', { name: 'Save' }));
    await waitFor(() => expect(backend.actions('save')).toHaveLength(2));
    const cleared = backend.actions('save')[1].args.payload as { value: Record<string, unknown> };
    expect(cleared.value.publishChannels).toEqual(['publish-channel:x']);
  });

  it('lets an agent propose posts for the channels ticked on its page', async () => {
    const channel = (id: string, platform: string, name: string) => ({ id: `publish-channel:${id}`, kind: 'publish-channel', platform, name });
    const backend = makeBackend({
      state: {
        accounts: [account],
        agents: [{ ...agent, publishChannels: ['publish-channel:m1'] }],
        settings: [channel('m1', 'email', 'Work mail'), channel('x', 'x', 'Shop X'), channel('d', 'discord', 'Community')],
      },
    });
    await start(root);
    fireEvent.click(rail().getByRole('button', { name: 'Agents' }));
    fireEvent.click(await screen.findByRole('button', { name: /Ada/ }));
    const group = await screen.findByRole('group', { name: 'Publishing channels' });
    expect(within(group).queryByLabelText(/Work mail/)).toBeNull();
    fireEvent.click(within(group).getByLabelText('Community (Discord)'));
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(backend.actions('save')).toHaveLength(1));
    const saved = backend.actions('save')[0].args.payload as { value: Record<string, unknown> };
    expect(saved.value.publishChannels).toEqual(['publish-channel:m1', 'publish-channel:d']);
  });

  it('adds an API key account: the record first, then the key', async () => {
    const backend = makeBackend({ state: { accounts: [] } });
    await start(root);
    fireEvent.click(rail().getByRole('button', { name: 'Accounts' }));
    fireEvent.click((await screen.findAllByRole('button', { name: 'Add an account' }))[0]);
    const dialog = await screen.findByRole('dialog', { name: 'Add an account' });
    fireEvent.change(within(dialog).getByLabelText('Service'), { target: { value: 'deepseek' } });
    fireEvent.input(within(dialog).getByLabelText('API key'), { target: { value: 'sk-test' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(backend.calls('save_api_key')).toHaveLength(1));
    const record = (backend.actions('save')[0].args.payload as { value: Record<string, unknown> }).value;
    expect(record).toMatchObject({ method: 'api', provider: 'deepseek', alias: 'DeepSeek' });
    expect(backend.calls('save_api_key')[0].args).toEqual({ id: record.id, key: 'sk-test' });
    expect(JSON.stringify(backend.actions('save'))).not.toContain('sk-test');
  });

  it('adds a local Ollama account with no key, at its usual address unless another is given', async () => {
    const backend = makeBackend({ state: { accounts: [] } });
    await start(root);
    fireEvent.click(rail().getByRole('button', { name: 'Accounts' }));
    fireEvent.click((await screen.findAllByRole('button', { name: 'Add an account' }))[0]);
    const dialog = await screen.findByRole('dialog', { name: 'Add an account' });
    fireEvent.change(within(dialog).getByLabelText('Service'), { target: { value: 'ollama' } });
    expect(within(dialog).queryByLabelText('API key')).toBeNull();
    expect(within(dialog).getByLabelText<HTMLInputElement>('Address').placeholder).toBe('http://127.0.0.1:11434');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(backend.calls('check_account')).toHaveLength(1));
    const record = (backend.actions('save')[0].args.payload as { value: Record<string, unknown> }).value;
    expect(record).toMatchObject({ method: 'ollama', provider: 'ollama', alias: 'Ollama (this computer)' });
    expect(record.endpoint).toBeUndefined();
    expect(backend.calls('save_api_key')).toHaveLength(0);
  });

  it('adds an agent program account with its own sign-in, without a key', async () => {
    const backend = makeBackend({ state: { accounts: [] } });
    await start(root);
    fireEvent.click(rail().getByRole('button', { name: 'Accounts' }));
    fireEvent.click((await screen.findAllByRole('button', { name: 'Add an account' }))[0]);
    const dialog = await screen.findByRole('dialog', { name: 'Add an account' });
    fireEvent.change(within(dialog).getByLabelText('Service'), { target: { value: 'codex' } });
    expect(within(dialog).queryByLabelText('API key')).toBeNull();
    await within(dialog).findByText('Leave empty to use /usr/local/bin/codex.');
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(backend.calls('check_account')).toHaveLength(1));
    const record = (backend.actions('save')[0].args.payload as { value: Record<string, unknown> }).value;
    expect(record).toMatchObject({ method: 'codex', provider: 'openai', alias: 'Codex', profile: 'isolated' });
    expect(record.executable).toBeUndefined();
    expect(backend.calls('save_api_key')).toHaveLength(0);

    // Gemini CLI has no program field; the chosen file of a Claude Code account is kept.
    fireEvent.click((await screen.findAllByRole('button', { name: 'Add an account' }))[0]);
    const again = await screen.findByRole('dialog', { name: 'Add an account' });
    fireEvent.change(within(again).getByLabelText('Service'), { target: { value: 'claude-code' } });
    fireEvent.change(within(again).getByLabelText('Sign-in'), { target: { value: 'default' } });
    fireEvent.input(within(again).getByLabelText('Program file'), { target: { value: '/opt/claude/bin/claude' } });
    fireEvent.click(within(again).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(backend.actions('save')).toHaveLength(2));
    expect((backend.actions('save')[1].args.payload as { value: Record<string, unknown> }).value).toMatchObject({
      method: 'claude-code',
      provider: 'anthropic',
      profile: 'default',
      executable: '/opt/claude/bin/claude',
    });
  });

  it('adds a Gemini CLI account with an API key, the key saved after the record', async () => {
    const backend = makeBackend({ state: { accounts: [] } });
    await start(root);
    fireEvent.click(rail().getByRole('button', { name: 'Accounts' }));
    fireEvent.click((await screen.findAllByRole('button', { name: 'Add an account' }))[0]);
    const dialog = await screen.findByRole('dialog', { name: 'Add an account' });
    fireEvent.change(within(dialog).getByLabelText('Service'), { target: { value: 'gemini-cli' } });
    expect(within(dialog).queryByLabelText('Program file')).toBeNull();
    fireEvent.input(within(dialog).getByLabelText('API key'), { target: { value: 'AIza-test' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(backend.calls('check_account')).toHaveLength(1));
    const record = (backend.actions('save')[0].args.payload as { value: Record<string, unknown> }).value;
    expect(record).toMatchObject({ method: 'gemini-cli', provider: 'google', profile: 'isolated' });
    expect(backend.calls('save_api_key')[0].args).toEqual({ id: record.id, key: 'AIza-test' });
    expect(JSON.stringify(backend.actions('save'))).not.toContain('AIza-test');
  });

  it('signs a Claude Code account in within the window and passes the pasted code back', async () => {
    const backend = makeBackend({ state: { accounts: [{ id: 'cc-1', alias: 'My Claude', method: 'claude-code', provider: 'anthropic', profile: 'isolated' }] } });
    await start(root);
    fireEvent.click(rail().getByRole('button', { name: 'Accounts' }));
    fireEvent.click(await screen.findByRole('button', { name: /My Claude/ }));
    fireEvent.click(await screen.findByRole('button', { name: 'Sign in' }));
    const field = await screen.findByLabelText('Code from the sign-in page');
    fireEvent.input(field, { target: { value: 'abcdefghijklmnopqrstuvwxyz#123' } });
    fireEvent.click(screen.getByRole('button', { name: 'Send the code' }));
    await waitFor(() => expect(backend.calls('login_action').some((c) => c.args.action === 'code')).toBe(true));
    expect(backend.calls('login_action').find((c) => c.args.action === 'code')!.args).toMatchObject({ id: 'cc-1', code: 'abcdefghijklmnopqrstuvwxyz#123' });
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Sign in in a terminal' }));
    await waitFor(() => expect(backend.calls('login_account')).toHaveLength(1));
  });

  it('reads a Codex account’s sign-in, plan and limits from the program', async () => {
    const backend = makeBackend({ state: { accounts: [{ id: 'cx-1', alias: 'My Codex', method: 'codex', provider: 'openai', profile: 'isolated' }] } });
    await start(root);
    fireEvent.click(rail().getByRole('button', { name: 'Accounts' }));
    fireEvent.click(await screen.findByRole('button', { name: /My Codex/ }));
    fireEvent.click(await screen.findByRole('button', { name: 'Read plan and limits' }));
    await screen.findByText('Signed in as me@example.org');
    expect(screen.getByText('42 % used')).toBeTruthy();
    expect(backend.calls('refresh_account_metadata')[0].args).toEqual({ id: 'cx-1', force: true });
  });

  it('fills a new agent from a description through a connected account', async () => {
    const backend = makeBackend({ state: { agents: [], accounts: [{ id: 'cx-1', alias: 'My Codex', method: 'codex', provider: 'openai', profile: 'isolated', status: 'connected' }] } });
    await start(root);
    fireEvent.click(rail().getByRole('button', { name: 'Agents' }));
    fireEvent.click((await screen.findAllByRole('button', { name: /New agent/ }))[0]);
    fireEvent.input(await screen.findByLabelText('What should the agent do?'), { target: { value: 'someone for our invoices' } });
    fireEvent.click(screen.getByRole('button', { name: 'Describe an agent' }));
    await waitFor(() => expect((screen.getByLabelText('Name') as HTMLInputElement).value).toBe('Mia'));
    expect((document.querySelector('#agent-personality') as HTMLTextAreaElement).value).toBe('She files invoices and never pays them.');
    expect((document.querySelector('input[name=permission][value=work]') as HTMLInputElement).checked).toBe(true);
    expect(backend.calls('draft')[0].args).toMatchObject({ kind: 'agent', input: 'someone for our invoices', language: 'en' });
  });

  it('drafts a new agent on the account the user picks when several can', async () => {
    const codex = { id: 'cx-1', alias: 'My Codex', method: 'codex', provider: 'openai', profile: 'isolated', status: 'connected' };
    const claude = { id: 'cc-1', alias: 'My Claude', method: 'claude-code', provider: 'anthropic', profile: 'isolated', status: 'connected' };
    const backend = makeBackend({ state: { agents: [], accounts: [codex, claude] } });
    await start(root);
    fireEvent.click(rail().getByRole('button', { name: 'Agents' }));
    fireEvent.click((await screen.findAllByRole('button', { name: /New agent/ }))[0]);
    fireEvent.input(await screen.findByLabelText('What should the agent do?'), { target: { value: 'someone for our invoices' } });
    fireEvent.change(screen.getByLabelText('Account that drafts it'), { target: { value: 'cc-1' } });
    fireEvent.click(screen.getByRole('button', { name: 'Describe an agent' }));
    await waitFor(() => expect((screen.getByLabelText('Name') as HTMLInputElement).value).toBe('Mia'));
    expect(backend.calls('draft').map((m) => m.args)).toEqual([{ kind: 'agent', input: 'someone for our invoices', language: 'en', accountId: 'cc-1' }]);
  });

  it('shows a stored reading’s limits with reset times, a balance, and tokens per day as a chart and a table', async () => {
    const today = new Date().toISOString().slice(0, 10);
    const resets = Math.floor(Date.UTC(2030, 0, 3, 9, 30) / 1000);
    makeBackend({
      state: {
        accounts: [
          { id: 'cc-1', alias: 'My Claude', method: 'claude-code', provider: 'anthropic', profile: 'isolated' },
          { id: 'or-1', alias: 'Router', method: 'api', provider: 'openrouter' },
        ],
        settings: [
          { id: 'account-observation:cc-1', kind: 'account-observation', status: 'reported', plan: 'max', limits: [{ id: 'session', name: '5 h', primary: { usedPercent: 45, windowDurationMins: 300, resetsAt: null }, secondary: { usedPercent: 10, windowDurationMins: 10080, resetsAt: resets } }] },
          { id: 'account-observation:or-1', kind: 'account-observation', status: 'reported', balance: '7.50 USD', limits: [{ primary: { usedPercent: 25, windowDurationMins: null, resetsAt: null } }] },
        ],
        usageDays: [
          { day: today, accountId: 'cc-1', runs: 3, totalTokens: 1200 },
          { day: today, accountId: 'or-1', runs: 1, totalTokens: 5 },
        ],
      },
    });
    await start(root);
    fireEvent.click(rail().getByRole('button', { name: 'Accounts' }));
    fireEvent.click(await screen.findByRole('button', { name: /My Claude/ }));
    await screen.findByText('45 % used');
    expect(screen.getByText(/^10 % used · resets /)).toBeTruthy();
    expect(screen.getAllByRole('meter')).toHaveLength(2);
    const table = await screen.findByRole('table', { name: 'Tokens per day' });
    expect(within(table).getByText('3')).toBeTruthy();
    expect(document.querySelectorAll('[data-chart=usage-days] rect').length).toBe(14);
    fireEvent.click(screen.getByRole('button', { name: /Router/ }));
    await screen.findByText('Balance: 7.50 USD');
    expect(screen.getByText('25 % used')).toBeTruthy();
  });

  it('keeps the add dialog open with a refused key, under the key, and leaves no account behind', async () => {
    const backend = makeBackend({ state: { accounts: [] }, refuse: { save_api_key: 'The key is not valid for this service' } });
    await start(root);
    fireEvent.click(rail().getByRole('button', { name: 'Accounts' }));
    fireEvent.click((await screen.findAllByRole('button', { name: 'Add an account' }))[0]);
    const dialog = await screen.findByRole('dialog', { name: 'Add an account' });
    const key = within(dialog).getByLabelText('API key');
    fireEvent.input(key, { target: { value: 'sk-bad' } });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Save' }));
    const error = await within(dialog).findByText('The key is not valid for this service');
    expect(error.id).toBe('account-key-error');
    expect(key.getAttribute('aria-describedby')).toContain('account-key-error');
    expect(screen.getByRole('dialog', { name: 'Add an account' })).toBeTruthy();
    expect(backend.actions('deleteEntity')).toHaveLength(1);
    expect(backend.state.accounts).toHaveLength(0);
  });

  it('asks before leaving a half-filled form, and stays when told to', async () => {
    makeBackend({ state: { accounts: [account] } });
    await start(root);
    fireEvent.click(rail().getByRole('button', { name: 'Agents' }));
    fireEvent.click((await screen.findAllByRole('button', { name: 'New agent' }))[0]);
    fireEvent.input(screen.getByLabelText('Name'), { target: { value: 'Half done' } });
    fireEvent.click(rail().getByRole('button', { name: 'Projects' }));
    const ask = await screen.findByRole('dialog', { name: 'Leave without saving?' });
    fireEvent.click(within(ask).getByRole('button', { name: 'Keep editing' }));
    expect((screen.getByLabelText('Name') as HTMLInputElement).value).toBe('Half done');
    expect(view.value).toBe('agents');
    fireEvent.click(rail().getByRole('button', { name: 'Projects' }));
    fireEvent.click(within(await screen.findByRole('dialog', { name: 'Leave without saving?' })).getByRole('button', { name: 'Leave' }));
    await waitFor(() => expect(view.value).toBe('projects'));
  });

  it('switches the interface language and names the account agents use before deleting it', async () => {
    const backend = makeBackend({ state: { agents: [agent], accounts: [account] } });
    await start(root);
    fireEvent.click(rail().getByRole('button', { name: 'Settings' }));
    fireEvent.change(screen.getByRole('combobox', { name: 'Language' }), { target: { value: 'de' } });
    await waitFor(() => expect(backend.calls('save_entry')[0]?.args).toEqual({ key: 'lang', value: 'de' }));
    await screen.findByRole('heading', { name: 'Einstellungen', level: 1 });
    expect(document.documentElement.lang).toBe('de');
    fireEvent.click(screen.getByRole('button', { name: 'Konten' }));
    fireEvent.click(await screen.findByText('OpenAI key'));
    fireEvent.click(await screen.findByRole('button', { name: 'Löschen' }));
    const ask = await screen.findByRole('dialog');
    expect(ask.textContent).toContain('Diese Agenten verwenden es: Ada.');
  });

  it('shows an unreachable service with its address and a Retry that checks again', async () => {
    const down = { ...account, provider: 'local', endpoint: 'http://127.0.0.1:1234/v1', status: 'unavailable' };
    const backend = makeBackend({ state: { accounts: [down] } });
    await start(root);
    fireEvent.click(rail().getByRole('button', { name: 'Accounts' }));
    fireEvent.click((await screen.findAllByText('OpenAI key'))[0]);
    expect((await screen.findByText(/could not be reached/)).textContent).toContain('The service at http://127.0.0.1:1234/v1 could not be reached.');
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    await waitFor(() => expect(backend.calls('check_account')[0]?.args).toEqual({ id: 'k1' }));
  });

  it('returns focus to the opener when the run drawer closes', async () => {
    const failed = { id: 'f1', conversationId: 'c1', agentId: 'a1', status: 'failed', createdAt: 1_700_000_020, error: 'No route' };
    makeBackend({ state: { agents: [agent], accounts: [account], conversations: conversations(), tasks: [failed] } });
    await start(root);
    const log = await openChat('Older chat');
    const details = await waitFor(() => within(log.querySelector<HTMLElement>('[data-task=f1]')!).getByRole('button', { name: 'Details' }));
    details.focus();
    fireEvent.click(details);
    const close = await screen.findByRole('button', { name: 'Close' });
    await waitFor(() => expect(document.activeElement).toBe(close));
    fireEvent.keyDown(close, { key: 'Escape' });
    await waitFor(() => expect(document.activeElement).toBe(details));
  });

  it('says in Settings when agents run unconfined, and only then', async () => {
    makeBackend({ unconfined: true });
    await start(root);
    fireEvent.click(rail().getByRole('button', { name: 'Settings' }));
    expect((await screen.findByTestId('agents-not-confined')).textContent).toContain('Agents are not confined here');
    render(null, root);
    makeBackend();
    document.body.innerHTML = '<div id="root"></div>';
    root = document.getElementById('root')!;
    await start(root);
    fireEvent.click(rail().getByRole('button', { name: 'Settings' }));
    await screen.findByTestId('app-version');
    expect(screen.queryByTestId('agents-not-confined')).toBeNull();
  });

  it('lists the sections beside them and finds a setting by its words', async () => {
    makeBackend();
    await start(root);
    fireEvent.click(rail().getByRole('button', { name: 'Settings' }));
    const index = await screen.findByRole('navigation', { name: 'Sections' });
    await waitFor(() => expect(within(index).getByRole('button', { name: 'Language' })).toBeTruthy());
    const groups = () => Array.from(document.querySelectorAll<HTMLElement>('.form.settings > .settings-group'));
    fireEvent.input(screen.getByTestId('settings-find'), { target: { value: 'THEME dark' } });
    await waitFor(() => expect(groups().filter((g) => !g.hidden).map((g) => g.querySelector('h2')?.textContent)).toEqual([]));
    expect(screen.getByTestId('settings-no-match').textContent).toBe('No setting matches “THEME dark”.');
    fireEvent.input(screen.getByTestId('settings-find'), { target: { value: 'dARK' } });
    await waitFor(() => expect(groups().filter((g) => !g.hidden).map((g) => g.querySelector('h2')?.textContent)).toEqual(['Appearance']));
    expect(within(index).getAllByRole('button').map((b) => b.textContent)).toEqual(['Appearance']);
    fireEvent.input(screen.getByTestId('settings-find'), { target: { value: '' } });
    await waitFor(() => expect(groups().every((g) => !g.hidden)).toBe(true));
    expect(screen.queryByTestId('settings-no-match')).toBeNull();
  });

  it('saves the appearance and puts it back when the store refuses', async () => {
    const backend = makeBackend();
    await start(root);
    fireEvent.click(rail().getByRole('button', { name: 'Settings' }));
    fireEvent.click(screen.getByRole('radio', { name: 'Dark' }));
    await waitFor(() => expect(backend.calls('save_entry')[0]?.args).toEqual({ key: 'theme', value: 'dark' }));
    expect(document.documentElement.dataset.theme).toBe('dark');
    render(null, root);
    makeBackend({ refuse: { save_entry: 'Invalid theme' } });
    document.body.innerHTML = '<div id="root"></div>';
    preferences.value = defaultPreferences;
    delete document.documentElement.dataset.theme;
    root = document.getElementById('root')!;
    await start(root);
    fireEvent.click(rail().getByRole('button', { name: 'Settings' }));
    fireEvent.click(screen.getByRole('radio', { name: 'Light' }));
    await screen.findByText('Invalid theme');
    expect(document.documentElement.dataset.theme).toBeUndefined();
  });
});

describe('project folder', () => {
  const project = { id: 'p1', name: 'Site', icon: 'code', folder: '/home/u/old', instructions: '' };
  async function openProject() {
    await start(root);
    fireEvent.click(rail().getByRole('button', { name: 'Projects' }));
    fireEvent.click(await screen.findByText('Site'));
    return (await screen.findByLabelText('Folder', { selector: 'input:not([type=radio])' })) as HTMLInputElement;
  }

  it('fills the folder from the native dialog, keeps it on cancel and saves the chosen one', async () => {
    const backend = makeBackend({ state: { projects: [project] } });
    const folder = await openProject();
    const choose = screen.getByRole('button', { name: 'Choose…' });

    fireEvent.input(screen.getByLabelText('Instructions for agents'), { target: { value: 'Be brief.' } });
    backend.dialogAnswers.push('/home/u/new site');
    fireEvent.click(choose);
    await waitFor(() => expect(folder.value).toBe('/home/u/new site'));
    expect(backend.calls('choose_file').map((m) => m.args)).toEqual([{ purpose: 'folder' }]);
    // Other fields edited meanwhile survive the dialog's answer.
    expect((screen.getByLabelText('Instructions for agents') as HTMLTextAreaElement).value).toBe('Be brief.');

    backend.dialogAnswers.push(null);
    fireEvent.click(choose);
    await waitFor(() => expect(backend.calls('choose_file')).toHaveLength(2));
    await waitFor(() => expect((choose as HTMLButtonElement).disabled).toBe(false));
    expect(folder.value).toBe('/home/u/new site');

    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(backend.state.projects[0]).toMatchObject({ id: 'p1', folder: '/home/u/new site', instructions: 'Be brief.' }));
  });

  it('shows the backend’s refusal under the field and leaves the folder as it was', async () => {
    makeBackend({ state: { projects: [project] }, refuse: { choose_file: 'File dialog failed' } });
    const folder = await openProject();
    fireEvent.click(screen.getByRole('button', { name: 'Choose…' }));
    const error = await screen.findByText('File dialog failed');
    expect(error.id).toBe('project-folder-error');
    expect(folder.getAttribute('aria-describedby')).toContain('project-folder-error');
    expect(folder.value).toBe('/home/u/old');
  });
});
