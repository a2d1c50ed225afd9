import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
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

  it('binds a channel to a connected promotion account and lets the user choose YouTube visibility', async () => {
    const youtube = { id: 'publish-channel:y', kind: 'publish-channel', name: 'Videos', platform: 'youtube', projectId: 'p1', mode: 'approve', dailyLimit: 3,
      credentials: { connectionId: 'promotion-account:y', connectionRevision: 'r-old', privacy: 'unlisted' } };
    const backend = makeBackend({
      state: {
        projects: [{ id: 'p1', name: 'Launch' }],
        settings: [youtube],
        publishAnswers: { channels: [youtube] },
        promotionAccounts: [
          { id: 'promotion-account:y', service: 'youtube', name: 'Bakery YouTube', projectId: 'p1', status: 'authorized', revision: 'r-new' },
          { id: 'promotion-account:l', service: 'linkedin', name: 'Bakery LinkedIn', projectId: 'p1', status: 'authorized', revision: 'r-l' },
          { id: 'promotion-account:o', service: 'linkedin', name: 'Other project', projectId: 'p2', status: 'authorized', revision: 'r-o' },
        ],
      },
    });
    await start(root);
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Main navigation' })).getByRole('button', { name: 'Publishing' }));
    const row = await screen.findByText('Videos');
    fireEvent.click(within(row.closest('li')!).getByRole('button', { name: 'Edit' }));
    const account = (await screen.findByLabelText('Service account')) as HTMLSelectElement;
    await waitFor(() => expect(account.value).toBe('promotion-account:y'));
    const privacy = screen.getByLabelText('Who can see the videos') as HTMLSelectElement;
    expect(privacy.value).toBe('unlisted');
    fireEvent.change(privacy, { target: { value: 'public' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save channel' }));
    const saved = () => backend.calls('publish_action').filter((c) => c.args.action === 'saveChannel');
    await waitFor(() => expect(saved().length).toBe(1));
    // Saving approves the account as it is connected now.
    expect((saved()[0].args.payload as { value: Record<string, unknown> }).value).toMatchObject({
      platform: 'youtube', credentials: { connectionId: 'promotion-account:y', connectionRevision: 'r-new', privacy: 'public' },
    });

    fireEvent.click(await screen.findByRole('button', { name: 'Add a channel' }));
    fireEvent.change(await screen.findByLabelText('Platform'), { target: { value: 'linkedin' } });
    fireEvent.change(screen.getByLabelText('Project'), { target: { value: 'p1' } });
    const accounts = (await screen.findByLabelText('Service account')) as HTMLSelectElement;
    await waitFor(() => expect(within(accounts).queryByText('Bakery LinkedIn')).toBeTruthy());
    expect(within(accounts).queryByText('Other project')).toBeNull();
    expect(screen.queryByLabelText('Who can see the videos')).toBeNull();
    fireEvent.change(accounts, { target: { value: 'promotion-account:l' } });
    fireEvent.input(screen.getByLabelText('Name'), { target: { value: 'Member posts' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save channel' }));
    await waitFor(() => expect(saved().length).toBe(2));
    expect((saved()[1].args.payload as { value: Record<string, unknown> }).value).toMatchObject({
      name: 'Member posts', platform: 'linkedin', projectId: 'p1', credentials: { connectionId: 'promotion-account:l', connectionRevision: 'r-l' },
    });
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

  it('plays a post\'s video as a blob of the admitted file', async () => {
    makeBackend({
      state: {
        settings: [channel, { id: 'post-v', kind: 'post', channelId: 'publish-channel:d', status: 'draft', text: 'Clip', at: 0, media: ['/work/media/clip one.mp4'] }],
        publishAnswers: { showMedia: true },
      },
    });
    const fetched: string[] = [];
    vi.stubGlobal('fetch', (url: string) => {
      fetched.push(url);
      return Promise.resolve(new Response(new Blob(['mp4']), { status: 200 }));
    });
    vi.spyOn(URL, 'createObjectURL').mockImplementation(() => 'blob:velmar://localhost/p1');
    try {
      await start(root);
      fireEvent.click(within(screen.getByRole('navigation', { name: 'Main navigation' })).getByRole('button', { name: 'Publishing' }));
      fireEvent.click(await screen.findByRole('button', { name: /clip one\.mp4/ }));
      await waitFor(() => expect(document.querySelector('video.pub-preview')?.getAttribute('src')).toBe('blob:velmar://localhost/p1'));
      expect(fetched).toEqual(['/admitted-file/%2Fwork%2Fmedia%2Fclip%20one.mp4']);
    } finally {
      vi.unstubAllGlobals();
      vi.restoreAllMocks();
    }
  });

  it('shows what the platform answered to a test, to a post and about the results', async () => {
    const tiktok = { id: 'publish-channel:t', kind: 'publish-channel', name: 'Clips', platform: 'tiktok', mode: 'approve', dailyLimit: 1, credentials: { clientKey: 'k', clientSecret: 's', refreshToken: 'r' } };
    const page = { id: 'publish-channel:f', kind: 'publish-channel', name: 'Bakery page', platform: 'facebook', mode: 'approve', dailyLimit: 1, credentials: { pageId: '1', pageToken: 't' } };
    const backend = makeBackend({
      state: {
        settings: [
          tiktok, page,
          { id: 'post-s', kind: 'post', channelId: 'publish-channel:t', status: 'sent', text: 'Out there', sentAt: 1_799_000_000, url: 'https://www.tiktok.com/' },
        ],
        publishAnswers: {
          testChannel: { account: 'TikTok (videos go to your TikTok inbox)' },
          insights: {
            channel: 'Bakery page', platform: 'facebook', notice: 'Reach is missing: reconnect Facebook with the read insights permission to see it.',
            items: [
              { id: '1_2', at: 1_798_900_000, type: 'post', text: 'Newest', likes: 10, comments: 2, shares: null, link: 'https://www.facebook.com/1/posts/2' },
              { id: '1_1', at: 1_798_800_000, type: 'post', text: 'Older', likes: 1, comments: 0, shares: 0, link: 'javascript:alert(1)' },
            ],
            bestTimes: { posts: 2, top: [{ day: 'Saturday', hour: 18, averageScore: 14, posts: 1 }], confidence: 'low' },
          },
        },
      },
    });
    await start(root);
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Main navigation' })).getByRole('button', { name: 'Publishing' }));
    const row = (await screen.findByText('Clips')).closest('li')!;
    fireEvent.click(within(row as HTMLElement).getByRole('button', { name: 'Test' }));
    expect(await within(row as HTMLElement).findByText('Reached: TikTok (videos go to your TikTok inbox)')).toBeTruthy();

    fireEvent.click(screen.getByRole('tab', { name: /Sent/ }));
    expect((await screen.findByRole('link', { name: 'Open the published post' })).getAttribute('href')).toBe('https://www.tiktok.com/');

    fireEvent.click(screen.getByRole('button', { name: 'Read results' }));
    const table = await screen.findByRole('table');
    const rows = within(table).getAllByRole('row');
    expect(rows).toHaveLength(3);
    expect(rows[1].textContent).toContain('Newest');
    expect(rows[1].textContent).toContain('—');
    expect(within(rows[1]).getByRole('link', { name: 'Open' }).getAttribute('href')).toBe('https://www.facebook.com/1/posts/2');
    // An address that is not the platform's web page is never a link.
    expect(within(rows[2]).queryByRole('link')).toBeNull();
    expect(screen.getByRole('img', { name: 'Interactions per post, oldest first: 2 posts, at most 12.' })).toBeTruthy();
    expect(screen.getByRole('note').textContent).toContain('Reach is missing');
    expect(screen.getByText(/^Sat 6:00 PM: score 14 from 1 posts$/)).toBeTruthy();
    expect(screen.getByText('Few posts measured yet: treat these times as experiments.')).toBeTruthy();
    const asked = backend.calls('publish_action').find((c) => c.args.action === 'insights')!;
    expect(asked.args.payload).toEqual({ id: 'publish-channel:f' });
  });

  it('shows each delivery: its link, a mailbox draft, and a warning when a post may already exist', async () => {
    const insta = { id: 'publish-channel:i', kind: 'publish-channel', name: 'Bakery Instagram', platform: 'instagram', mode: 'approve', dailyLimit: 3, credentials: { igUserId: '1', pageId: '2', pageToken: 'saved' } };
    const mail = { id: 'publish-channel:g', kind: 'publish-channel', name: 'Newsletter', platform: 'gmail', mode: 'approve', dailyLimit: 3, credentials: {} };
    makeBackend({
      state: {
        settings: [
          insta, mail,
          { id: 'post-r', kind: 'post', channelId: 'publish-channel:i', status: 'sent', text: 'Reel', sentAt: 1_799_000_000, url: 'https://www.instagram.com/reel/C0de/' },
          { id: 'post-j', kind: 'post', channelId: 'publish-channel:i', status: 'sent', text: 'Odd link', sentAt: 1_799_000_100, url: 'javascript:alert(1)' },
          { id: 'post-m', kind: 'post', channelId: 'publish-channel:g', status: 'sent', text: 'Letter', sentAt: 1_799_000_200, url: '' },
          { id: 'post-u', kind: 'post', channelId: 'publish-channel:i', status: 'failed', text: 'Lost', error: 'Instagram publish result is uncertain. Check the account before retrying' },
          { id: 'post-f', kind: 'post', channelId: 'publish-channel:i', status: 'failed', text: 'Refused', error: 'Instagram could not process the video; no publish request was sent' },
        ],
      },
    });
    await start(root);
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Main navigation' })).getByRole('button', { name: 'Publishing' }));
    fireEvent.click(await screen.findByRole('tab', { name: /Sent/ }));
    const card = (id: string) => document.querySelector(`.pub-post[data-post=${id}]`) as HTMLElement;
    await waitFor(() => expect(card('post-r')).toBeTruthy());
    expect(within(card('post-r')).getByRole('link', { name: 'Open the published post' }).getAttribute('href')).toBe('https://www.instagram.com/reel/C0de/');
    expect(card('post-r').textContent).toMatch(/^Bakery InstagramSent /);
    expect(within(card('post-j')).queryByRole('link')).toBeNull();
    expect(card('post-m').textContent).toContain('Draft saved');
    expect(card('post-m').textContent).toContain('The message was not sent. Check it and send it from your mail.');
    expect(within(card('post-m')).queryByRole('link')).toBeNull();

    fireEvent.click(screen.getByRole('tab', { name: /Failed/ }));
    await waitFor(() => expect(card('post-u')).toBeTruthy());
    const warning = within(card('post-u')).getByRole('alert');
    expect(warning.textContent).toContain('The post may already be published');
    expect(warning.textContent).toContain('Instagram publish result is uncertain');
    expect(warning.textContent).toContain('Check the account on Instagram before you approve the post again');
    expect(within(card('post-f')).queryByRole('alert')).toBeNull();
    expect(within(card('post-f')).getByRole('note').textContent).toContain('no publish request was sent');
  });

  it('shows a failed test in the platform\'s words', async () => {
    makeBackend({ state: { settings: [channel], publishAnswers: { testChannel: new Error('Discord check failed (HTTP 401): Invalid Webhook Token') } } });
    await start(root);
    fireEvent.click(within(screen.getByRole('navigation', { name: 'Main navigation' })).getByRole('button', { name: 'Publishing' }));
    const row = (await screen.findByText('Community')).closest('li')!;
    fireEvent.click(within(row as HTMLElement).getByRole('button', { name: 'Test' }));
    expect(await within(row as HTMLElement).findByText(/Discord check failed \(HTTP 401\): Invalid Webhook Token/)).toBeTruthy();
    expect(screen.queryByTestId('pub-results')).toBeNull();
  });
});
