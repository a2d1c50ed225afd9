import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { setTransport, type CommandMessage } from '../src/bridge';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';
import { PromotionAccounts, type Catalogue, type PromotionAccount } from '../src/screens/PromotionAccounts';
import { areaTables, describeLocaleTables } from './locale-tables';

const catalogue: Catalogue = {
  redirectUri: 'http://127.0.0.1:53583/oauth/callback',
  services: [
    { id: 'drive', name: 'Google Drive', provider: 'google', help: 'https://help.test/drive', scope: 'Read Drive files.' },
    { id: 'outlook', name: 'Outlook', provider: 'microsoft', help: 'https://help.test/outlook', scope: 'Drafts only.' },
  ],
};

let sent: CommandMessage[];
let accounts: PromotionAccount[];
let sessionStatus: string;

function backend() {
  sent = [];
  setTransport({
    post: async (message) => {
      sent.push(message);
      if (message.name !== 'promotion_account_action') throw new Error(`The command ${message.name} is not available: test`);
      const { action, payload } = message.args as { action: string; payload: Record<string, unknown> };
      if (action === 'catalog') return catalogue;
      if (action === 'list') return accounts;
      if (action === 'save') {
        const saved: PromotionAccount = { id: 'promotion-account:1', service: String(payload.service), name: String(payload.name),
          projectId: String(payload.projectId), clientId: String(payload.clientId), hasClientSecret: payload.clientSecret !== '', status: 'not-connected' };
        accounts = [saved];
        return saved;
      }
      if (action === 'connect') return { id: 'session-1', status: 'waiting' };
      if (action === 'session') return { id: 'session-1', status: sessionStatus };
      if (action === 'cancel') {
        sessionStatus = 'cancelled';
        return { id: 'session-1', status: 'cancelled' };
      }
      if (action === 'check') {
        accounts = accounts.map((a) => ({ ...a, identity: { displayName: 'Olga', mail: 'o@x.test' }, checkedAt: 1_700_000_000 }));
        return accounts[0];
      }
      if (action === 'createChannel') return { id: 'publish-channel:9', name: 'Mailbox', platform: 'outlook', credentials: payload.privacy ? { privacy: payload.privacy } : {} };
      if (action === 'disconnect') {
        accounts = accounts.map((a) => ({ ...a, status: 'not-connected' }));
        return accounts[0];
      }
      if (action === 'browseFiles' || action === 'listFiles') {
        if (payload.cursor === 'more') return { folder: 'c1', items: [{ id: 'f2', name: 'b.png', folder: false, bytes: 2 }], cursor: null };
        if (payload.folder === 'c1' || action === 'listFiles')
          return { folder: 'c1', items: [{ id: 'f1', name: 'a.jpg', folder: false, bytes: 1 }], cursor: 'more' };
        return { folder: 'rootA', items: [{ id: 'c1', name: 'Campaign', folder: true, bytes: null }], cursor: null };
      }
      if (action === 'selectFolder') {
        accounts = accounts.map((a) => ({ ...a, rootId: String(payload.folder), folderName: 'Campaign' }));
        return accounts[0];
      }
      if (action === 'importFile') return { id: 'media-1', name: 'a.jpg' };
      throw new Error('Unknown account connection action');
    },
  });
}
const actions = () => sent.map((m) => (m.args as { action: string }).action);

beforeEach(() => {
  accounts = [];
  sessionStatus = 'waiting';
  workspaceData.value = { ...emptyWorkspace, projects: [{ id: 'p1', name: 'Launch' }] };
});
afterEach(() => {
  cleanup();
  setTransport(null);
  workspaceData.value = emptyWorkspace;
});

describeLocaleTables('promotion locale tables', areaTables('promotion'));

describe('promotion accounts settings', () => {
  it('adds an account to a project, signs it in through the browser, checks and disconnects it', async () => {
    backend();
    render(<PromotionAccounts />);
    expect((await screen.findByTestId('promotion-redirect')).textContent).toBe(catalogue.redirectUri);
    fireEvent.change(screen.getByLabelText('Project'), { target: { value: 'p1' } });
    expect(screen.getByTestId('promotion-none')).toBeTruthy();
    fireEvent.click(screen.getByTestId('promotion-add'));
    fireEvent.change(screen.getByLabelText('Service'), { target: { value: 'outlook' } });
    expect(screen.getByText('Drafts only.')).toBeTruthy();
    fireEvent.input(screen.getByLabelText('Name'), { target: { value: 'Mailbox' } });
    fireEvent.input(screen.getByLabelText('Application client ID'), { target: { value: 'app-id' } });
    fireEvent.input(screen.getByLabelText('Application secret'), { target: { value: 'the-secret' } });
    fireEvent.click(screen.getByText('Save'));
    await screen.findByTestId('promotion-account');
    const save = sent.find((m) => (m.args as { action: string }).action === 'save')!;
    expect((save.args as { payload: Record<string, unknown> }).payload).toMatchObject({
      id: '', service: 'outlook', name: 'Mailbox', clientId: 'app-id', clientSecret: 'the-secret', projectId: 'p1',
    });
    expect(screen.getByTestId('promotion-account').textContent).toContain('Not connected');

    fireEvent.click(screen.getByText('Connect'));
    expect((await screen.findByTestId('promotion-waiting')).textContent).toContain('Finish the sign-in in your browser');
    accounts = accounts.map((a) => ({ ...a, status: 'authorized' }));
    sessionStatus = 'connected';
    expect((await screen.findByTestId('promotion-notice', {}, { timeout: 3000 })).textContent).toBe('Mailbox is connected.');
    expect(screen.queryByTestId('promotion-waiting')).toBeNull();
    expect(screen.getByTestId('promotion-account').textContent).toContain('Connected');

    fireEvent.click(screen.getByText('Check'));
    await waitFor(() => expect(screen.getByTestId('promotion-account').textContent).toContain('Signed in as Olga'));
    fireEvent.click(screen.getByText('Use as a publishing channel'));
    expect((await screen.findByTestId('promotion-notice')).textContent).toBe('The publishing channel Mailbox is ready on the Publishing screen.');
    fireEvent.click(screen.getByText('Disconnect'));
    await waitFor(() => expect(screen.getByTestId('promotion-account').textContent).toContain('Not connected'));
    expect(actions()).toEqual(expect.arrayContaining(['catalog', 'list', 'save', 'connect', 'session', 'check', 'createChannel', 'disconnect']));
  });

  it('makes a YouTube channel only once the user chose who sees the videos', async () => {
    accounts = [{ id: 'promotion-account:y', service: 'youtube', name: 'Videos', projectId: 'p1', clientId: 'c', hasClientSecret: true, status: 'authorized' }];
    backend();
    render(<PromotionAccounts />);
    await screen.findByTestId('promotion-redirect');
    fireEvent.change(screen.getByLabelText('Project'), { target: { value: 'p1' } });
    const make = (await screen.findByText('Use as a publishing channel')) as HTMLButtonElement;
    expect(make.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Who can see the videos'), { target: { value: 'unlisted' } });
    expect(make.disabled).toBe(false);
    fireEvent.click(make);
    await screen.findByTestId('promotion-notice');
    const created = sent.find((m) => (m.args as { action: string }).action === 'createChannel')!;
    expect((created.args as { payload: unknown }).payload).toEqual({ id: 'promotion-account:y', privacy: 'unlisted' });
  });

  it('cancels a waiting sign-in and keeps a saved secret as "saved"', async () => {
    accounts = [{ id: 'promotion-account:1', service: 'drive', name: 'Drive', projectId: 'p1', clientId: 'c', hasClientSecret: true, status: 'not-connected', rootId: 'folder-7' }];
    backend();
    render(<PromotionAccounts />);
    await screen.findByTestId('promotion-redirect');
    fireEvent.change(screen.getByLabelText('Project'), { target: { value: 'p1' } });
    fireEvent.click(await screen.findByText('Connect'));
    await screen.findByTestId('promotion-waiting');
    // Leaving Settings and coming back keeps the sign-in and its cancel.
    cleanup();
    render(<PromotionAccounts />);
    fireEvent.click(await screen.findByText('Cancel sign-in'));
    expect((await screen.findByTestId('promotion-notice', {}, { timeout: 3000 })).textContent).toBe('The sign-in was cancelled.');

    fireEvent.click(screen.getByText('Edit'));
    expect((screen.getByLabelText('Application secret') as HTMLInputElement).value).toBe('saved');
    expect(screen.getByText('A secret is saved. Leave it to keep it.')).toBeTruthy();
    fireEvent.click(screen.getByText('Save'));
    await waitFor(() => expect(screen.queryByTestId('promotion-form')).toBeNull());
    const save = sent.find((m) => (m.args as { action: string }).action === 'save')!;
    expect((save.args as { payload: Record<string, unknown> }).payload).toMatchObject({ id: 'promotion-account:1', clientSecret: 'saved', rootId: 'folder-7' });
  });

  it('chooses the agents\' cloud folder and imports a file from it', async () => {
    accounts = [{ id: 'promotion-account:2', service: 'drive', name: 'Drive', projectId: 'p1', status: 'authorized', rootId: '' }];
    backend();
    render(<PromotionAccounts />);
    await screen.findByTestId('promotion-redirect');
    fireEvent.change(screen.getByLabelText('Project'), { target: { value: 'p1' } });
    expect((await screen.findByTestId('promotion-account')).textContent).toContain('No folder chosen yet');
    expect(screen.queryByText('Browse the chosen folder')).toBeNull();
    fireEvent.click(screen.getByText('Choose folder for agents'));
    fireEvent.click(await screen.findByText('Open'));
    await screen.findByText('a.jpg');
    expect(screen.queryByText('Import')).toBeNull();  // choosing a folder imports nothing
    fireEvent.click(screen.getByText('Use this folder'));
    expect((await screen.findByTestId('promotion-notice')).textContent).toBe('The folder of Drive is chosen; agents see only this folder.');
    expect(screen.getByTestId('promotion-account').textContent).toContain('Folder: Campaign');
    const chose = sent.find((m) => (m.args as { action: string }).action === 'selectFolder')!;
    expect((chose.args as { payload: Record<string, unknown> }).payload).toEqual({ id: 'promotion-account:2', folder: 'c1' });

    fireEvent.click(screen.getByText('Browse the chosen folder'));
    fireEvent.click(await screen.findByText('Show more'));
    await screen.findByText('b.png');
    fireEvent.click(screen.getAllByText('Import')[0]);
    expect((await screen.findByTestId('cloud-notice')).textContent).toBe('a.jpg is in the media library.');
    const imported = sent.find((m) => (m.args as { action: string }).action === 'importFile')!;
    expect((imported.args as { payload: Record<string, unknown> }).payload).toEqual({ id: 'promotion-account:2', fileId: 'f1' });
    const listed = sent.filter((m) => (m.args as { action: string }).action === 'listFiles');
    expect((listed[1].args as { payload: Record<string, unknown> }).payload).toEqual({ id: 'promotion-account:2', cursor: 'more' });
  });

  it('stays away when the backend has no promotion accounts', async () => {
    setTransport({ post: async () => { throw new Error('The command promotion_account_action is not available: test'); } });
    const { container } = render(<PromotionAccounts />);
    await waitFor(() => expect(container.querySelector('[data-testid="promotion-accounts"]')).toBeNull());
  });
});
