import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { cleanup, fireEvent, screen, waitFor } from '@testing-library/preact';
import { setTransport, type CommandMessage } from '../src/bridge';
import * as prefs from '../src/lib/prefs';
import { defaultPreferences, loadPreferences, oldCountryKey, preferences } from '../src/lib/prefs';
import { DashboardPane, DashboardSettings } from '../src/screens/Dashboard';

let root: HTMLElement;
let sent: CommandMessage[];

function backend(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  sent = [];
  setTransport({
    post: async (message) => {
      sent.push(message);
      const answer = answers[message.name];
      if (!answer) throw new Error(`The command ${message.name} is not available: test`);
      return answer(message.args);
    },
  });
}

beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
  root = document.getElementById('root')!;
  localStorage.clear();
  preferences.value = defaultPreferences;
});

afterEach(() => {
  render(null, root);
  cleanup();
  setTransport(null);
});

describe('dashboard', () => {
  it('shows each feed with its own state: prices with change, a stale name day, a failed summary', async () => {
    backend({
      dashboard_feeds: () => ({
        nameDay: { names: 'Radmila', holiday: false, country: 'cz', stale: true },
        prices: { coins: [{ symbol: 'BTC', price: 97000.5, changePercent: -1.5 }, { symbol: 'DOGE', price: null, changePercent: null }] },
        kivobot: { error: 'Kivomail answered 401' },
        userName: 'Jana',
        at: 1798675200,
      }),
    });
    render(<DashboardPane />, root);
    expect(await screen.findByRole('heading', { name: 'Hello, Jana' })).toBeTruthy();
    const prices = screen.getByTestId('dash-prices');
    expect(prices.textContent).toContain('BTC');
    expect(prices.textContent).toContain('-1.5');
    expect(prices.textContent).toContain('DOGE');
    expect(screen.getByTestId('dash-nameday').textContent).toContain('Radmila');
    expect(screen.getByTestId('feed-stale')).toBeTruthy();
    expect(screen.getByTestId('dash-bot').textContent).toContain('Could not load: Kivomail answered 401');
    expect(sent[0].args).toMatchObject({ country: 'us' });
  });

  it('tells an unlinked summary and a country without name days apart from failures', async () => {
    backend({
      dashboard_feeds: () => ({ nameDay: { error: 'off' }, prices: { coins: [] }, kivobot: { error: 'not-configured' }, userName: null, at: 1 }),
    });
    render(<DashboardPane />, root);
    expect(await screen.findByRole('heading', { name: 'Hello' })).toBeTruthy();
    expect(await screen.findByText(/not shown for this country/)).toBeTruthy();
    expect(screen.getByText(/Link Kivomail in Settings/)).toBeTruthy();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('saves the ticker and the link, keeping the stored token when none is typed', async () => {
    backend({ workspace_call: (args) => (args.action === 'bootstrap' ? { settings: [] } : true) });
    render(<DashboardSettings />, root);
    fireEvent.change(screen.getByLabelText('Prices on the dashboard'), { target: { value: 'stock' } });
    fireEvent.input(await screen.findByLabelText('Coin or stock id 1'), { target: { value: ' aapl ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save prices' }));
    await waitFor(() => expect(sent.some((m) => m.name === 'workspace_call' && (m.args.payload as { value: { id: string } })?.value?.id === 'ticker')).toBe(true));
    const ticker = sent.find((m) => (m.args.payload as { value?: { id: string } })?.value?.id === 'ticker')!;
    expect((ticker.args.payload as { value: unknown }).value).toEqual({ id: 'ticker', kind: 'stock', items: [{ id: 'aapl', symbol: 'AAPL' }] });

    fireEvent.input(screen.getByLabelText('Kivomail address'), { target: { value: 'https://mail.example.com' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save link' }));
    await waitFor(() => expect(sent.some((m) => (m.args.payload as { value?: { id: string } })?.value?.id === 'kivomail-link')).toBe(true));
    const link = sent.find((m) => (m.args.payload as { value?: { id: string } })?.value?.id === 'kivomail-link')!;
    expect((link.args.payload as { value: unknown }).value).toEqual({ id: 'kivomail-link', url: 'https://mail.example.com', token: 'saved' });
  });

  it('keeps the name-day country in the preferences, and puts it back when the store refuses', async () => {
    let refuse = false;
    backend({
      workspace_call: () => ({ settings: [] }),
      save_entry: () => {
        if (refuse) throw new Error('Invalid name-day country');
        return null;
      },
      dashboard_feeds: () => ({ nameDay: { names: 'Karel' }, prices: {}, kivobot: {}, userName: null, at: 1 }),
    });
    render(<DashboardSettings />, root);
    const select = screen.getByLabelText('Name day of') as HTMLSelectElement;
    fireEvent.change(select, { target: { value: 'cz' } });
    await waitFor(() => expect(sent.find((m) => m.name === 'save_entry')?.args).toEqual({ key: 'nameDayCountry', value: 'cz' }));
    expect(preferences.value.nameDayCountry).toBe('cz');
    expect(localStorage.length).toBe(0);

    refuse = true;
    fireEvent.change(select, { target: { value: 'off' } });
    expect(await screen.findByText(/Invalid name-day country/)).toBeTruthy();
    expect(select.value).toBe('cz');
    expect(preferences.value.nameDayCountry).toBe('cz');

    render(null, root);
    render(<DashboardPane />, root);
    await waitFor(() => expect(sent.find((m) => m.name === 'dashboard_feeds')?.args).toMatchObject({ country: 'cz' }));
  });
});

describe('moving the name-day country out of web storage', () => {
  const cases: { name: string; old: string | null; stored: Record<string, string>; refuse?: boolean; saved: string | null; retired: boolean }[] = [
    { name: 'an old choice moves when the preferences hold none', old: 'de', stored: {}, saved: 'de', retired: true },
    { name: 'the preferences choice wins', old: 'de', stored: { nameDayCountry: 'cz' }, saved: null, retired: true },
    { name: 'an old "off" moves too', old: 'off', stored: {}, saved: 'off', retired: true },
    { name: 'an unknown old value is dropped', old: 'zz', stored: {}, saved: null, retired: true },
    { name: 'nothing stored: only the retirement', old: null, stored: {}, saved: null, retired: true },
    { name: 'a refused save keeps the old data for the next start', old: 'de', stored: {}, refuse: true, saved: null, retired: false },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      if (c.old !== null) localStorage.setItem(oldCountryKey, c.old);
      const saved: Record<string, string> = {};
      let retired = false;
      backend({
        load_state: () => c.stored,
        save_entry: (args) => {
          if (c.refuse) throw new Error('Could not save local data');
          saved[String(args.key)] = String(args.value);
          return null;
        },
        retire_web_data: () => {
          retired = true;
          return null;
        },
      });
      await loadPreferences();
      await prefs.carryingOver;
      expect(saved.nameDayCountry ?? null).toBe(c.saved);
      expect(retired).toBe(c.retired);
      if (c.retired && c.saved) {
        const order = sent.map((m) => m.name).filter((n) => n === 'save_entry' || n === 'retire_web_data');
        expect(order).toEqual(['save_entry', 'retire_web_data']);
        expect(preferences.value.nameDayCountry).toBe(c.saved);
      }
    });
  }

  it('leaves the old data alone when the preferences cannot be read', async () => {
    localStorage.setItem(oldCountryKey, 'de');
    backend({ load_state: () => { throw new Error('Storage unavailable'); } });
    await loadPreferences();
    await prefs.carryingOver;
    expect(sent.map((m) => m.name)).toEqual(['load_state']);
  });
});
