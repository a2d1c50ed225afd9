import { useEffect, useState } from 'preact/hooks';
import { RefreshCw } from 'lucide-preact';
import { invoke } from '../bridge';
import { dt } from '../locales/dashboard';
import { language } from '../locales';
import { ErrorLine, Field } from '../components/bits';
import { ListToggle } from '../components/ListToggle';
import { formatDateTime, numberFormat, userTimeZone } from '../lib/dates';
import { messageOf } from '../lib/format';
import { nameDayCountries, preferences, savePreference } from '../lib/prefs';
import { call, refreshWorkspace, workspaceData } from '../lib/workspace';

// What dashboard_feeds answers: each feed its own object, with its own
// error or stale mark, so one feed that fails never hides the others.
interface Quote {
  symbol: string;
  price: number | null;
  changePercent: number | null;
}
interface Feed {
  error?: string;
  stale?: boolean;
}
interface Prices extends Feed {
  coins?: Quote[];
}
interface NameDay extends Feed {
  names?: string;
  holiday?: boolean;
  country?: string;
}
interface BotSummary extends Feed {
  date?: string;
  netPnlUsd?: number | null;
  feesUsd?: number | null;
  fundingUsd?: number | null;
  trades?: number | null;
  equityUsd?: number | null;
}
export interface DashboardAnswer {
  nameDay: NameDay;
  prices: Prices;
  kivobot: BotSummary;
  userName: string | null;
  at: number;
}

const byLanguage: Record<string, string> = { cs: 'cz', de: 'de', es: 'es', fr: 'fr', it: 'it', pl: 'pl', en: 'us' };

// The name-day country this window asks for: the user's choice, else the
// interface language's country; "off" when none fits.
export function nameDayCountry(): string {
  const chosen = preferences.value.nameDayCountry;
  if (chosen) return chosen;
  return byLanguage[language.value] ?? 'off';
}

function money(n: number | null | undefined, digits = 2): string {
  if (typeof n !== 'number') return '—';
  return numberFormat(language.value, { style: 'currency', currency: 'USD', maximumFractionDigits: digits }).format(n);
}

function percent(n: number | null): string {
  if (typeof n !== 'number') return '';
  return numberFormat(language.value, { signDisplay: 'always', maximumFractionDigits: 2 }).format(n) + ' %';
}

function FeedNote(props: { feed: Feed; known?: string[] }) {
  if (props.feed.stale) return <p class="hint feed-stale" data-testid="feed-stale">{dt('stale')}</p>;
  if (props.feed.error && !(props.known ?? []).includes(props.feed.error))
    return <ErrorLine text={dt('failed', { error: props.feed.error })} />;
  return null;
}

function PricesCard({ prices }: { prices: Prices }) {
  const coins = prices.coins ?? [];
  return (
    <section class="dash-card" aria-labelledby="dash-prices" data-testid="dash-prices">
      <h2 id="dash-prices">{dt('prices')}</h2>
      <FeedNote feed={prices} />
      {!prices.error && coins.length === 0 ? <p class="hint">{dt('pricesNone')}</p> : null}
      <ul class="ticker">
        {coins.map((q) => (
          <li key={q.symbol}>
            <span class="ticker-symbol">{q.symbol}</span>
            <span class="ticker-price">{money(q.price, q.price !== null && q.price < 1 ? 6 : 2)}</span>
            {q.changePercent !== null ? (
              <span class={`ticker-change ${q.changePercent < 0 ? 'down' : 'up'}`}>{percent(q.changePercent)}</span>
            ) : null}
          </li>
        ))}
      </ul>
    </section>
  );
}

function NameDayCard({ day }: { day: NameDay }) {
  return (
    <section class="dash-card" aria-labelledby="dash-nameday" data-testid="dash-nameday">
      <h2 id="dash-nameday">{dt('nameDay')}</h2>
      <FeedNote feed={day} known={['off', 'none']} />
      {day.error === 'off' ? <p class="hint">{dt('nameDayOff')}</p> : null}
      {day.error === 'none' ? <p class="hint">{dt('nameDayNone')}</p> : null}
      {day.names ? <p class="dash-big">{day.names}</p> : null}
      {day.holiday ? <p class="badge">{dt('holiday')}</p> : null}
    </section>
  );
}

function BotCard({ bot }: { bot: BotSummary }) {
  if (bot.error === 'not-configured')
    return (
      <section class="dash-card" aria-labelledby="dash-bot" data-testid="dash-bot">
        <h2 id="dash-bot">{dt('bot')}</h2>
        <p class="hint">{dt('botNotLinked')}</p>
      </section>
    );
  const rows: [string, string][] = [
    [dt('pnl'), money(bot.netPnlUsd)],
    [dt('fees'), money(bot.feesUsd)],
    [dt('funding'), money(bot.fundingUsd)],
    [dt('trades'), typeof bot.trades === 'number' ? String(bot.trades) : '—'],
    [dt('equity'), money(bot.equityUsd)],
  ];
  return (
    <section class="dash-card" aria-labelledby="dash-bot" data-testid="dash-bot">
      <h2 id="dash-bot">
        {dt('bot')} {bot.date ? <span class="hint">{bot.date}</span> : null}
      </h2>
      <FeedNote feed={bot} />
      {bot.date ? (
        <dl class="facts">
          {rows.map(([label, value]) => (
            <>
              <dt>{label}</dt>
              <dd>{value}</dd>
            </>
          ))}
        </dl>
      ) : null}
    </section>
  );
}

export function DashboardPane() {
  const [answer, setAnswer] = useState<DashboardAnswer | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const load = async () => {
    setBusy(true);
    setError(null);
    try {
      setAnswer(await invoke<DashboardAnswer>('dashboard_feeds', { country: nameDayCountry(), timezone: userTimeZone() ?? null }));
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };
  useEffect(() => {
    void load();
  }, []);
  return (
    <section class="pane" aria-labelledby="dashboard-title" data-testid="dashboard">
      <header class="pane-head">
        <ListToggle />
        <div class="pane-title">
          <h1 id="dashboard-title">{answer?.userName ? dt('hello', { name: answer.userName }) : dt('helloAnonymous')}</h1>
          {answer ? <p class="hint">{dt('updatedAt', { time: formatDateTime(answer.at) })}</p> : null}
        </div>
        <button type="button" class="button" onClick={() => void load()} disabled={busy}>
          <RefreshCw size={16} aria-hidden="true" /> {dt('refresh')}
        </button>
      </header>
      <div class="form dashboard">
        <ErrorLine text={error} />
        {!answer && busy ? <p class="hint">{dt('loading')}</p> : null}
        {answer ? (
          <div class="dash-grid">
            <PricesCard prices={answer.prices} />
            <NameDayCard day={answer.nameDay} />
            <BotCard bot={answer.kivobot} />
          </div>
        ) : null}
      </div>
    </section>
  );
}

interface TickerRow {
  id: string;
  symbol: string;
}

function storedSetting(id: string): Record<string, unknown> | undefined {
  return workspaceData.value.settings.find((s) => s.id === id);
}

// The dashboard's settings: the price row, the name-day country and the
// Kivomail link (its token never comes back to the window).
export function DashboardSettings() {
  const ticker = storedSetting('ticker');
  const link = storedSetting('kivomail-link');
  const [kind, setKind] = useState<string>(typeof ticker?.kind === 'string' ? ticker.kind : 'none');
  const initialRows = Array.isArray(ticker?.items) ? (ticker.items as TickerRow[]).slice(0, 4) : [];
  const [rows, setRows] = useState<TickerRow[]>([...initialRows, ...Array(4).fill({ id: '', symbol: '' })].slice(0, 4));
  const [country, setCountry] = useState(nameDayCountry());
  const [url, setUrl] = useState(typeof link?.url === 'string' ? link.url : '');
  const [token, setToken] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [note, setNote] = useState<string | null>(null);
  const save = async (value: Record<string, unknown>, done: string) => {
    setError(null);
    setNote(null);
    try {
      await call('save', { kind: 'settings', value });
      await refreshWorkspace();
      setNote(done);
    } catch (e) {
      setError(messageOf(e));
    }
  };
  const saveTicker = (event: Event) => {
    event.preventDefault();
    const items = rows.filter((r) => r.id.trim()).map((r) => ({ id: r.id.trim(), symbol: r.symbol.trim() || r.id.trim().toUpperCase() }));
    void save({ id: 'ticker', kind, items }, dt('tickerSaved'));
  };
  const saveLink = (event: Event) => {
    event.preventDefault();
    void save({ id: 'kivomail-link', url: url.trim(), token: token || 'saved' }, dt('linkSaved')).then(() => setToken(''));
  };
  const chooseCountry = (value: string) => {
    const before = country;
    setCountry(value);
    setError(null);
    savePreference('nameDayCountry', value).catch((e) => {
      setCountry(before);
      setError(messageOf(e));
    });
  };
  const setRow = (i: number, patch: Partial<TickerRow>) => setRows(rows.map((r, j) => (j === i ? { ...r, ...patch } : r)));
  return (
    <section class="settings-group" aria-labelledby="dashboard-settings-title" data-testid="dashboard-settings">
      <h2 id="dashboard-settings-title">{dt('settingsTitle')}</h2>
      <ErrorLine text={error} />
      {note ? <p class="hint" role="status">{note}</p> : null}
      <form onSubmit={saveTicker}>
        <Field id="ticker-kind" label={dt('tickerKind')} hint={dt('tickerHint')}>
          <select id="ticker-kind" value={kind} onChange={(e) => setKind(e.currentTarget.value)}>
            <option value="none">{dt('kindNone')}</option>
            <option value="crypto">{dt('kindCrypto')}</option>
            <option value="stock">{dt('kindStock')}</option>
          </select>
        </Field>
        {kind !== 'none'
          ? rows.map((r, i) => (
              <div class="field-row" key={i}>
                <input aria-label={`${dt('tickerId')} ${i + 1}`} value={r.id} maxLength={40} placeholder={dt('tickerId')} onInput={(e) => setRow(i, { id: e.currentTarget.value })} />
                <input aria-label={`${dt('tickerSymbol')} ${i + 1}`} value={r.symbol} maxLength={12} placeholder={dt('tickerSymbol')} onInput={(e) => setRow(i, { symbol: e.currentTarget.value })} />
              </div>
            ))
          : null}
        <button type="submit" class="button">
          {dt('saveTicker')}
        </button>
      </form>
      <Field id="nameday-country" label={dt('country')}>
        <select id="nameday-country" value={country} onChange={(e) => chooseCountry(e.currentTarget.value)}>
          <option value="off">{dt('countryOff')}</option>
          {nameDayCountries.map((c) => (
            <option key={c} value={c}>
              {c.toUpperCase()}
            </option>
          ))}
        </select>
      </Field>
      <form onSubmit={saveLink}>
        <Field id="kivomail-url" label={dt('kivomailUrl')}>
          <input id="kivomail-url" type="url" value={url} placeholder="https://" required onInput={(e) => setUrl(e.currentTarget.value)} />
        </Field>
        <Field id="kivomail-token" label={dt('kivomailToken')} hint={dt('kivomailTokenHint')}>
          <input id="kivomail-token" type="password" autoComplete="off" value={token} onInput={(e) => setToken(e.currentTarget.value)} />
        </Field>
        <button type="submit" class="button">
          {dt('saveLink')}
        </button>
      </form>
    </section>
  );
}
