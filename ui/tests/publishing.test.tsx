import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/preact';
import { setTransport } from '../src/bridge';
import { language } from '../src/locales';
import { start } from '../src/main';
import { capabilities } from '../src/lib/capabilities';
import { dirtyForm, pendingLeave } from '../src/lib/leave';
import { view } from '../src/lib/nav';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';
import { workspace } from '../src/status';
import { makeBackend } from './fake-backend';

let root: HTMLElement;

beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
  root = document.getElementById('root')!;
  workspaceData.value = emptyWorkspace;
  dirtyForm.value = null;
  pendingLeave.value = null;
  language.value = 'en';
  capabilities.value = {};
  view.value = 'chats';
  workspace.value = { kind: 'checking' };
});

afterEach(() => {
  render(null, root);
  cleanup();
  setTransport(null);
});

const channel = { id: 'publish-channel:d', kind: 'publish-channel', name: 'Community', platform: 'discord', mode: 'approve', dailyLimit: 2, credentials: { webhook: 'https://discord.com/api/webhooks/1/secret' } };

describe('publishing', () => {
  it('edits a channel without ever showing or losing its webhook', async () => {
    const backend = makeBackend({ state: { settings: [channel] } });
    await start(root);
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Main navigation' })).getByRole('button', { name: 'Publishing' }));
    const row = await screen.findByText('Community');
    expect(screen.queryByText(/secret/)).toBeNull();
    fireEvent.click(within(row.closest('li')!).getByRole('button', { name: 'Edit' }));
    const webhook = (await screen.findByLabelText('webhook')) as HTMLInputElement;
    expect(webhook.value).toBe('');
    expect(screen.getByText('Saved. Leave empty to keep it.')).toBeTruthy();
    fireEvent.input(screen.getByLabelText('Name'), { target: { value: 'Community news' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save channel' }));
    await waitFor(() => expect(backend.calls('publish_action').some((c) => c.args.action === 'saveChannel')).toBe(true));
    const saved = backend.calls('publish_action').find((c) => c.args.action === 'saveChannel')!;
    const value = (saved.args.payload as { value: Record<string, unknown> }).value;
    expect(value).toMatchObject({ id: 'publish-channel:d', name: 'Community news', platform: 'discord', dailyLimit: 2, credentials: { webhook: 'saved' } });
  });

  it('shows posts by status, in words', async () => {
    makeBackend({
      state: {
        settings: [
          channel,
          { id: 'post-1', kind: 'post', channelId: 'publish-channel:d', status: 'draft', text: 'Hello there', at: 0 },
          { id: 'post-2', kind: 'post', channelId: 'publish-channel:gone', status: 'failed', text: 'Oops', error: 'Discord post failed (HTTP 401)' },
        ],
      },
    });
    await start(root);
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Main navigation' })).getByRole('button', { name: 'Publishing' }));
    expect(await screen.findByText('Hello there')).toBeTruthy();
    expect(screen.queryByText('Oops')).toBeNull();
    fireEvent.click(screen.getByRole('tab', { name: /Failed/ }));
    expect(await screen.findByText('Oops')).toBeTruthy();
    expect(screen.getByText('Deleted channel')).toBeTruthy();
    expect(screen.getByRole('note').textContent).toContain('Discord post failed (HTTP 401)');
    expect(screen.getByRole('note').textContent).toContain('approve the post again');
  });
});
