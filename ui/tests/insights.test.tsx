import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { cleanup, fireEvent, screen, waitFor, within } from '@testing-library/preact';
import { setTransport, type CommandMessage } from '../src/bridge';
import { capabilities } from '../src/lib/capabilities';
import { languages } from '../src/locales';
import type { InsightTextKey } from '../src/locales/insights';
import { HelpSettings, feedbackInput, problemDraft } from '../src/screens/HelpSettings';
import { StatisticsPane, formatDuration, type UsageStatistics } from '../src/screens/Statistics';
import { areaTables } from './locale-tables';

let root: HTMLElement;
let sent: CommandMessage[] = [];

function stats(days: number): UsageStatistics {
  return {
    days: Array.from({ length: days }, (_, i) => ({ day: `2026-03-${String(i + 1).padStart(2, '0')}`, done: i === 1 ? 2 : 0, failed: i === 2 ? 1 : 0, tokens: 10, saved: 0 })),
    agents: [{ name: 'Ada', runs: 2, failed: 0, tokens: 2000 }],
    projects: [],
    models: [{ name: 'gpt-x', runs: 3, failed: 1, tokens: 2120 }],
    accounts: [],
    hours: Array.from({ length: 24 }, (_, h) => (h === 9 ? 3 : 0)),
    weekdays: [1, 1, 0, 1, 0, 0, 0],
    totals: { runs: 3, failed: 1, tokens: 2120, activeDays: 2, avgSeconds: 3900 },
    previous: { runs: 2, failed: 1, tokens: 300 },
    longest: [{ seconds: 5400, title: 'Rewrite the parser', agent: 'Bo' }, { seconds: 60, title: '', agent: '' }],
    savings: { tokens: 647, runs: 2, used: 2000, uncounted: 1, models: [{ name: 'Codex gpt-6.1-sol', runs: 1, used: 1000, saved: 397 }] },
  };
}

function backend(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  sent = [];
  setTransport({
    post: async (message) => {
      sent.push(message);
      const answer = answers[message.name];
      if (!answer) throw new Error(`The command ${message.name} is not available: not built`);
      return answer(message.args);
    },
  });
}

beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
  root = document.getElementById('root')!;
  capabilities.value = { support_report: true, send_feedback: true, stats_action: true };
});

afterEach(() => {
  render(null, root);
  cleanup();
  setTransport(null);
  problemDraft.value = { kind: 'feedback', message: '', name: '', email: '', rating: null, publish: false, files: [], withReport: true };
});

describe('Statistics screen', () => {
  it('asks for the chosen period and shows each chart as a table too', async () => {
    backend({ stats_action: (args) => stats(Number(args.days)) });
    render(<StatisticsPane />, root);
    await screen.findByText('Rewrite the parser');
    expect(sent[0]).toEqual({ name: 'stats_action', args: { days: 30 } });
    const byDay = document.querySelector('[data-chart="by-day"]') as HTMLElement;
    expect(within(byDay).getAllByRole('row')).toHaveLength(31);
    expect(byDay.querySelector('svg')!.getAttribute('aria-label')).toBe('Runs by day: 3 runs in all, most on Mar 2.');
    expect(screen.getByText('Untitled request')).toBeTruthy();
    expect(screen.getByTestId('stats-savings').textContent).toContain('About 647 tokens saved by 2 runs, which used 2,000 tokens.');
    expect(screen.getByTestId('stats-savings').textContent).toContain('1 finished runs with tokens are not part of the estimate.');
    fireEvent.change(screen.getByTestId('stats-period'), { target: { value: '365' } });
    await waitFor(() => expect(sent.at(-1)).toEqual({ name: 'stats_action', args: { days: 365 } }));
  });

  it('writes durations with the language’s units', () => {
    expect(formatDuration(5400, 'en')).toBe('1 hr 30 min');
    expect(formatDuration(3600, 'en')).toBe('1 hr');
    expect(formatDuration(61, 'en')).toBe('1 min');
    expect(formatDuration(35, 'en')).toBe('35 sec');
  });
});

describe('Help', () => {
  it('previews the support report and saves exactly that preview', async () => {
    backend({
      pending_feedback: () => 0,
      support_report: (args) => (args.action === 'preview' ? { text: 'Velmar support report\nline', token: 'tok-1' } : { path: '/home/u/velmar-podpora.txt' }),
    });
    render(<HelpSettings />, root);
    fireEvent.click(await screen.findByTestId('open-support-report'));
    expect((await screen.findByTestId('report-text')).textContent).toBe('Velmar support report\nline');
    fireEvent.click(screen.getByTestId('report-save'));
    expect(await screen.findByText('Saved to /home/u/velmar-podpora.txt.')).toBeTruthy();
    expect(sent.filter((m) => m.name === 'support_report').map((m) => m.args)).toEqual([
      { action: 'preview', token: null },
      { action: 'save', token: 'tok-1' },
    ]);
  });

  it('shows what will be sent before sending and tells a queued report', async () => {
    backend({
      pending_feedback: () => (sent.some((m) => m.name === 'send_feedback') ? 1 : 0),
      support_report: () => ({ text: 'REPORT BODY', token: 'tok-2' }),
      send_feedback: () => ({ status: 'queued' }),
    });
    render(<HelpSettings />, root);
    fireEvent.click(await screen.findByTestId('open-problem-report'));
    fireEvent.click(screen.getByTestId('problem-check'));
    expect(await screen.findByText('Write a message first')).toBeTruthy();
    fireEvent.input(screen.getByLabelText('Message'), { target: { value: 'It stops after sign-in' } });
    fireEvent.click(screen.getByTestId('problem-check'));
    const summary = await screen.findByTestId('problem-summary');
    expect(summary.textContent).toContain('It stops after sign-in');
    expect(summary.textContent).toContain('REPORT BODY');
    expect(sent.some((m) => m.name === 'send_feedback')).toBe(false);
    fireEvent.click(screen.getByTestId('problem-send'));
    expect((await screen.findByTestId('problem-done')).textContent).toContain('will be sent when the feedback service can be reached');
    const input = sent.find((m) => m.name === 'send_feedback')!.args.input;
    expect(input).toEqual({ message: 'It stops after sign-in', name: '', email: '', kind: 'feedback', files: [], withReport: true, previewToken: 'tok-2' });
    fireEvent.click(screen.getAllByRole('button', { name: 'Close' }).at(-1)!);
    expect(await screen.findByTestId('feedback-pending')).toBeTruthy();
  });

  it('keeps rating and publishing to reviews and drops the token without the report', () => {
    const draft = { kind: 'feedback' as const, message: 'm', name: '', email: '', rating: 4, publish: true, files: ['/a/b.png'], withReport: false };
    expect(feedbackInput(draft, 'tok')).toEqual({ message: 'm', name: '', email: '', kind: 'feedback', files: ['/a/b.png'], withReport: false });
    expect(feedbackInput({ ...draft, kind: 'review', withReport: true }, 'tok')).toMatchObject({ rating: 4, publish: true, withReport: true, previewToken: 'tok' });
  });

  it('stays away until its commands are built', () => {
    capabilities.value = {};
    backend({ pending_feedback: () => 0 });
    render(<HelpSettings />, root);
    expect(screen.queryByTestId('help-settings')).toBeNull();
  });
});

describe('Statistics and Help texts', () => {
  const slots = (text: string) => [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]))].sort();
  const base = areaTables('insights').en;
  it.each(languages.filter((l) => l.code !== 'en').map((l) => l.code))('%s has every key, with the same slots', (code) => {
    const table = areaTables('insights')[code];
    expect(Object.keys(table).sort()).toEqual(Object.keys(base).sort());
    for (const key of Object.keys(base) as InsightTextKey[]) {
      expect(table[key].trim(), `${code}.${key}`).not.toBe('');
      expect(slots(table[key]), `${code}.${key}`).toEqual(slots(base[key]));
    }
  });
});
