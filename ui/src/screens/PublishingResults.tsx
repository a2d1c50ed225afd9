import { useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { ErrorLine, Field } from '../components/bits';
import { formatDate, formatMoment, formatNumber, formatWeekday } from '../lib/dates';
import { useBusyRun } from '../lib/busy';
import { pubt } from '../locales/publishing';
import type { Channel } from './Publishing';

// One post as the platform reported it; the figures are whatever the
// platform returned (a number, or null when it gave none).
interface InsightItem {
  id?: unknown;
  at?: number;
  type?: string;
  text?: string;
  link?: unknown;
  [figure: string]: unknown;
}
interface BestTime {
  day?: string;
  hour?: number;
  averageScore?: number | null;
  posts?: number;
}
export interface ChannelResults {
  channel?: unknown;
  platform?: string;
  items?: InsightItem[];
  notice?: string;
  bestTimes?: { posts?: number; top?: BestTime[]; confidence?: string };
}

const weekdays = ['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday', 'Sunday'];
const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const shown = (v: unknown) => (count(v) === null ? '—' : formatNumber(count(v)!));
const interactions = (item: InsightItem) =>
  (count(item.likes) ?? 0) + (count(item.comments) ?? 0) + (count(item.shares) ?? 0) + (count(item.saved) ?? 0);
// Only the platform's own web addresses open; anything else is shown as text.
export const webLink = (v: unknown) => (typeof v === 'string' && /^https:\/\//i.test(v) ? v : null);
const hourText = (hour: number) =>
  formatMoment(new Date(Date.UTC(2024, 0, 1, hour)), { hour: 'numeric', minute: '2-digit', timeZone: 'UTC' });

function ResultsChart(props: { items: InsightItem[] }) {
  // The platform lists the newest first; the chart reads left to right in time.
  const items = [...props.items].reverse();
  const most = Math.max(0, ...items.map(interactions));
  const width = 100 / Math.max(1, items.length);
  return (
    <svg class="pub-results-chart" viewBox="0 0 100 40" preserveAspectRatio="none" role="img" data-testid="pub-results-chart"
      aria-label={pubt('pubResultsChart', { count: formatNumber(items.length), most: formatNumber(most) })}>
      {items.map((item, i) => {
        const height = most > 0 ? (interactions(item) / most) * 38 : 0;
        return (
          <g key={i}>
            <title>{`${item.at ? formatDate(item.at) : '—'}: ${formatNumber(interactions(item))} ${pubt('pubResultsInteractions')}`}</title>
            <rect x={i * width + width * 0.1} width={width * 0.8} y={40 - height} height={height} />
          </g>
        );
      })}
    </svg>
  );
}

function ResultsTable(props: { items: InsightItem[]; instagram: boolean }) {
  return (
    <table class="pub-results-table">
      <thead>
        <tr>
          <th scope="col">{pubt('pubResultsDate')}</th>
          <th scope="col">{pubt('pubResultsType')}</th>
          <th scope="col">{pubt('pubResultsText')}</th>
          <th scope="col">{pubt('pubResultsLikes')}</th>
          <th scope="col">{pubt('pubResultsComments')}</th>
          <th scope="col">{pubt('pubResultsShares')}</th>
          <th scope="col">{pubt('pubResultsReach')}</th>
          {props.instagram ? <th scope="col">{pubt('pubResultsSaved')}</th> : null}
          <th scope="col"><span class="sr-only">{pubt('pubResultsOpen')}</span></th>
        </tr>
      </thead>
      <tbody>
        {props.items.map((item, i) => {
          const link = webLink(item.link);
          return (
            <tr key={i}>
              <th scope="row">{item.at ? formatDate(item.at) : '—'}</th>
              <td>{item.type ?? ''}</td>
              <td class="pub-results-text">{item.text ?? ''}</td>
              <td>{shown(item.likes)}</td>
              <td>{shown(item.comments)}</td>
              <td>{shown(item.shares)}</td>
              <td>{shown(item.reach)}</td>
              {props.instagram ? <td>{shown(item.saved)}</td> : null}
              <td>{link ? <a href={link} target="_blank" rel="noreferrer">{pubt('pubResultsOpen')}</a> : null}</td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

// The Results part of the Publishing screen: a Facebook or Instagram
// channel's last posts as a chart and a table, and the posting times they
// suggest.
export function PublishingResults(props: { channels: Channel[] }) {
  const choices = props.channels.filter((c) => c.platform === 'facebook' || c.platform === 'instagram');
  const [chosen, setChosen] = useState('');
  const [results, setResults] = useState<ChannelResults | null>(null);
  const { busy, error, run } = useBusyRun();
  if (choices.length === 0) return null;
  const id = choices.some((c) => c.id === chosen) ? chosen : choices[0].id;
  const items = results?.items ?? [];
  const best = results?.bestTimes?.top ?? [];
  return (
    <section class="settings-group" aria-labelledby="pub-results-title" data-testid="pub-results">
      <h2 id="pub-results-title">{pubt('pubResults')}</h2>
      <p class="secondary">{pubt('pubResultsIntro')}</p>
      <div class="pub-results-pick">
        <Field id="pub-results-channel" label={pubt('pubResultsChannel')}>
          <select id="pub-results-channel" value={id} onChange={(e) => { setChosen(e.currentTarget.value); setResults(null); }}>
            {choices.map((c) => (
              <option key={c.id} value={c.id}>{c.name || c.id}</option>
            ))}
          </select>
        </Field>
        <button type="button" class="button" disabled={busy} data-testid="pub-results-read"
          onClick={() => run(async () => {
            setResults(null);
            setResults(await invoke<ChannelResults>('publish_action', { action: 'insights', payload: { id } }));
          })}>
          {pubt('pubResultsRead')}
        </button>
      </div>
      <ErrorLine text={error} />
      {results ? (
        <div aria-busy={busy}>
          {results.notice ? <p class="pub-error" role="note">{results.notice}</p> : null}
          {items.length === 0 ? <p class="secondary">{pubt('pubResultsNone')}</p> : (
            <>
              <ResultsChart items={items} />
              <ResultsTable items={items} instagram={results.platform === 'instagram'} />
            </>
          )}
          {best.length > 0 ? (
            <section aria-labelledby="pub-results-best">
              <h3 id="pub-results-best">{pubt('pubResultsBest')}</h3>
              <ol class="pub-results-best">
                {best.map((b, i) => (
                  <li key={i}>
                    {pubt('pubResultsBestItem', {
                      day: weekdays.includes(b.day ?? '') ? formatWeekday(weekdays.indexOf(b.day!) + 1) : (b.day ?? ''),
                      hour: hourText(count(b.hour) ?? 0),
                      score: shown(b.averageScore),
                      posts: shown(b.posts),
                    })}
                  </li>
                ))}
              </ol>
              {results.bestTimes?.confidence !== 'fair' ? <p class="secondary">{pubt('pubResultsFew')}</p> : null}
            </section>
          ) : null}
        </div>
      ) : null}
    </section>
  );
}
