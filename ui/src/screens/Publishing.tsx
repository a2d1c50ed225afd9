import { useEffect, useState } from 'preact/hooks';
import { invoke, listen } from '../bridge';
import { Confirm } from '../components/Dialog';
import { EmptyState, ErrorLine, Field } from '../components/bits';
import { formatDateTime } from '../lib/dates';
import { useBusyRun } from '../lib/busy';
import { newId } from '../lib/ids';
import { useLeaveGuard } from '../lib/leave';
import { workspaceData } from '../lib/workspace';
import { pubt, type PublishingTextKey } from '../locales/publishing';
import { pro } from '../locales/promotion';
import { ListToggle } from '../components/ListToggle';
import { PublishingResults, webLink } from './PublishingResults';
import { youtubePrivacies, type PromotionAccount } from './PromotionAccounts';
import { AdmittedVideo } from './MediaVideo';
import '../styles/publishing.css';

// A channel as the backend shows it: secrets come back as "saved".
export interface Channel {
  id: string;
  name?: string;
  platform?: string;
  projectId?: string;
  enabled?: boolean;
  mode?: string;
  dailyLimit?: number;
  sendTime?: string;
  credentials?: Record<string, unknown> | null;
}

export interface Post {
  id: string;
  channelId?: string;
  text?: string;
  title?: string;
  media?: unknown[];
  status?: string;
  at?: number;
  exact?: boolean;
  sentAt?: number;
  url?: string;
  error?: string | null;
}

// The credential fields of each platform the window sets up here, and which
// of them are secrets. Account-backed platforms come with their accounts.
const platformFields: Record<string, { key: string; secret: boolean; optional?: boolean }[]> = {
  x: [
    { key: 'apiKey', secret: true },
    { key: 'apiSecret', secret: true },
    { key: 'accessToken', secret: true },
    { key: 'accessSecret', secret: true },
  ],
  facebook: [
    { key: 'pageId', secret: false },
    { key: 'pageToken', secret: true },
  ],
  instagram: [
    { key: 'igUserId', secret: false },
    { key: 'pageId', secret: false },
    { key: 'pageToken', secret: true },
  ],
  tiktok: [
    { key: 'clientKey', secret: false },
    { key: 'clientSecret', secret: true },
    { key: 'refreshToken', secret: true },
  ],
  discord: [{ key: 'webhook', secret: true }],
  reddit: [{ key: 'subreddit', secret: false }],
};
// Channels that post through a project's connected promotion account.
const accountPlatforms = ['gmail', 'outlook', 'youtube', 'linkedin'];
const platformNames: Record<string, string> = {
  x: 'X', facebook: 'Facebook', instagram: 'Instagram', tiktok: 'TikTok', discord: 'Discord', reddit: 'Reddit',
  email: 'E-mail', gmail: 'Gmail', outlook: 'Outlook', youtube: 'YouTube', linkedin: 'LinkedIn',
};
const statuses = ['draft', 'approved', 'sending', 'sent', 'failed', 'rejected'] as const;
type Status = (typeof statuses)[number];
const statusKey: Record<Status, PublishingTextKey> = {
  draft: 'pubStatusDraft', approved: 'pubStatusApproved', sending: 'pubStatusSending', sent: 'pubStatusSent',
  failed: 'pubStatusFailed', rejected: 'pubStatusRejected',
};

const text = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');
const fileName = (path: string) => path.slice(path.lastIndexOf('/') + 1);
const isVideo = (path: string) => /\.(mp4|mov|webm)$/i.test(path);

interface Form {
  id: string;
  name: string;
  platform: string;
  projectId: string;
  mode: string;
  dailyLimit: string;
  sendTime: string;
  enabled: boolean;
  credentials: Record<string, string>;
  saved: Record<string, boolean>;
}

function formOf(channel: Channel | null): Form {
  if (!channel)
    return { id: `publish-channel:${newId()}`, name: '', platform: 'discord', projectId: '', mode: 'approve', dailyLimit: '3', sendTime: '', enabled: true, credentials: {}, saved: {} };
  const credentials: Record<string, string> = {};
  const saved: Record<string, boolean> = {};
  for (const [key, value] of Object.entries(channel.credentials ?? {})) {
    if (value === 'saved') saved[key] = true;
    else credentials[key] = text(value);
  }
  return {
    id: channel.id, name: text(channel.name), platform: text(channel.platform), projectId: text(channel.projectId),
    mode: text(channel.mode) || 'approve', dailyLimit: text(channel.dailyLimit), sendTime: text(channel.sendTime),
    enabled: channel.enabled !== false, credentials, saved,
  };
}

// Channels whose "sent" post is a draft waiting in the user's mailbox.
const mailboxPlatforms = new Set(['gmail', 'outlook']);
// A failure after which the post may still have appeared: the platform's
// answer to its publish was lost, or Velmar closed while sending it.
const uncertainFailure = (error: string) =>
  /check the account/i.test(error) || error.startsWith('Velmar se zavřelo během odesílání');

function Delivery(props: { post: Post; channel: Channel | undefined }) {
  const { post, channel } = props;
  const draft = mailboxPlatforms.has(channel?.platform ?? '');
  if (post.status === 'sent') {
    const link = webLink(post.url);
    return (
      <div class="pub-delivery" data-testid="pub-delivery">
        {link ? (
          <a class="pub-link" href={link} target="_blank" rel="noreferrer">{pubt(draft ? 'pubOpenDraft' : 'pubOpenPost')}</a>
        ) : null}
        {draft ? <p class="secondary">{pubt('pubDraftHint')}</p> : null}
      </div>
    );
  }
  if (post.status !== 'failed' || !post.error) return null;
  if (uncertainFailure(post.error)) {
    const platform = platformNames[channel?.platform ?? ''] ?? channel?.platform ?? '';
    return (
      <div class="pub-uncertain" role="alert" data-testid="pub-uncertain">
        <strong>{pubt('pubUncertainTitle')}</strong>
        <p>{post.error}</p>
        <p>{platform ? pubt('pubUncertainHint', { platform }) : pubt('pubUncertainHintAny')}</p>
      </div>
    );
  }
  return <p class="pub-error" role="note">{post.error} {pubt('pubFailedHint')}</p>;
}

// A local "YYYY-MM-DDTHH:MM" of the datetime input and back.
function localInput(seconds: number | undefined): string {
  const d = new Date((seconds ?? Date.now() / 1000) * 1000);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

function ChannelForm(props: { channel: Channel | null; onSaved: () => void; onClose: () => void }) {
  const [form, setForm] = useState<Form>(() => formOf(props.channel));
  const [dirty, setDirty] = useState(false);
  const { busy, error, run } = useBusyRun();
  useLeaveGuard('publish-channel', dirty);
  const fields = platformFields[form.platform] ?? [];
  const accountBacked = accountPlatforms.includes(form.platform);
  const [accounts, setAccounts] = useState<PromotionAccount[]>([]);
  useEffect(() => {
    if (!accountBacked) return;
    invoke<PromotionAccount[]>('promotion_account_action', { action: 'list', payload: {} })
      .then(setAccounts)
      .catch(() => setAccounts([]));
  }, [accountBacked]);
  const usable = accounts.filter((a) => a.service === form.platform && a.projectId === form.projectId);
  const set = (patch: Partial<Form>) => {
    setForm({ ...form, ...patch });
    setDirty(true);
  };
  const setCredential = (key: string, value: string) => set({ credentials: { ...form.credentials, [key]: value } });
  const save = () =>
    run(async () => {
      const credentials: Record<string, unknown> = {};
      for (const { key } of fields) {
        const typed = form.credentials[key] ?? '';
        credentials[key] = typed === '' && form.saved[key] ? 'saved' : typed;
      }
      if (accountBacked) {
        // Saving approves the account as it is connected now (its current revision).
        const account = usable.find((a) => a.id === form.credentials.connectionId);
        credentials.connectionId = form.credentials.connectionId ?? '';
        credentials.connectionRevision = account ? account.revision : form.credentials.connectionRevision ?? '';
        if (form.platform === 'youtube') credentials.privacy = form.credentials.privacy ?? '';
      }
      await invoke<Channel>('publish_action', {
        action: 'saveChannel',
        payload: {
          value: {
            id: form.id, name: form.name, platform: form.platform, projectId: form.projectId, mode: form.mode,
            dailyLimit: Number.isInteger(Number(form.dailyLimit)) && form.dailyLimit.trim() !== '' ? Number(form.dailyLimit) : form.dailyLimit,
            sendTime: form.sendTime.trim(), enabled: form.enabled, credentials,
          },
        },
      });
      setDirty(false);
      props.onSaved();
    });
  const projects = workspaceData.value.projects;
  return (
    <form class="pub-form" data-testid="pub-channel-form" aria-busy={busy} onSubmit={(e) => { e.preventDefault(); void save(); }}>
      <Field id="pub-name" label={pubt('pubName')}>
        <input id="pub-name" value={form.name} onInput={(e) => set({ name: e.currentTarget.value })} />
      </Field>
      <Field id="pub-platform" label={pubt('pubPlatform')}>
        <select id="pub-platform" value={form.platform} disabled={props.channel !== null} onChange={(e) => set({ platform: e.currentTarget.value, credentials: {}, saved: {} })}>
          {[...Object.keys(platformFields), ...accountPlatforms].map((p) => (
            <option key={p} value={p}>{platformNames[p]}</option>
          ))}
        </select>
      </Field>
      <Field id="pub-project" label={pubt('pubProject')}>
        <select id="pub-project" value={form.projectId}
          onChange={(e) => set({ projectId: e.currentTarget.value, credentials: accountBacked ? { ...form.credentials, connectionId: '' } : form.credentials })}>
          <option value="">{pubt('pubNoProject')}</option>
          {projects.map((p) => (
            <option key={p.id} value={p.id}>{p.name || p.id}</option>
          ))}
        </select>
      </Field>
      <Field id="pub-mode" label={pubt('pubMode')}>
        <select id="pub-mode" value={form.mode} onChange={(e) => set({ mode: e.currentTarget.value })}>
          <option value="approve">{pubt('pubModeApprove')}</option>
          <option value="auto">{pubt('pubModeAuto')}</option>
        </select>
      </Field>
      <Field id="pub-limit" label={pubt('pubDailyLimit')}>
        <input id="pub-limit" inputMode="numeric" value={form.dailyLimit} onInput={(e) => set({ dailyLimit: e.currentTarget.value })} />
      </Field>
      <Field id="pub-time" label={pubt('pubSendTime')}>
        <input id="pub-time" value={form.sendTime} placeholder="09:30" onInput={(e) => set({ sendTime: e.currentTarget.value })} />
      </Field>
      {accountBacked ? (
        <Field id="pub-account" label={pro('channelAccount')} hint={usable.length === 0 ? pro('channelNoAccounts') : pro('channelAccountHint')}>
          <select id="pub-account" aria-describedby="pub-account-hint" value={form.credentials.connectionId ?? ''}
            onChange={(e) => setCredential('connectionId', e.currentTarget.value)}>
            <option value="">{pro('channelChooseAccount')}</option>
            {usable.map((a) => (
              <option key={a.id} value={a.id}>{a.name}</option>
            ))}
          </select>
        </Field>
      ) : null}
      {form.platform === 'youtube' ? (
        <Field id="pub-privacy" label={pro('privacy')}>
          <select id="pub-privacy" value={form.credentials.privacy ?? ''} onChange={(e) => setCredential('privacy', e.currentTarget.value)}>
            <option value="">{pro('privacyChoose')}</option>
            {youtubePrivacies.map((p) => (
              <option key={p.value} value={p.value}>{pro(p.key)}</option>
            ))}
          </select>
        </Field>
      ) : null}
      {fields.map(({ key, secret }) => (
        <Field key={key} id={`pub-cred-${key}`} label={key} hint={form.saved[key] ? pubt('pubSecretKept') : undefined}>
          <input
            id={`pub-cred-${key}`}
            data-credential={key}
            type={secret ? 'password' : 'text'}
            autocomplete="off"
            aria-describedby={form.saved[key] ? `pub-cred-${key}-hint` : undefined}
            value={form.credentials[key] ?? ''}
            onInput={(e) => set({ credentials: { ...form.credentials, [key]: e.currentTarget.value } })}
          />
        </Field>
      ))}
      <label class="pub-check">
        <input type="checkbox" checked={form.enabled} onChange={(e) => set({ enabled: e.currentTarget.checked })} />
        <span>{pubt('pubEnabled')}</span>
      </label>
      <ErrorLine text={error} />
      <div class="settings-row">
        <button type="submit" class="button primary" data-testid="pub-save-channel" disabled={busy}>{pubt('pubSave')}</button>
        <button type="button" class="button" onClick={() => { setDirty(false); props.onClose(); }}>{pubt('pubCancel')}</button>
      </div>
    </form>
  );
}

function ChannelRow(props: { channel: Channel; onEdit: () => void; onChanged: () => void }) {
  const { channel } = props;
  const [answer, setAnswer] = useState<string | null>(null);
  const [deleting, setDeleting] = useState(false);
  const { busy, error, run } = useBusyRun();
  const name = channel.name || channel.id;
  const email = channel.platform === 'email';
  return (
    <li class="pub-channel" data-channel={channel.id}>
      <div class="pub-row-text">
        <span class="pub-row-title">{name}</span>
        <span class="secondary">
          {platformNames[channel.platform ?? ''] ?? channel.platform}
          {' · '}
          {channel.mode === 'auto' ? pubt('pubModeAuto') : pubt('pubModeApprove')}
          {channel.enabled === false ? ` · ${pubt('pubOff')}` : ''}
        </span>
        {email ? <span class="secondary">{pubt('pubEmailInSettings')}</span> : null}
        {answer ? <span class="detail" role="status">{pubt('pubTestAnswer', { answer })}</span> : null}
        <ErrorLine text={error} />
      </div>
      <div class="pub-row-actions">
        <button type="button" class="button small" disabled={busy} data-testid="pub-test-channel"
          onClick={() => run(async () => {
            setAnswer(null);
            setAnswer((await invoke<{ account: string }>('publish_action', { action: 'testChannel', payload: { id: channel.id } })).account);
          })}>
          {pubt('pubTestChannel')}
        </button>
        {!email && (platformFields[channel.platform ?? ''] || accountPlatforms.includes(channel.platform ?? '')) ? (
          <button type="button" class="button small" onClick={props.onEdit}>{pubt('pubEditChannel')}</button>
        ) : null}
        <button type="button" class="button small danger" onClick={() => setDeleting(true)}>{pubt('pubDeleteChannel')}</button>
      </div>
      {deleting ? (
        <Confirm
          title={pubt('pubDeleteTitle', { name })}
          text={pubt('pubDeleteText')}
          confirm={pubt('pubDeleteChannel')}
          cancel={pubt('pubCancel')}
          onConfirm={async () => {
            await invoke('publish_action', { action: 'deleteChannel', payload: { id: channel.id } });
            props.onChanged();
          }}
          onClose={() => setDeleting(false)}
        />
      ) : null}
    </li>
  );
}

function MediaList(props: { post: Post }) {
  const [shown, setShown] = useState<string | null>(null);
  const { error, run } = useBusyRun();
  const paths = (props.post.media ?? []).filter((m): m is string => typeof m === 'string');
  if (paths.length === 0) return null;
  return (
    <div class="pub-media" aria-label={pubt('pubMedia')}>
      {paths.map((path) => (
        <button key={path} type="button" class="button small" aria-label={pubt('pubShow', { name: fileName(path) })}
          onClick={() => run(async () => {
            await invoke('publish_action', { action: 'showMedia', payload: { id: props.post.id, path } });
            setShown(path);
          })}>
          {fileName(path)}
        </button>
      ))}
      {shown ? (
        isVideo(shown) ? (
          <AdmittedVideo path={shown} class="pub-preview" label={fileName(shown)} onOpenError={(message) => run(async () => { throw new Error(message); })} />
        ) : (
          <img class="pub-preview" src={`/admitted-file/${encodeURIComponent(shown)}`} alt={fileName(shown)} />
        )
      ) : null}
      <ErrorLine text={error} />
    </div>
  );
}

function PostCard(props: { post: Post; channel: Channel | undefined; onChanged: () => void }) {
  const { post, channel } = props;
  const [editing, setEditing] = useState(false);
  const [rescheduling, setRescheduling] = useState(false);
  const [draft, setDraft] = useState(post.text ?? '');
  const [when, setWhen] = useState(localInput(post.at));
  const [exact, setExact] = useState(post.exact === true);
  const { busy, error, run } = useBusyRun();
  useLeaveGuard(`post-${post.id}`, editing && draft !== (post.text ?? ''));
  const update = (payload: Record<string, unknown>) =>
    run(async () => {
      await invoke('publish_action', { action: 'updatePost', payload: { id: post.id, ...payload } });
      setEditing(false);
      setRescheduling(false);
      props.onChanged();
    });
  const open = post.status === 'draft' || post.status === 'approved' || post.status === 'rejected' || post.status === 'failed';
  return (
    <li class="pub-post" data-post={post.id} aria-busy={busy}>
      <div class="pub-row-text">
        <span class="pub-row-title">{channel ? channel.name || channel.id : pubt('pubUnknownChannel')}</span>
        <span class="secondary">
          {post.status === 'sent' && post.sentAt
            ? pubt(mailboxPlatforms.has(channel?.platform ?? '') ? 'pubDraftSavedAt' : 'pubSentAt', {
                when: formatDateTime(post.sentAt),
              })
            : post.at
              ? `${pubt('pubWhen')} ${formatDateTime(post.at)}`
              : pubt('pubAtOnce')}
        </span>
        {post.title ? <strong>{post.title}</strong> : null}
        {editing ? (
          <textarea aria-label={pubt('pubPostText')} rows={5} value={draft} onInput={(e) => setDraft(e.currentTarget.value)} />
        ) : (
          <p class="pub-text">{post.text}</p>
        )}
        <MediaList post={post} />
        <Delivery post={post} channel={channel} />
        {rescheduling ? (
          <div class="pub-reschedule">
            <Field id={`pub-when-${post.id}`} label={pubt('pubWhen')}>
              <input id={`pub-when-${post.id}`} type="datetime-local" value={when} onInput={(e) => setWhen(e.currentTarget.value)} />
            </Field>
            <label class="pub-check">
              <input type="checkbox" checked={exact} onChange={(e) => setExact(e.currentTarget.checked)} />
              <span>{pubt('pubExact')}</span>
            </label>
            <button type="button" class="button small primary" disabled={busy}
              onClick={() => update({ at: Math.max(0, Math.floor(new Date(when).getTime() / 1000)), exact })}>
              {pubt('pubSaveTime')}
            </button>
          </div>
        ) : null}
        <ErrorLine text={error} />
      </div>
      {open ? (
        <div class="pub-row-actions">
          {post.status !== 'approved' ? (
            <button type="button" class="button small primary" data-testid="pub-approve" disabled={busy} onClick={() => update({ status: 'approved' })}>{pubt('pubApprove')}</button>
          ) : null}
          {post.status !== 'rejected' ? (
            <button type="button" class="button small" disabled={busy} onClick={() => update({ status: 'rejected' })}>{pubt('pubReject')}</button>
          ) : null}
          {editing ? (
            <button type="button" class="button small" disabled={busy} onClick={() => update({ text: draft })}>{pubt('pubSaveText')}</button>
          ) : (
            <button type="button" class="button small" onClick={() => { setDraft(post.text ?? ''); setEditing(true); }}>{pubt('pubEdit')}</button>
          )}
          <button type="button" class="button small" onClick={() => setRescheduling(!rescheduling)}>{pubt('pubReschedule')}</button>
          {channel?.platform === 'reddit' ? (
            <button type="button" class="button small" disabled={busy} onClick={() => update({ status: 'sent' })}>{pubt('pubMarkSent')}</button>
          ) : null}
        </div>
      ) : null}
    </li>
  );
}

// The Publishing screen: the channels (added, tested, deleted) and the
// posts by status (approved, edited, rescheduled, rejected), with their
// media and what the platforms answered.
export function PublishingPane() {
  const [channels, setChannels] = useState<Channel[] | null>(null);
  const [posts, setPosts] = useState<Post[]>([]);
  const [editing, setEditing] = useState<Channel | null | 'new'>(null);
  const [tab, setTab] = useState<Status>('draft');
  const [sent, setSent] = useState<number | null>(null);
  const { busy, error, run } = useBusyRun();
  const load = () =>
    run(async () => {
      const [c, p] = await Promise.all([
        invoke<Channel[]>('publish_action', { action: 'channels', payload: {} }),
        invoke<Post[]>('publish_action', { action: 'posts', payload: {} }),
      ]);
      setChannels(c);
      setPosts(p);
    });
  useEffect(() => {
    void load();
    let stop: (() => Promise<void>) | null = null;
    let gone = false;
    listen('halyx:posts-recorded', () => void load()).then(
      (s) => (gone ? void s().catch(() => undefined) : (stop = s)),
      () => undefined,
    );
    return () => {
      gone = true;
      if (stop) void stop().catch(() => undefined);
    };
  }, []);
  const byId = new Map((channels ?? []).map((c) => [c.id, c]));
  const shown = posts.filter((p) => p.status === tab);
  const count = (s: Status) => posts.filter((p) => p.status === s).length;
  return (
    <section class="pane" aria-labelledby="pub-title" data-testid="publishing">
      <header class="pane-head">
        <ListToggle />
        <div class="pane-title">
          <h1 id="pub-title">{pubt('pubTitle')}</h1>
          <p class="secondary">{pubt('pubIntro')}</p>
        </div>
        <button type="button" class="button" data-testid="pub-tick" disabled={busy}
          onClick={() => run(async () => {
            const result = await invoke<unknown[]>('publish_action', { action: 'tick', payload: { utcOffsetMinutes: -new Date().getTimezoneOffset() } });
            setSent(result.length);
            await load();
          })}>
          {pubt('pubSendNow')}
        </button>
      </header>
      <div class="pub-scroll">
        <ErrorLine text={error} />
        {sent !== null ? <p class="detail" role="status">{pubt('pubSentCount', { count: sent })}</p> : null}
        <section class="settings-group" aria-labelledby="pub-channels-title">
          <h2 id="pub-channels-title">{pubt('pubChannels')}</h2>
          {channels && channels.length === 0 && editing === null ? (
            <EmptyState text={pubt('pubNoChannels')} action={
              <button type="button" class="button primary" data-testid="pub-add-channel" onClick={() => setEditing('new')}>{pubt('pubAddChannel')}</button>
            } />
          ) : null}
          <ul class="pub-list">
            {(channels ?? []).map((c) =>
              editing !== null && editing !== 'new' && editing.id === c.id ? (
                <li key={c.id}>
                  <ChannelForm channel={c} onSaved={() => { setEditing(null); void load(); }} onClose={() => setEditing(null)} />
                </li>
              ) : (
                <ChannelRow key={c.id} channel={c} onEdit={() => setEditing(c)} onChanged={() => void load()} />
              ),
            )}
          </ul>
          {editing === 'new' ? (
            <ChannelForm channel={null} onSaved={() => { setEditing(null); void load(); }} onClose={() => setEditing(null)} />
          ) : channels && channels.length > 0 ? (
            <button type="button" class="button" data-testid="pub-add-channel" onClick={() => setEditing('new')}>{pubt('pubAddChannel')}</button>
          ) : null}
        </section>
        <section class="settings-group" aria-labelledby="pub-posts-title">
          <h2 id="pub-posts-title">{pubt('pubPosts')}</h2>
          <div class="pub-tabs" role="tablist" aria-label={pubt('pubPosts')}>
            {statuses.map((s) => (
              <button key={s} type="button" role="tab" class="pub-tab" aria-selected={tab === s} data-status={s} onClick={() => setTab(s)}>
                {pubt(statusKey[s])} <span class="secondary">{count(s)}</span>
              </button>
            ))}
          </div>
          <div role="tabpanel" aria-label={pubt(statusKey[tab])}>
            {shown.length === 0 ? <p class="secondary">{pubt('pubNoPosts')}</p> : null}
            <ul class="pub-list">
              {shown.map((p) => (
                <PostCard key={`${p.id}:${p.status}:${p.at}:${p.text}`} post={p} channel={byId.get(p.channelId ?? '')} onChanged={() => void load()} />
              ))}
            </ul>
          </div>
        </section>
        <PublishingResults channels={channels ?? []} />
      </div>
    </section>
  );
}

// The channels other than mailboxes that an agent may propose posts for,
// on the agent's page (its mailbox has its own choice there).
export function AgentPublishChannels(props: { channels: string[]; onChange: (channels: string[]) => void }) {
  const [all, setAll] = useState<Channel[] | null>(null);
  useEffect(() => {
    invoke<Channel[]>('publish_action', { action: 'channels', payload: {} })
      .then((listed) => setAll(listed.filter((c) => c.platform !== 'email')))
      .catch(() => setAll(null));
  }, []);
  if (!all || all.length === 0) return null;
  const toggle = (id: string, on: boolean) =>
    props.onChange(on ? [...props.channels.filter((c) => c !== id), id] : props.channels.filter((c) => c !== id));
  return (
    <fieldset class="field" aria-describedby="agent-publish-hint">
      <legend>{pubt('pubAgentChannels')}</legend>
      {all.map((c) => (
        <label key={c.id} class="check">
          <input type="checkbox" data-channel={c.id} checked={props.channels.includes(c.id)} onChange={(e) => toggle(c.id, e.currentTarget.checked)} />
          <span>{`${c.name || c.id} (${platformNames[c.platform ?? ''] ?? c.platform})`}</span>
        </label>
      ))}
      <p class="hint" id="agent-publish-hint">{pubt('pubAgentChannelsHint')}</p>
    </fieldset>
  );
}
