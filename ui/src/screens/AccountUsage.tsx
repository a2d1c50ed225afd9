import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { t } from '../locales';
import { has } from '../lib/capabilities';
import { formatCount } from '../lib/progress';
import { formatMoment } from '../lib/dates';

export interface LimitWindow {
  usedPercent?: number | null;
  windowDurationMins?: number | null;
  resetsAt?: number | null;
}

export interface LimitEntry {
  id?: string | null;
  name?: string | null;
  primary?: LimitWindow | null;
  secondary?: LimitWindow | null;
}

function resetText(at: number): string {
  return formatMoment(at, { weekday: 'short', hour: 'numeric', minute: '2-digit', month: 'short', day: 'numeric' });
}

function windowText(window: LimitWindow): string {
  const parts = [t('limitUsed', { percent: Math.round(window.usedPercent ?? 0) })];
  if (typeof window.resetsAt === 'number') parts.push(t('limitResets', { time: resetText(window.resetsAt) }));
  return parts.join(' · ');
}

// Each usage window of the account: how much is used and when it starts
// afresh, as a meter the screen reader reads as a number.
export function LimitList({ limits }: { limits: LimitEntry[] }) {
  const rows = limits.flatMap((limit, i) =>
    (['primary', 'secondary'] as const)
      .map((which) => ({ key: `${i}-${which}`, name: limit.name ?? limit.id ?? t('accountLimits'), window: limit[which] }))
      .filter((row): row is { key: string; name: string; window: LimitWindow } => typeof row.window?.usedPercent === 'number'),
  );
  if (!rows.length) return null;
  return (
    <ul class="limit-list" data-list="account-limits">
      {rows.map((row) => (
        <li key={row.key}>
          <span class="limit-name">
            {row.name}
            {row.window.windowDurationMins ? ` (${windowLength(row.window.windowDurationMins)})` : ''}
          </span>
          <meter min={0} max={100} value={row.window.usedPercent ?? 0} aria-label={row.name} />
          <span class="secondary numeric">{windowText(row.window)}</span>
        </li>
      ))}
    </ul>
  );
}

function windowLength(minutes: number): string {
  return minutes % 1440 === 0 ? t('limitDays', { count: minutes / 1440 }) : t('limitHours', { count: Math.round(minutes / 60) });
}

interface UsageDay {
  day: string;
  accountId: string;
  runs: number;
  totalTokens: number;
}

const kDays = 14;

function lastDays(now: Date): string[] {
  const out: string[] = [];
  for (let i = kDays - 1; i >= 0; i--) out.push(new Date(now.getTime() - i * 86_400_000).toISOString().slice(0, 10));
  return out;
}

// Tokens per day of one account over the last two weeks: a small bar chart
// of our own, with the same numbers as a table for screen readers and
// anyone who wants them exact.
export function UsageChart({ accountId }: { accountId: string }) {
  const [days, setDays] = useState<UsageDay[] | null>(null);
  useEffect(() => {
    if (!has('usage_report')) return;
    const since = Math.floor(Date.now() / 1000) - kDays * 86_400;
    invoke<{ days?: UsageDay[] }>('usage_report', { since })
      .then((report) => setDays((report.days ?? []).filter((d) => d.accountId === accountId)))
      .catch(() => setDays([]));
  }, [accountId]);
  if (!has('usage_report') || days === null) return null;
  const byDay = new Map(days.map((d) => [d.day, d]));
  const series = lastDays(new Date()).map((day) => ({ day, runs: byDay.get(day)?.runs ?? 0, tokens: byDay.get(day)?.totalTokens ?? 0 }));
  const peak = Math.max(1, ...series.map((s) => s.tokens));
  const width = 280;
  const height = 80;
  const bar = width / series.length;
  const label = (day: string) => formatMoment(new Date(`${day}T00:00:00Z`), { month: 'short', day: 'numeric', timeZone: 'UTC' });
  return (
    <section class="subsection" aria-labelledby="usage-days-title">
      <h3 id="usage-days-title">{t('usageByDay')}</h3>
      {series.some((s) => s.runs > 0) ? (
        <>
          <svg class="usage-chart" viewBox={`0 0 ${width} ${height}`} width={width} height={height} aria-hidden="true" data-chart="usage-days">
            {series.map((s, i) => {
              const h = s.tokens ? Math.max(2, (s.tokens / peak) * (height - 4)) : 0;
              return <rect key={s.day} x={i * bar + 1} y={height - h} width={bar - 2} height={h} rx={2} class="usage-bar" />;
            })}
          </svg>
          <table class="usage-table" data-table="usage-days">
            <caption class="sr-only">{t('usageByDay')}</caption>
            <thead>
              <tr>
                <th scope="col">{t('usageDay')}</th>
                <th scope="col">{t('usageRuns')}</th>
                <th scope="col">{t('tokens')}</th>
              </tr>
            </thead>
            <tbody>
              {series
                .filter((s) => s.runs > 0)
                .map((s) => (
                  <tr key={s.day}>
                    <th scope="row">{label(s.day)}</th>
                    <td class="numeric">{s.runs}</td>
                    <td class="numeric">{formatCount(s.tokens)}</td>
                  </tr>
                ))}
            </tbody>
          </table>
        </>
      ) : (
        <p class="secondary">{t('usageNoneRecently')}</p>
      )}
    </section>
  );
}
