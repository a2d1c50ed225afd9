import { useEffect, useState } from 'preact/hooks';
import { CalendarClock, FolderOpen, Mail } from 'lucide-preact';
import { mkt, type MarketingTextKey } from '../locales/marketing';
import { language } from '../locales';
import { ErrorLine } from '../components/bits';
import { notify } from '../components/Toasts';
import { useBusyRun } from '../lib/busy';
import { messageOf } from '../lib/format';
import { mediaAction } from './Media';
import '../styles/marketing.css';

// The marketing parts of the Media screen: the project's weekly posting
// rhythm with the coming week on real dates, and the newsletters saved on
// this computer with a preview and their folder. The built-in marketing
// guides are listed in a marketing agent's setup.
interface Slot {
  day: string;
  time: string;
  type?: string | null;
  network?: string | null;
  note?: string | null;
}
interface PlanEntry extends Omit<Slot, 'time'> {
  at: string;
}
interface Rhythm {
  slots: Slot[];
  upcoming: PlanEntry[];
  notice?: string;
}
interface Newsletter {
  name: string;
  folder: string;
  subject: string;
  html: string;
  text: string;
}
interface PlaybookTopic {
  id: string;
  en: string;
  cs: string;
}

const dayKeys: Record<string, MarketingTextKey> = {
  Monday: 'dayMonday',
  Tuesday: 'dayTuesday',
  Wednesday: 'dayWednesday',
  Thursday: 'dayThursday',
  Friday: 'dayFriday',
  Saturday: 'daySaturday',
  Sunday: 'daySunday',
};
const templates: [string, MarketingTextKey][] = [
  ['minimal', 'rhythmMinimal'],
  ['small-business', 'rhythmSmallBusiness'],
  ['intense', 'rhythmIntense'],
];

function dayName(day: string): string {
  return dayKeys[day] ? mkt(dayKeys[day]) : day;
}

// What kind of post, where, and the note, as the agent or template wrote them.
function slotDetails(slot: { type?: string | null; network?: string | null; note?: string | null }): string {
  return [slot.type, slot.network, slot.note].filter((part) => part).join(' · ');
}

function isRhythm(value: unknown): value is Rhythm {
  const r = value as Rhythm | null;
  return !!r && Array.isArray(r.slots) && Array.isArray(r.upcoming);
}

export function PostingRhythm({ projectId }: { projectId: string }) {
  const { busy, error, run } = useBusyRun();
  const [rhythm, setRhythm] = useState<Rhythm | null>(null);
  const [template, setTemplate] = useState('small-business');
  const [loadError, setLoadError] = useState<string | null>(null);

  useEffect(() => {
    setRhythm(null);
    mediaAction<Rhythm>('rhythm', { projectId })
      .then((r) => {
        setRhythm(isRhythm(r) ? r : null);
        setLoadError(null);
      })
      .catch((e) => setLoadError(messageOf(e)));
  }, [projectId]);

  const apply = () =>
    run(async () => {
      const saved = await mediaAction<Rhythm>('setRhythm', { projectId, template });
      if (isRhythm(saved)) setRhythm({ ...saved, notice: '' });
      notify(mkt('rhythmSaved'));
    });

  return (
    <section class="media-rhythm" aria-labelledby="media-rhythm-title" data-testid="media-rhythm">
      <h2 id="media-rhythm-title">
        <CalendarClock size={18} aria-hidden="true" /> {mkt('rhythmTitle')}
      </h2>
      <p class="secondary">{mkt('rhythmIntro')}</p>
      <ErrorLine text={loadError ?? error} />
      {rhythm && rhythm.slots.length === 0 ? <p class="secondary">{mkt('rhythmNone')}</p> : null}
      <div class="media-rhythm-template">
        <label>
          {mkt('rhythmTemplate')}
          <select value={template} onChange={(e) => setTemplate((e.target as HTMLSelectElement).value)} data-field="rhythm-template">
            {templates.map(([id, key]) => (
              <option key={id} value={id}>
                {mkt(key)}
              </option>
            ))}
          </select>
        </label>
        <button type="button" class="button" data-action="rhythm-apply" disabled={busy} onClick={() => void apply()}>
          {mkt('rhythmTemplate')}
        </button>
      </div>
      {rhythm && rhythm.slots.length > 0 ? (
        <>
          <h3>{mkt('rhythmSlots')}</h3>
          <ul class="simple-list" data-testid="rhythm-slots">
            {rhythm.slots.map((slot, index) => (
              <li key={index}>
                <strong>
                  {dayName(slot.day)} {slot.time}
                </strong>{' '}
                <span class="secondary">{slotDetails(slot)}</span>
              </li>
            ))}
          </ul>
          <h3>{mkt('rhythmWeek')}</h3>
          {rhythm.upcoming.length === 0 ? <p class="secondary">{mkt('rhythmWeekEmpty')}</p> : null}
          <ol class="simple-list" data-testid="rhythm-week">
            {rhythm.upcoming.map((entry, index) => (
              <li key={index} data-at={entry.at}>
                <strong>
                  {dayName(entry.day)} {entry.at}
                </strong>{' '}
                <span class="secondary">{slotDetails(entry)}</span>
              </li>
            ))}
          </ol>
        </>
      ) : null}
    </section>
  );
}

export function Newsletters({ projectId }: { projectId: string }) {
  const { busy, error, run } = useBusyRun();
  const [list, setList] = useState<Newsletter[] | null>(null);
  const [open, setOpen] = useState<string | null>(null);
  const [plain, setPlain] = useState(false);

  useEffect(() => {
    mediaAction<{ newsletters: Newsletter[] }>('newsletters')
      .then((answer) => setList(Array.isArray(answer?.newsletters) ? answer.newsletters : []))
      .catch(() => setList([]));
  }, [projectId]);

  const shown = list?.find((n) => n.name === open) ?? null;
  return (
    <section class="media-newsletters" aria-labelledby="media-newsletters-title" data-testid="media-newsletters">
      <h2 id="media-newsletters-title">
        <Mail size={18} aria-hidden="true" /> {mkt('newsletterTitle')}
      </h2>
      <ErrorLine text={error} />
      {list && list.length === 0 ? <p class="secondary">{mkt('newsletterNone')}</p> : null}
      <ul class="simple-list">
        {(list ?? []).map((item) => (
          <li key={item.name} data-newsletter={item.name}>
            <button
              type="button"
              class={`list-row ${open === item.name ? 'active' : ''}`}
              aria-expanded={open === item.name}
              onClick={() => setOpen(open === item.name ? null : item.name)}
            >
              {item.subject || item.name}
            </button>
            <button
              type="button"
              class="button small"
              data-action="newsletter-open"
              disabled={busy}
              onClick={() => void run(() => mediaAction('openNewsletter', { name: item.name }))}
            >
              <FolderOpen size={16} aria-hidden="true" /> {mkt('newsletterOpen')}
            </button>
          </li>
        ))}
      </ul>
      {shown ? (
        <div class="media-newsletter-preview" data-testid="newsletter-preview">
          <div class="segmented" role="group">
            <button type="button" class={`button small ${plain ? '' : 'active'}`} aria-pressed={!plain} onClick={() => setPlain(false)}>
              {mkt('newsletterPage')}
            </button>
            <button type="button" class={`button small ${plain ? 'active' : ''}`} aria-pressed={plain} onClick={() => setPlain(true)}>
              {mkt('newsletterText')}
            </button>
          </div>
          {plain ? (
            <pre class="media-newsletter-text" data-testid="newsletter-text">
              {shown.text}
            </pre>
          ) : (
            // The page is shown without scripts, forms or links that navigate this window.
            <iframe
              class="media-newsletter-frame"
              title={mkt('newsletterPreview', { subject: shown.subject })}
              sandbox=""
              srcDoc={shown.html}
              data-testid="newsletter-frame"
            />
          )}
          <p class="secondary">{mkt('newsletterPaste')}</p>
        </div>
      ) : null}
    </section>
  );
}

// The built-in guides of a marketing agent, in the user's language where
// the pack has it (English and Czech titles).
export function PlaybookTopics() {
  const [topics, setTopics] = useState<{ topics: PlaybookTopic[]; version: string } | null>(null);
  useEffect(() => {
    mediaAction<{ topics: PlaybookTopic[]; version: string }>('playbookTopics')
      .then((answer) => setTopics(Array.isArray(answer?.topics) ? answer : null))
      .catch(() => setTopics(null));
  }, []);
  if (!topics) return null;
  const czech = language.value === 'cs';
  return (
    <section class="settings-section agent-playbook" aria-labelledby="agent-playbook-title" data-testid="agent-playbook">
      <h2 id="agent-playbook-title">{mkt('playbookTitle')}</h2>
      <p class="secondary">{mkt('playbookIntro', { version: topics.version })}</p>
      <ul class="agent-playbook-topics">
        {topics.topics.map((topic) => (
          <li key={topic.id} data-topic={topic.id}>
            {czech ? topic.cs : topic.en}
          </li>
        ))}
      </ul>
    </section>
  );
}
