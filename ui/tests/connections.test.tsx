import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { setTransport, type CommandMessage } from '../src/bridge';
import { ConnectionsSettings } from '../src/screens/ConnectionsSettings';
import { MailChannelSettings } from '../src/screens/MailChannelSettings';
import { emptyWorkspace, refreshWorkspace, workspaceData } from '../src/lib/workspace';
import { makeBackend } from './fake-backend';

afterEach(() => {
  cleanup();
  setTransport(null);
  workspaceData.value = emptyWorkspace;
});

function backend(answer: (message: CommandMessage) => unknown) {
  const sent: CommandMessage[] = [];
  setTransport({
    post: async (message) => {
      sent.push(message);
      return answer(message);
    },
  });
  return sent;
}

const input = (label: string, value: string) => fireEvent.input(screen.getByLabelText(label), { target: { value } });
const choose = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } });

describe('mail channel setup', () => {
  it('saves the channel, then shows what the mailbox answered', async () => {
    const sent = backend(({ args }) => {
      if (args.action === 'channels') return [];
      if (args.action === 'saveChannel') {
        const value = (args.payload as { value: Record<string, unknown> }).value;
        return { ...value, credentials: { ...(value.credentials as object), password: 'saved' } };
      }
      return { account: 'me@example.com · 5 messages, 2 unread' };
    });
    render(<MailChannelSettings />);
    input('Name', 'Support');
    input('IMAP server', 'imap.example.com');
    input('SMTP server', 'smtp.example.com');
    input('User', 'me@example.com');
    input('Password', 'secret');
    fireEvent.click(screen.getByRole('button', { name: 'Test connection' }));
    await screen.findByText('The server answered: me@example.com · 5 messages, 2 unread');
    const saved = sent.find((m) => m.args.action === 'saveChannel')!.args.payload as { value: Record<string, unknown> };
    expect(saved.value.platform).toBe('email');
    expect(saved.value.credentials).toEqual({
      imapHost: 'imap.example.com',
      imapPort: '993',
      smtpHost: 'smtp.example.com',
      user: 'me@example.com',
      password: 'secret',
    });
    expect((screen.getByLabelText('Password') as HTMLInputElement).value).toBe('saved');
  });
});

describe('Settings → Connections', () => {
  it('shows what gh reports and approves with the digest of that check', async () => {
    workspaceData.value = {
      ...emptyWorkspace,
      accounts: [{ id: 'acc', alias: 'Work Codex', method: 'codex', provider: 'openai' }],
      agents: [{ id: 'ag', name: 'Dev' }],
      projects: [{ id: 'p1', name: 'Site' }],
    };
    const sent = backend(({ args }) => {
      if (args.action === 'preview-connect')
        return {
          digest: 'd1',
          repository: 'octo/hello',
          repositoryId: 42,
          private: true,
          githubIdentity: { login: 'octo', id: 7 },
          permissions: 'GET only',
        };
      if (args.action === 'connect') return { id: 'service-connection:1' };
      return {};
    });
    render(<ConnectionsSettings />);
    choose('AI account', 'acc');
    choose('Agent', 'ag');
    choose('Project', 'p1');
    input('Repository (owner/name)', 'Octo/Hello');
    fireEvent.click(screen.getByRole('button', { name: 'Check with gh' }));
    await screen.findByText('gh is signed in as octo; repository octo/hello (id 42, private).');
    fireEvent.click(screen.getByRole('button', { name: 'Approve connection' }));
    await screen.findByText('No connections yet.');
    const connect = sent.find((m) => m.args.action === 'connect')!.args.payload as Record<string, unknown>;
    expect(connect).toMatchObject({ confirmed: true, accountId: 'acc', agentId: 'ag', projectId: 'p1', digest: 'd1' });
  });
});

describe('a connection\'s data snapshots', () => {
  const connected = {
    id: 'service-connection:1',
    kind: 'service-connection',
    repository: 'octo/hello',
    agentId: 'ag',
    projectId: 'p1',
    status: 'connected',
    githubIdentity: { login: 'octo', id: 7 },
  };
  async function open() {
    const backend = makeBackend({
      state: {
        agents: [{ id: 'ag', name: 'Dev' }],
        projects: [{ id: 'p1', name: 'Site' }],
        settings: [connected],
        github: { repository: { repository: 'octo/hello', defaultBranch: 'main' }, issues: [{ number: 12, title: 'Crash on start' }] },
      },
    });
    await refreshWorkspace();
    render(<ConnectionsSettings />);
    return backend;
  }
  const previewOf = (backend: ReturnType<typeof makeBackend>) =>
    backend.calls('connection_action').filter((m) => m.args.action === 'preview-data').at(-1)!;

  it('previews the issues with their digest, approves with that preview, then disables it', async () => {
    const backend = await open();
    expect(screen.getByText('No data approved for this connection yet.')).toBeTruthy();
    choose('Data to read', 'issues');
    fireEvent.click(screen.getByRole('button', { name: 'Preview data' }));
    const preview = await screen.findByTestId('connection-preview');
    expect(preview.textContent).toContain('#12 Crash on start');
    expect(preview.textContent).toContain('Digest: digest-1');
    expect(previewOf(backend).args.payload).toEqual({ confirmed: true, id: 'service-connection:1', operation: 'issues' });

    fireEvent.click(within(preview).getByRole('button', { name: 'Approve' }));
    const snapshot = await screen.findByTestId('connection-snapshot');
    expect(snapshot.textContent).toContain('Open issues: approved');
    expect(screen.queryByTestId('connection-preview')).toBeNull();
    const apply = backend.calls('connection_action').find((m) => m.args.action === 'apply-data')!;
    expect(apply.args.payload).toEqual({ confirmed: true, previewId: 'connection-preview:service-connection:1', digest: 'digest-1' });

    fireEvent.click(within(snapshot).getByRole('button', { name: 'Disable' }));
    await waitFor(() => expect(screen.getByTestId('connection-snapshot').textContent).toContain('Open issues: not approved'));
    expect(within(screen.getByTestId('connection-snapshot')).queryByRole('button')).toBeNull();
    const disable = backend.calls('connection_action').find((m) => m.args.action === 'disable-data')!;
    expect(disable.args.payload).toEqual({ id: 'connection-snapshot:service-connection:1:issues' });
  });

  it('shows the backend\'s refusal when the source changed after the preview, and approves nothing', async () => {
    const backend = await open();
    fireEvent.click(screen.getByRole('button', { name: 'Preview data' }));
    const preview = await screen.findByTestId('connection-preview');
    expect(preview.textContent).toContain('defaultBranch: main');
    // gh is now signed in as someone else: the connection the preview read through is not the same.
    backend.state.settings[0] = { ...connected, githubIdentity: { login: 'mallory', id: 9 } };
    fireEvent.click(within(preview).getByRole('button', { name: 'Approve' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Preview changed, was revoked or expired; read again before approval');
    expect(screen.getByTestId('connection-preview')).toBeTruthy();
    expect(backend.state.settings.some((r) => r.kind === 'connection-snapshot')).toBe(false);
    expect(screen.queryByTestId('connection-snapshot')).toBeNull();
  });

  it('reads a file only once a path is given, sending that path', async () => {
    const backend = await open();
    choose('Data to read', 'file');
    const button = screen.getByRole('button', { name: 'Preview data' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    input('File path', ' docs/readme.md ');
    fireEvent.click(button);
    const preview = await screen.findByTestId('connection-preview');
    expect(previewOf(backend).args.payload).toEqual({ confirmed: true, id: 'service-connection:1', operation: 'file', path: 'docs/readme.md' });
    expect(preview.textContent).toContain('docs/readme.md at commit c0ffee');
    expect(preview.textContent).toContain('text of docs/readme.md');
  });
});
