import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { ErrorLine } from '../components/bits';
import { formatDayMonth, formatNumber, formatWeekday, numberFormat } from '../lib/dates';
import { messageOf } from '../lib/format';
import { language } from '../locales';
import { st, type InsightTextKey } from '../locales/insights';
import { ListToggle } from '../components/ListToggle';

export interface UsageRow {
  name: string;
  runs: number;
  failed: number;
  tokens: number;
}
export interface UsageStatistics {
  days: { day: string; done: number; failed: number; tokens: number; saved: number }[];
  agents: UsageRow[];
  projects: UsageRow[];
  models: UsageRow[];
  accounts: UsageRow[];
  hours: number[];
  weekdays: number[];
  totals: { runs: number; failed: number; tokens: number; activeDays: number; avgSeconds: number };
  previous: { runs: number; failed: number; tokens: number };
  longest: { seconds: number; title: string; agent: string }[];
  savings: { tokens: number; runs: number; used: number; uncounted: number; models: { name: string; runs: number; used: number; saved: number }[] };
}

export const periods = [7, 30, 90, 365] as const;

// A day text ("2026-03-07") at local noon, so the zone never moves its date.
function dayDate(day: string): Date {
  const [y, m, d] = day.split('-').map(Number);
  return new Date(y, m - 1, d, 12);
}

// "1 h 5 min", "4 min", "35 s", with the language's own unit words.
export function formatDuration(seconds: number, lang: string = language.value): string {
  const unit = (value: number, name: 'hour' | 'minute' | 'second') =>
    numberFormat(lang, { style: 'unit', unit: name, unitDisplay: 'short' }).format(value);
  if (seconds >= 3600) {
    const minutes = Math.floor((seconds % 3600) / 60);
    return minutes ? `${unit(Math.floor(seconds / 3600), 'hour')} ${unit(minutes, 'minute')}` : unit(Math.floor(seconds / 3600), 'hour');
  }
  if (seconds >= 60) return unit(Math.floor(seconds / 60), 'minute');
  return unit(seconds, 'second');
}

interface Bar {
  label: string;
  done: number;
  failed: number;
}

// A bar chart of finished and failed runs with the same figures as a table
// under it, for reading aloud and exact numbers.
function RunChart(props: { id: string; title: InsightTextKey; column: InsightTextKey; bars: Bar[]; labelEvery?: number }) {
  const max = Math.max(1, ...props.bars.map((b) => b.done + b.failed));
  const total = props.bars.reduce((sum, b) => sum + b.done + b.failed, 0);
  const peak = props.bars.reduce((best, b) => (b.done + b.failed > best.done + best.failed ? b : best), props.bars[0]);
  const width = 100 / Math.max(1, props.bars.length);
  const every = props.labelEvery ?? 1;
  return (
    <section class="stats-card" aria-labelledby={`${props.id}-title`} data-chart={props.id}>
      <h2 id={`${props.id}-title`}>{st(props.title)}</h2>
      <svg class="stats-chart" viewBox="0 0 100 40" preserveAspectRatio="none" role="img"
        aria-label={st('statsChartSummary', { title: st(props.title), total: formatNumber(total), peak: peak?.label ?? '' })}>
        {props.bars.map((b, i) => {
          const doneHeight = (b.done / max) * 38;
          const failedHeight = (b.failed / max) * 38;
          return (
            <g key={i}>
              <title>{`${b.label}: ${formatNumber(b.done)} ${st('statsDone')}, ${formatNumber(b.failed)} ${st('statsFailed')}`}</title>
              <rect class="bar-done" x={i * width + width * 0.1} width={width * 0.8} y={40 - doneHeight} height={doneHeight} />
              <rect class="bar-failed" x={i * width + width * 0.1} width={width * 0.8} y={40 - doneHeight - failedHeight} height={failedHeight} />
            </g>
          );
        })}
      </svg>
      <div class="stats-axis" aria-hidden="true">
        {props.bars.map((b, i) => (
          <span key={i} style={{ width: `${width}%` }}>
            {i % every === 0 ? b.label : ''}
          </span>
        ))}
      </div>
      <details class="stats-table">
        <summary>{st('statsAsTable')}</summary>
        <table>
          <thead>
            <tr>
              <th scope="col">{st(props.column)}</th>
              <th scope="col">{st('statsDone')}</th>
              <th scope="col">{st('statsFailed')}</th>
            </tr>
          </thead>
          <tbody>
            {props.bars.map((b, i) => (
              <tr key={i}>
                <th scope="row">{b.label}</th>
                <td>{formatNumber(b.done)}</td>
                <td>{formatNumber(b.failed)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </details>
    </section>
  );
}

function RowTable(props: { id: string; title: InsightTextKey; rows: UsageRow[] }) {
  const max = Math.max(1, ...props.rows.map((r) => r.runs));
  return (
    <section class="stats-card" aria-labelledby={`${props.id}-title`} data-rows={props.id}>
      <h2 id={`${props.id}-title`}>{st(props.title)}</h2>
      {props.rows.length === 0 ? (
        <p class="secondary">{st('statsNoRows')}</p>
      ) : (
        <table class="stats-rows">
          <thead>
            <tr>
              <th scope="col">{st('statsName')}</th>
              <th scope="col">{st('statsRuns')}</th>
              <th scope="col">{st('statsFailed')}</th>
              <th scope="col">{st('statsTokens')}</th>
            </tr>
          </thead>
          <tbody>
            {props.rows.map((r) => (
              <tr key={r.name}>
                <th scope="row">
                  <span class="stats-name">{r.name}</span>
                  <span class="stats-meter" aria-hidden="true">
                    <span style={{ width: `${(r.runs / max) * 100}%` }} />
                  </span>
                </th>
                <td>{formatNumber(r.runs)}</td>
                <td>{formatNumber(r.failed)}</td>
                <td>{formatNumber(r.tokens)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}

function Figure(props: { label: InsightTextKey; value: string; previous?: string }) {
  return (
    <div class="stats-figure">
      <span class="secondary">{st(props.label)}</span>
      <strong>{props.value}</strong>
      {props.previous !== undefined ? <span class="secondary">{st('statsPrevious', { value: props.previous })}</span> : null}
    </div>
  );
}

export function StatisticsView(props: { stats: UsageStatistics }) {
  const s = props.stats;
  const days: Bar[] = s.days.map((d) => ({ label: formatDayMonth(dayDate(d.day)), done: d.done, failed: d.failed }));
  const hours: Bar[] = s.hours.map((count, hour) => ({ label: String(hour), done: count, failed: 0 }));
  const weekdays: Bar[] = s.weekdays.map((count, i) => ({ label: formatWeekday(i + 1), done: count, failed: 0 }));
  return (
    <div class="stats-body">
      <div class="stats-figures">
        <Figure label="statsRuns" value={formatNumber(s.totals.runs)} previous={formatNumber(s.previous.runs)} />
        <Figure label="statsFailed" value={formatNumber(s.totals.failed)} previous={formatNumber(s.previous.failed)} />
        <Figure label="statsTokens" value={formatNumber(s.totals.tokens)} previous={formatNumber(s.previous.tokens)} />
        <Figure label="statsActiveDays" value={formatNumber(s.totals.activeDays)} />
        <Figure label="statsAverage" value={s.totals.avgSeconds ? formatDuration(s.totals.avgSeconds) : '—'} />
      </div>
      {s.totals.runs === 0 ? <p class="secondary stats-empty">{st('statsEmpty')}</p> : null}
      <RunChart id="by-day" title="statsByDay" column="statsDay" bars={days} labelEvery={Math.ceil(days.length / 8)} />
      <div class="stats-pair">
        <RunChart id="by-hour" title="statsByHour" column="statsHour" bars={hours} labelEvery={3} />
        <RunChart id="by-weekday" title="statsByWeekday" column="statsWeekday" bars={weekdays} />
      </div>
      <div class="stats-pair">
        <RowTable id="agents" title="statsAgents" rows={s.agents} />
        <RowTable id="projects" title="statsProjects" rows={s.projects} />
        <RowTable id="models" title="statsModels" rows={s.models} />
        <RowTable id="accounts" title="statsAccounts" rows={s.accounts} />
      </div>
      <section class="stats-card" aria-labelledby="longest-title">
        <h2 id="longest-title">{st('statsLongest')}</h2>
        {s.longest.length === 0 ? (
          <p class="secondary">{st('statsNoRows')}</p>
        ) : (
          <ol class="stats-longest">
            {s.longest.map((run, i) => (
              <li key={i}>
                <span class="stats-name">{run.title.trim() || st('statsUntitled')}</span>
                <span class="secondary">
                  {run.agent ? `${run.agent} · ` : ''}
                  {formatDuration(run.seconds)}
                </span>
              </li>
            ))}
          </ol>
        )}
      </section>
      <section class="stats-card" aria-labelledby="savings-title" data-testid="stats-savings">
        <h2 id="savings-title">{st('statsSavings')}</h2>
        <p class="secondary">{st('statsSavingsIntro')}</p>
        <p>{st('statsSavingsLine', { saved: formatNumber(s.savings.tokens), runs: formatNumber(s.savings.runs), used: formatNumber(s.savings.used) })}</p>
        {s.savings.uncounted ? <p class="secondary">{st('statsUncounted', { count: formatNumber(s.savings.uncounted) })}</p> : null}
        {s.savings.models.length ? (
          <table class="stats-rows">
            <thead>
              <tr>
                <th scope="col">{st('statsName')}</th>
                <th scope="col">{st('statsRuns')}</th>
                <th scope="col">{st('statsUsed')}</th>
                <th scope="col">{st('statsSaved')}</th>
              </tr>
            </thead>
            <tbody>
              {s.savings.models.map((m) => (
                <tr key={m.name}>
                  <th scope="row">{m.name}</th>
                  <td>{formatNumber(m.runs)}</td>
                  <td>{formatNumber(m.used)}</td>
                  <td>{formatNumber(m.saved)}</td>
                </tr>
              ))}
            </tbody>
          </table>
        ) : null}
      </section>
    </div>
  );
}

// The Statistics screen: the period picker and the figures of that period,
// computed afresh by the backend on each visit.
export function StatisticsPane() {
  const [days, setDays] = useState<number>(30);
  const [stats, setStats] = useState<UsageStatistics | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let current = true;
    setError(null);
    invoke<UsageStatistics>('stats_action', { days })
      .then((answer) => current && setStats(answer))
      .catch((e) => current && setError(messageOf(e)));
    return () => {
      current = false;
    };
  }, [days]);
  return (
    <section class="pane" aria-labelledby="stats-title" data-testid="statistics">
      <header class="pane-head">
        <ListToggle />
        <div class="pane-title">
          <h1 id="stats-title">{st('statsTitle')}</h1>
          <p class="secondary">{st('statsIntro')}</p>
        </div>
        <label class="stats-period">
          <span>{st('statsPeriod')}</span>
          <select value={String(days)} data-testid="stats-period" onChange={(e) => setDays(Number(e.currentTarget.value))}>
            {periods.map((n) => (
              <option key={n} value={String(n)}>
                {st('statsDays', { count: n })}
              </option>
            ))}
          </select>
        </label>
      </header>
      <div class="stats-scroll">
        <ErrorLine text={error} />
        {stats ? <StatisticsView stats={stats} /> : !error ? <p class="secondary" role="status">{st('statsLoading')}</p> : null}
      </div>
    </section>
  );
}
