import { useEffect, useState } from 'preact/hooks';
import { Trash2 } from 'lucide-preact';
import { invoke } from '../bridge';
import { t } from '../locales';
import { ot } from '../locales/organiser_data';
import { call, workspaceData } from '../lib/workspace';
import { ErrorLine, Field } from '../components/bits';
import { Confirm } from '../components/Dialog';
import { messageOf } from '../lib/format';

// The organiser's Knowledge, Calendars and Contacts sections. Documents and
// the agenda answer through the workspace calls, the calendar preview and
// the contacts files through their own window commands; subscriptions and
// contacts are settings records the window writes itself.

// Runs one step of a section; its failure becomes the section's error line.
export async function attempt(setError: (text: string | null) => void, work: () => Promise<unknown>): Promise<boolean> {
  setError(null);
  try {
    await work();
    return true;
  } catch (e) {
    setError(messageOf(e));
    return false;
  }
}

async function settingsRecords(): Promise<Record<string, unknown>[]> {
  const answer = await call<{ settings?: Record<string, unknown>[] }>('bootstrap', {});
  return Array.isArray(answer.settings) ? answer.settings : [];
}

// ---- Knowledge ------------------------------------------------------------

interface DocumentSummary {
  id: string;
  title: string | null;
  projectId: string | null;
  scope: string | null;
  passages: number;
}

export function Knowledge() {
  const [docs, setDocs] = useState<DocumentSummary[] | null>(null);
  const [scope, setScope] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [removing, setRemoving] = useState<DocumentSummary | null>(null);
  const [preview, setPreview] = useState<{ id: string; text: string } | null>(null);
  const projects = workspaceData.value.projects;

  const load = async () => setDocs(await call<DocumentSummary[]>('documents'));
  useEffect(() => {
    void attempt(setError, load);
  }, []);
  const add = () =>
    attempt(setError, async () => {
      const path = await invoke<string | null>('choose_file', { purpose: 'document' });
      if (!path) return;
      await call('addDocument', { path, projectId: scope });
      await load();
    });
  const title = (d: DocumentSummary) => d.title ?? d.id;
  const scopes = (
    <>
      <option value="">{ot('docShared')}</option>
      {projects.map((p) => (
        <option key={p.id} value={p.id}>
          {p.name}
        </option>
      ))}
    </>
  );
  return (
    <div class="organiser-section knowledge">
      <p class="hint">{ot('docIntro')}</p>
      <div class="organiser-add">
        <Field id="doc-scope" label={ot('docScope')}>
          <select id="doc-scope" value={scope} onChange={(e) => setScope(e.currentTarget.value)}>
            {scopes}
          </select>
        </Field>
        <button type="button" class="button primary" data-action="add-document" onClick={() => void add()}>
          {ot('docAdd')}
        </button>
      </div>
      <ErrorLine text={error} />
      {docs && docs.length === 0 ? <p class="column-empty">{ot('docNone')}</p> : null}
      <ul class="simple-list" aria-label={ot('docList')}>
        {(docs ?? []).map((d) => (
          <li key={d.id} class="memory-row" data-document={d.id}>
            <span class="chat-row-title">{title(d)}</span>
            <span class="chat-row-meta" data-passages={d.passages}>
              {ot('docPassages', { count: d.passages })}
            </span>
            <select
              aria-label={ot('docMove', { title: title(d) })}
              value={d.scope === 'project' ? d.projectId ?? '' : ''}
              onChange={(e) => void attempt(setError, async () => (await call('moveDocument', { id: d.id, projectId: e.currentTarget.value }), await load()))}
            >
              {scopes}
            </select>
            <button
              type="button"
              class="button small"
              onClick={() =>
                void attempt(setError, async () => {
                  const read = await call<{ text: string }>('documentPreview', { id: d.id });
                  setPreview({ id: d.id, text: read.text });
                })
              }
            >
              {ot('docPreview')}
            </button>
            <button type="button" class="icon-button small" aria-label={ot('docRemove', { title: title(d) })} onClick={() => setRemoving(d)}>
              <Trash2 size={16} aria-hidden="true" />
            </button>
            {preview?.id === d.id ? <p class="memory-text document-text">{preview.text}</p> : null}
          </li>
        ))}
      </ul>
      {removing ? (
        <Confirm
          title={ot('docRemoveTitle')}
          text={ot('docRemoveText', { title: title(removing) })}
          confirm={t('delete')}
          onConfirm={() => void attempt(setError, async () => (await call('deleteDocument', { id: removing.id }), await load()))}
          onClose={() => setRemoving(null)}
        />
      ) : null}
    </div>
  );
}

// ---- Calendars ------------------------------------------------------------

interface CalendarEvent {
  title: string;
  start: string;
  end: string | null;
  place: string | null;
  repeats: string | null;
  timeZone: string | null;
}
interface AgendaEntry {
  id: string | null;
  name: string | null;
  events: CalendarEvent[];
  error?: boolean;
}
interface Subscription {
  id: string;
  name?: string;
  url?: string;
  removed?: boolean;
}

function EventList(props: { events: CalendarEvent[]; label: string }) {
  if (props.events.length === 0) return <p class="column-empty">{ot('calNoEvents')}</p>;
  return (
    <ul class="simple-list calendar-events" aria-label={props.label}>
      {props.events.map((e, i) => (
        <li key={i} class="calendar-event">
          <span class="chat-row-meta">{e.start.length === 10 ? `${e.start} · ${ot('calAllDay')}` : e.start}</span>
          <span class="chat-row-title">{e.title}</span>
          {e.place ? <span class="chat-row-meta">{e.place}</span> : null}
        </li>
      ))}
    </ul>
  );
}

export function Calendars() {
  const [subs, setSubs] = useState<Subscription[]>([]);
  const [agenda, setAgenda] = useState<AgendaEntry[] | null>(null);
  const [name, setName] = useState('');
  const [url, setUrl] = useState('');
  const [preview, setPreview] = useState<CalendarEvent[] | null>(null);
  const [error, setError] = useState<string | null>(null);

  const loadSubs = async () => {
    const records = await settingsRecords();
    setSubs(records.filter((r) => typeof r.id === 'string' && r.id.startsWith('calendar:') && r.id.length > 9 && r.removed !== true) as unknown as Subscription[]);
  };
  const loadAgenda = async () => {
    setAgenda(null);
    const answer = await call<{ calendars: AgendaEntry[] }>('calendarAgenda');
    setAgenda(answer.calendars);
  };
  useEffect(() => {
    void attempt(setError, async () => (await loadSubs(), await loadAgenda()));
  }, []);
  const tryAddress = () => attempt(setError, async () => setPreview(await invoke<CalendarEvent[]>('calendar_preview', { url })));
  const subscribe = async (event: Event) => {
    event.preventDefault();
    const ok = await attempt(setError, async () => {
      await call('save', { kind: 'settings', value: { id: `calendar:${crypto.randomUUID()}`, name: name.trim() || url.trim(), url: url.trim() } });
      await loadSubs();
      await loadAgenda();
    });
    if (ok) {
      setName('');
      setUrl('');
      setPreview(null);
    }
  };
  const remove = (s: Subscription) =>
    attempt(setError, async () => {
      await call('save', { kind: 'settings', value: { ...s, removed: true } });
      await loadSubs();
      await loadAgenda();
    });
  return (
    <div class="organiser-section calendars">
      <p class="hint">{ot('calIntro')}</p>
      <form class="organiser-add" onSubmit={subscribe}>
        <Field id="cal-name" label={ot('calName')}>
          <input id="cal-name" value={name} maxLength={200} onInput={(e) => setName(e.currentTarget.value)} />
        </Field>
        <Field id="cal-url" label={ot('calUrl')}>
          <input id="cal-url" value={url} required autoComplete="off" placeholder="webcal://" onInput={(e) => setUrl(e.currentTarget.value)} />
        </Field>
        <button type="button" class="button" data-action="try-calendar" onClick={() => void tryAddress()}>
          {ot('calTry')}
        </button>
        <button type="submit" class="button primary" data-action="add-calendar">
          {ot('calAdd')}
        </button>
      </form>
      <ErrorLine text={error} />
      {preview ? (
        <section class="calendar-preview" aria-label={ot('calPreview')}>
          <h2>{ot('calPreview')}</h2>
          <EventList events={preview} label={ot('calPreview')} />
        </section>
      ) : null}
      <h2>{ot('calList')}</h2>
      {subs.length === 0 ? <p class="column-empty">{ot('calNone')}</p> : null}
      <ul class="simple-list" aria-label={ot('calList')}>
        {subs.map((s) => (
          <li key={s.id} class="memory-row" data-calendar={s.id}>
            <span class="chat-row-title">{s.name ?? s.id}</span>
            <button type="button" class="icon-button small" aria-label={ot('calRemove', { name: s.name ?? s.id })} onClick={() => void remove(s)}>
              <Trash2 size={16} aria-hidden="true" />
            </button>
          </li>
        ))}
      </ul>
      <div class="calendar-agenda" aria-busy={agenda === null}>
        <h2>{ot('calAgenda')}</h2>
        <button type="button" class="button small" onClick={() => void attempt(setError, loadAgenda)}>
          {ot('calRefresh')}
        </button>
        {(agenda ?? []).map((entry, i) => (
          <section key={entry.id ?? i} class="calendar-agenda-entry" data-agenda={entry.id ?? ''}>
            <h3>{entry.name ?? entry.id}</h3>
            {entry.error ? <p class="hint">{ot('calUnreadable')}</p> : <EventList events={entry.events} label={entry.name ?? ''} />}
          </section>
        ))}
      </div>
    </div>
  );
}

// ---- Contacts -------------------------------------------------------------

interface Contact {
  id: string;
  name?: string;
  company?: string;
  role?: string;
  email?: string;
  phone?: string;
  tags?: string[] | string;
  addressAs?: string;
  note?: string;
}

const contactFields = [
  ['name', 'ctName'],
  ['company', 'ctCompany'],
  ['role', 'ctRole'],
  ['email', 'ctEmail'],
  ['phone', 'ctPhone'],
  ['addressAs', 'ctAddressAs'],
] as const;

function tagText(tags: Contact['tags']): string {
  return Array.isArray(tags) ? tags.join(', ') : typeof tags === 'string' ? tags : '';
}

export function Contacts() {
  const [items, setItems] = useState<Contact[] | null>(null);
  const [editing, setEditing] = useState<Contact | null>(null);
  const [deleting, setDeleting] = useState<Contact | null>(null);
  const [status, setStatus] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  const load = async () => {
    const record = (await settingsRecords()).find((r) => r.id === 'business-contacts');
    setItems(Array.isArray(record?.items) ? (record.items as Contact[]) : []);
  };
  useEffect(() => {
    void attempt(setError, load);
  }, []);
  const store = async (next: Contact[]) => {
    await call('save', { kind: 'settings', value: { id: 'business-contacts', items: next } });
    await load();
  };
  const saveEditing = async (event: Event) => {
    event.preventDefault();
    if (!editing) return;
    const tags = tagText(editing.tags)
      .split(/[,;]/)
      .map((s) => s.trim())
      .filter(Boolean);
    const contact = { ...editing, tags };
    const list = items ?? [];
    const next = list.some((c) => c.id === contact.id) ? list.map((c) => (c.id === contact.id ? contact : c)) : [...list, contact];
    if (await attempt(setError, () => store(next))) setEditing(null);
  };
  const file = (action: 'import' | 'export', format?: string) =>
    attempt(setError, async () => {
      setStatus(null);
      const answer = await invoke<Record<string, unknown> | null>('contacts_action', { action, payload: format ? { format } : {} });
      if (!answer) return;
      if (action === 'import') {
        setStatus(ot('ctImported', { found: String(answer.found), added: String(answer.added), updated: String(answer.updated) }));
        await load();
      } else {
        setStatus(ot('ctExported', { count: String(answer.count), path: String(answer.path) }));
      }
    });
  const label = (c: Contact) => c.name?.trim() || c.company?.trim() || c.email?.trim() || ot('ctUnnamed');
  return (
    <div class="organiser-section contacts">
      <p class="hint">{ot('ctIntro')}</p>
      <div class="organiser-add">
        <button type="button" class="button" data-action="import-contacts" onClick={() => void file('import')}>
          {ot('ctImport')}
        </button>
        <button type="button" class="button" data-action="export-csv" onClick={() => void file('export')}>
          {ot('ctExportCsv')}
        </button>
        <button type="button" class="button" data-action="export-vcf" onClick={() => void file('export', 'vcf')}>
          {ot('ctExportVcf')}
        </button>
        <button
          type="button"
          class="button primary"
          data-action="new-contact"
          onClick={() => setEditing({ id: crypto.randomUUID(), name: '', company: '', role: '', email: '', phone: '', tags: [], addressAs: '', note: '' })}
        >
          {ot('ctNew')}
        </button>
      </div>
      <ErrorLine text={error} />
      {status ? (
        <p class="hint" role="status">
          {status}
        </p>
      ) : null}
      {editing ? (
        <form class="contact-form" onSubmit={saveEditing} aria-label={ot('ctEdit', { name: label(editing) })}>
          {contactFields.map(([field, text]) => (
            <Field key={field} id={`contact-${field}`} label={ot(text)}>
              <input
                id={`contact-${field}`}
                value={(editing[field] as string | undefined) ?? ''}
                maxLength={field === 'addressAs' ? 500 : 300}
                onInput={(e) => setEditing({ ...editing, [field]: e.currentTarget.value })}
              />
            </Field>
          ))}
          <Field id="contact-tags" label={ot('ctTags')} hint={ot('ctTagsHint')}>
            <input id="contact-tags" value={tagText(editing.tags)} onInput={(e) => setEditing({ ...editing, tags: e.currentTarget.value })} />
          </Field>
          <Field id="contact-note" label={ot('ctNote')}>
            <textarea id="contact-note" rows={3} maxLength={4000} value={editing.note ?? ''} onInput={(e) => setEditing({ ...editing, note: e.currentTarget.value })} />
          </Field>
          <button type="submit" class="button primary" data-action="save-contact">
            {t('save')}
          </button>
          <button type="button" class="button" onClick={() => setEditing(null)}>
            {t('cancel')}
          </button>
        </form>
      ) : null}
      {items && items.length === 0 ? <p class="column-empty">{ot('ctNone')}</p> : null}
      <ul class="simple-list" aria-label={ot('ctList')}>
        {(items ?? []).map((c) => (
          <li key={c.id} class="memory-row" data-contact={c.id}>
            <span class="chat-row-title">{label(c)}</span>
            <span class="chat-row-meta">{[c.company, c.role, c.email, c.phone, tagText(c.tags)].filter((s) => s && String(s).trim()).join(' · ')}</span>
            <button type="button" class="button small" aria-label={ot('ctEdit', { name: label(c) })} onClick={() => setEditing({ ...c })}>
              {t('memoryEdit')}
            </button>
            <button type="button" class="icon-button small" aria-label={ot('ctDelete', { name: label(c) })} onClick={() => setDeleting(c)}>
              <Trash2 size={16} aria-hidden="true" />
            </button>
          </li>
        ))}
      </ul>
      {deleting ? (
        <Confirm
          title={ot('ctDeleteTitle')}
          text={label(deleting)}
          confirm={t('delete')}
          onConfirm={() => void attempt(setError, () => store((items ?? []).filter((c) => c.id !== deleting.id)))}
          onClose={() => setDeleting(null)}
        />
      ) : null}
    </div>
  );
}
