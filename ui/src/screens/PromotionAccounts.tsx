import { useEffect, useRef, useState } from 'preact/hooks';
import { signal } from '@preact/signals';
import { Folder, KeyRound } from 'lucide-preact';
import { invoke } from '../bridge';
import { pro } from '../locales/promotion';
import { isNotBuilt } from '../lib/capabilities';
import { useBusyRun } from '../lib/busy';
import { useLeaveGuard } from '../lib/leave';
import { formatDateTime } from '../lib/dates';
import { messageOf } from '../lib/format';
import { workspaceData } from '../lib/workspace';
import { ErrorLine, Field, StatusDot } from '../components/bits';

export interface CatalogueService {
  id: string;
  name: string;
  provider: string;
  help: string;
  scope: string;
}
export interface Catalogue {
  redirectUri: string;
  services: CatalogueService[];
}
// The display copy of an account: no tokens, no secret, only whether one is kept.
export interface PromotionAccount {
  id: string;
  service: string;
  name: string;
  projectId: string;
  clientId?: string;
  driveId?: string;
  rootId?: string;
  folderName?: unknown;
  hasClientSecret?: boolean;
  status?: string;
  identity?: Record<string, unknown> | null;
  checkedAt?: number;
  revision?: unknown;  // changes on every sign-in; a channel keeps the one it was approved with
}
interface Session {
  id: string;
  status: 'waiting' | 'connected' | 'failed' | 'cancelled';
  error?: string;
}
interface Form {
  id: string;
  service: string;
  name: string;
  clientId: string;
  clientSecret: string;
  driveId: string;
  rootId: string;  // the cloud folder chosen for agents, sent back unchanged
}

const accountAction = <T,>(action: string, payload: Record<string, unknown> = {}) =>
  invoke<T>('promotion_account_action', { action, payload });

// The services whose accounts deliver posts (the others are cloud media sources).
const deliveryServices = new Set(['gmail', 'outlook', 'youtube', 'linkedin']);
const cloudServices = new Set(['drive', 'dropbox', 'onedrive']);
// YouTube's visibility of uploaded videos: always the user's own choice.
export const youtubePrivacies = [
  { value: 'public', key: 'privacyPublic' },
  { value: 'unlisted', key: 'privacyUnlisted' },
  { value: 'private', key: 'privacyPrivate' },
] as const;

export interface CloudEntry {
  id: string | null;
  name: string;
  folder: boolean;
  bytes: number | string | null;
}
interface CloudPage {
  folder: string;
  items: CloudEntry[];
  cursor: string | null;
}
// `pick` walks the whole drive to choose the agents' folder; `import` stays
// inside the chosen folder and copies files into the media library.
type BrowseMode = 'pick' | 'import';

// A cloud folder page by page, opened from the account's row.
function CloudBrowser({ account, mode, onClose, onChosen }: {
  account: PromotionAccount;
  mode: BrowseMode;
  onClose: () => void;
  onChosen: () => Promise<void>;
}) {
  const [trail, setTrail] = useState<{ id: string | null; name: string }[]>([{ id: null, name: '' }]);
  const [page, setPage] = useState<CloudPage | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const { busy, error, run } = useBusyRun();
  const action = mode === 'pick' ? 'browseFiles' : 'listFiles';
  const here = trail[trail.length - 1];
  const load = (folder: string | null, cursor: string | null, append: boolean) =>
    run(async () => {
      const payload: Record<string, unknown> = { id: account.id };
      if (folder !== null) payload.folder = folder;
      if (cursor !== null) payload.cursor = cursor;
      const next = await accountAction<CloudPage>(action, payload);
      setPage((before) => (append && before ? { ...next, items: [...before.items, ...next.items] } : next));
    });
  useEffect(() => {
    void load(here.id, null, false);
  }, [trail]);
  const open = (entry: CloudEntry) => {
    if (entry.id !== null) setTrail([...trail, { id: entry.id, name: entry.name }]);
  };
  const choose = () =>
    run(async () => {
      if (!page) return;
      await accountAction<PromotionAccount>('selectFolder', { id: account.id, folder: page.folder });
      await onChosen();
    });
  const importFile = (entry: CloudEntry) =>
    run(async () => {
      setNotice(null);
      await accountAction('importFile', { id: account.id, fileId: entry.id });
      setNotice(pro('imported', { name: entry.name }));
    });
  const path = trail.map((t) => t.name).filter(Boolean).join(' / ');
  return (
    <section class="subsection" aria-labelledby="cloud-browser-title" data-testid="cloud-browser" aria-busy={busy}>
      <h3 id="cloud-browser-title">
        <Folder size={16} aria-hidden="true" /> {pro('cloudFolder')}{path ? ` · ${path}` : ''}
      </h3>
      <ErrorLine text={error} />
      {notice ? <p role="status" data-testid="cloud-notice">{notice}</p> : null}
      {page && page.items.length === 0 ? <p class="hint">{pro('emptyFolder')}</p> : null}
      <ul class="plain-list" data-testid="cloud-items">
        {page?.items.map((entry) => (
          <li key={`${entry.id}`} class="phone-device" data-testid="cloud-item">
            <span>{entry.folder ? <Folder size={14} aria-hidden="true" /> : null} {entry.name}</span>
            {entry.folder ? (
              <button type="button" class="button small" disabled={busy} onClick={() => open(entry)}>{pro('openFolder')}</button>
            ) : mode === 'import' ? (
              <button type="button" class="button small" disabled={busy} onClick={() => void importFile(entry)}>{pro('importFile')}</button>
            ) : null}
          </li>
        ))}
      </ul>
      <div class="settings-row">
        {trail.length > 1 ? (
          <button type="button" class="button small" disabled={busy} onClick={() => setTrail(trail.slice(0, -1))}>{pro('upFolder')}</button>
        ) : null}
        {page?.cursor ? (
          <button type="button" class="button small" disabled={busy} onClick={() => void load(here.id, page.cursor, true)}>{pro('morePage')}</button>
        ) : null}
        {mode === 'pick' ? (
          <button type="button" class="button primary small" disabled={busy || !page} onClick={() => void choose()}>{pro('useFolder')}</button>
        ) : null}
        <button type="button" class="button small" onClick={onClose}>{pro('closeBrowser')}</button>
      </div>
    </section>
  );
}

// How often the window asks how a sign-in goes while the browser is open.
export const sessionPollMs = 1000;

function identityText(identity: PromotionAccount['identity']): string {
  if (!identity) return '';
  for (const key of ['displayName', 'name', 'email', 'mail', 'sub']) {
    const value = identity[key];
    if (typeof value === 'string' && value.trim()) return value;
  }
  return '';
}

// The sign-in under way outlives the screen: coming back to Settings still
// shows it waiting, with its cancel.
const signIn = signal<{ session: Session; account: PromotionAccount } | null>(null);
// And so does the project chosen last.
const chosenProject = signal('');

const blankForm = (service: string): Form => ({ id: '', service, name: '', clientId: '', clientSecret: '', driveId: '', rootId: '' });

// Settings › Promotion accounts: a project's connections to outside services
// with the user's own application, signed in through the browser.
export function PromotionAccounts() {
  const [hidden, setHidden] = useState(false);
  const [catalogue, setCatalogue] = useState<Catalogue | null>(null);
  const [accounts, setAccounts] = useState<PromotionAccount[]>([]);
  const projectId = chosenProject.value;
  const setProjectId = (id: string) => {
    chosenProject.value = id;
  };
  const [form, setForm] = useState<Form | null>(null);
  const [dirty, setDirty] = useState(false);
  const session = signIn.value;
  const setSession = (next: typeof session) => {
    signIn.value = next;
  };
  const [notice, setNotice] = useState<string | null>(null);
  const { busy, error, run } = useBusyRun();
  const [sessionError, setSessionError] = useState<string | null>(null);
  const returnFocus = useRef<HTMLElement | null>(null);
  const [browsing, setBrowsing] = useState<{ account: PromotionAccount; mode: BrowseMode } | null>(null);
  const [privacy, setPrivacy] = useState<Record<string, string>>({});

  const reload = async () => setAccounts(await accountAction<PromotionAccount[]>('list'));
  useEffect(() => {
    Promise.all([accountAction<Catalogue>('catalog'), accountAction<PromotionAccount[]>('list')])
      .then(([c, list]) => {
        setCatalogue(c);
        setAccounts(list);
      })
      .catch((e) => {
        if (isNotBuilt(e)) setHidden(true);
        else setSessionError(messageOf(e));
      });
  }, []);

  // While the browser is open the session is asked after until it ends.
  useEffect(() => {
    if (!session || session.session.status !== 'waiting') return;
    const timer = setInterval(() => {
      accountAction<Session>('session', { id: session.session.id })
        .then((next) => {
          if (next.status === 'waiting') return;
          setSession(null);
          if (next.status === 'connected') setNotice(pro('connected', { name: session.account.name }));
          else if (next.status === 'cancelled') setNotice(pro('cancelled'));
          else setSessionError(next.error ?? '');
          void reload();
        })
        .catch((e) => {
          setSession(null);
          setSessionError(messageOf(e));
        });
    }, sessionPollMs);
    return () => clearInterval(timer);
  }, [session]);

  useLeaveGuard('promotion-account', form !== null && dirty);
  if (hidden) return null;

  const projects = workspaceData.value.projects;
  const shown = accounts.filter((a) => a.projectId === projectId);
  const serviceOf = (id: string) => catalogue?.services.find((s) => s.id === id);
  const act = (work: () => Promise<void>) => {
    setNotice(null);
    setSessionError(null);
    return run(work);
  };
  const edit = (account: PromotionAccount | null, from: EventTarget | null) => {
    returnFocus.current = from instanceof HTMLElement ? from : null;
    setDirty(false);
    setForm(
      account
        ? { id: account.id, service: account.service, name: account.name, clientId: account.clientId ?? '',
            clientSecret: account.hasClientSecret ? 'saved' : '', driveId: account.driveId ?? '',
            rootId: account.rootId ?? '' }
        : blankForm(catalogue?.services[0]?.id ?? 'drive'),
    );
  };
  const closeForm = () => {
    setForm(null);
    setDirty(false);
    returnFocus.current?.focus();
  };
  const set = (key: keyof Form) => (e: Event) => {
    if (!form) return;
    setForm({ ...form, [key]: (e.currentTarget as HTMLInputElement).value });
    setDirty(true);
  };
  const save = () =>
    act(async () => {
      if (!form) return;
      await accountAction<PromotionAccount>('save', { ...form, projectId });
      await reload();
      closeForm();
    });
  const connect = (account: PromotionAccount) =>
    act(async () => {
      const started = await accountAction<Session>('connect', { id: account.id });
      setSession({ session: started, account });
      await reload();
    });
  const cancelSignIn = () =>
    act(async () => {
      if (!session) return;
      await accountAction<Session>('cancel', { id: session.session.id });
    });
  const check = (account: PromotionAccount) =>
    act(async () => {
      await accountAction<PromotionAccount>('check', { id: account.id });
      await reload();
    });
  const disconnect = (account: PromotionAccount) =>
    act(async () => {
      await accountAction<PromotionAccount>('disconnect', { id: account.id });
      await reload();
    });
  const makeChannel = (account: PromotionAccount) =>
    act(async () => {
      const channel = await accountAction<{ name?: string }>('createChannel',
        account.service === 'youtube' ? { id: account.id, privacy: privacy[account.id] } : { id: account.id });
      setNotice(pro('channelReady', { name: channel.name ?? account.name }));
    });
  const openHelp = (address: string) => {
    invoke('open_web_link', { url: address }).catch((e) => setSessionError(messageOf(e)));
  };

  const formService = form ? serviceOf(form.service) : undefined;
  return (
    <section class="settings-group" aria-labelledby="promotion-accounts-title" data-testid="promotion-accounts" aria-busy={busy}>
      <h2 id="promotion-accounts-title">
        <KeyRound size={18} aria-hidden="true" /> {pro('title')}
      </h2>
      <p class="hint">{pro('intro')}</p>
      {catalogue ? <p class="detail" data-testid="promotion-redirect"><code>{catalogue.redirectUri}</code></p> : null}
      <Field id="promotion-project" label={pro('project')}>
        <select id="promotion-project" value={projectId} onChange={(e) => { setProjectId(e.currentTarget.value); closeForm(); }}>
          <option value="">{pro('chooseProject')}</option>
          {projects.map((p) => (
            <option key={p.id} value={p.id}>{p.name || p.id}</option>
          ))}
        </select>
      </Field>
      <ErrorLine text={error ?? sessionError} />
      {notice ? <p role="status" data-testid="promotion-notice">{notice}</p> : null}
      {session ? (
        <div class="detail-box settings-row" role="status" data-testid="promotion-waiting">
          <StatusDot tone="waiting" pulse /> <span>{pro('waiting')}</span>
          <button type="button" class="button small" onClick={() => void cancelSignIn()}>
            {pro('cancelSignIn')}
          </button>
        </div>
      ) : null}
      {projectId === '' ? null : shown.length === 0 && !form ? (
        <p class="hint" data-testid="promotion-none">{pro('none')}</p>
      ) : (
        <ul class="plain-list" data-testid="promotion-list">
          {shown.map((a) => {
            const connected = a.status === 'authorized';
            const who = identityText(a.identity);
            return (
              <li key={a.id} class="phone-device" data-testid="promotion-account">
                <span>
                  <strong>{a.name}</strong>
                  <span class="detail">
                    {serviceOf(a.service)?.name ?? a.service} · <StatusDot tone={connected ? 'done' : 'idle'} />{' '}
                    {connected ? pro('statusAuthorized') : pro('statusNotConnected')}
                    {who ? ` · ${pro('identity', { identity: who })}` : ''}
                    {a.checkedAt ? ` · ${pro('checkedAt', { time: formatDateTime(a.checkedAt) })}` : ''}
                    {cloudServices.has(a.service)
                      ? ` · ${a.rootId ? pro('chosenFolder', { name: typeof a.folderName === 'string' && a.folderName ? a.folderName : a.rootId }) : pro('noFolder')}`
                      : ''}
                  </span>
                </span>
                <span class="settings-row">
                  <button type="button" class="button small" disabled={busy || session !== null} onClick={() => void connect(a)}>
                    {connected ? pro('reconnect') : pro('connect')}
                  </button>
                  {connected ? (
                    <button type="button" class="button small" disabled={busy} onClick={() => void check(a)}>
                      {pro('check')}
                    </button>
                  ) : null}
                  {connected && a.service === 'youtube' ? (
                    <select aria-label={pro('privacy')} data-testid="promotion-privacy" value={privacy[a.id] ?? ''}
                      onChange={(e) => setPrivacy({ ...privacy, [a.id]: e.currentTarget.value })}>
                      <option value="">{pro('privacyChoose')}</option>
                      {youtubePrivacies.map((p) => (
                        <option key={p.value} value={p.value}>{pro(p.key)}</option>
                      ))}
                    </select>
                  ) : null}
                  {connected && deliveryServices.has(a.service) ? (
                    <button type="button" class="button small" onClick={() => void makeChannel(a)}
                      disabled={busy || (a.service === 'youtube' && !privacy[a.id])}>
                      {pro('makeChannel')}
                    </button>
                  ) : null}
                  {connected && cloudServices.has(a.service) ? (
                    <button type="button" class="button small" disabled={busy} onClick={() => setBrowsing({ account: a, mode: 'pick' })}>
                      {pro('chooseFolder')}
                    </button>
                  ) : null}
                  {connected && cloudServices.has(a.service) && a.rootId ? (
                    <button type="button" class="button small" disabled={busy} onClick={() => setBrowsing({ account: a, mode: 'import' })}>
                      {pro('browseFolder')}
                    </button>
                  ) : null}
                  {connected ? (
                    <button type="button" class="button small" disabled={busy} onClick={() => void disconnect(a)}>
                      {pro('disconnect')}
                    </button>
                  ) : null}
                  <button type="button" class="button small" disabled={busy} onClick={(e) => edit(a, e.currentTarget)}>
                    {pro('edit')}
                  </button>
                </span>
              </li>
            );
          })}
        </ul>
      )}
      {browsing && browsing.account.projectId === projectId ? (
        <CloudBrowser key={`${browsing.account.id}-${browsing.mode}`} account={browsing.account} mode={browsing.mode}
          onClose={() => setBrowsing(null)}
          onChosen={async () => {
            setBrowsing(null);
            setNotice(pro('folderChosen', { name: browsing.account.name }));
            await reload();
          }} />
      ) : null}
      {projectId !== '' && !form ? (
        <div class="settings-row">
          <button type="button" class="button" data-testid="promotion-add" disabled={busy || shown.length >= 10}
            onClick={(e) => edit(null, e.currentTarget)}>
            {pro('add')}
          </button>
          {shown.length >= 10 ? <span class="hint">{pro('limit')}</span> : null}
        </div>
      ) : null}
      {form ? (
        <form class="pub-form" data-testid="promotion-form" onSubmit={(e) => { e.preventDefault(); void save(); }}>
          <Field id="promotion-service" label={pro('service')}>
            <select id="promotion-service" value={form.service} disabled={form.id !== ''} onChange={set('service')}>
              {catalogue?.services.map((s) => (
                <option key={s.id} value={s.id}>{s.name}</option>
              ))}
            </select>
          </Field>
          {formService ? (
            <p class="hint">
              {formService.scope}{' '}
              <button type="button" class="link-button" onClick={() => openHelp(formService.help)}>{pro('help')}</button>
            </p>
          ) : null}
          <Field id="promotion-name" label={pro('name')}>
            <input id="promotion-name" value={form.name} maxLength={80} onInput={set('name')} />
          </Field>
          <Field id="promotion-client" label={pro('clientId')}>
            <input id="promotion-client" value={form.clientId} autocomplete="off" onInput={set('clientId')} />
          </Field>
          <Field id="promotion-secret" label={pro('clientSecret')} hint={form.clientSecret === 'saved' ? pro('clientSecretSaved') : undefined}>
            <input id="promotion-secret" type="password" value={form.clientSecret} autocomplete="off" onInput={set('clientSecret')} />
          </Field>
          {form.service === 'onedrive' ? (
            <Field id="promotion-drive" label={pro('driveId')}>
              <input id="promotion-drive" value={form.driveId} autocomplete="off" onInput={set('driveId')} />
            </Field>
          ) : null}
          <div class="settings-row">
            <button type="submit" class="button primary" disabled={busy}>{pro('save')}</button>
            <button type="button" class="button" onClick={closeForm}>{pro('cancelEdit')}</button>
          </div>
        </form>
      ) : null}
    </section>
  );
}
