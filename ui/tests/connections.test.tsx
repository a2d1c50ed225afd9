import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { setTransport, type CommandMessage } from '../src/bridge';
import { ConnectionsSettings } from '../src/screens/ConnectionsSettings';
import { MailChannelSettings } from '../src/screens/MailChannelSettings';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';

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
