import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { setTransport, type CommandMessage } from '../src/bridge';
import { ScheduleColumn, SchedulePane, nextRun, promptToStore, resumed, selectedSchedule, withPreset } from '../src/screens/Schedules';
import { presetPrompt, storedPresetOf } from '../src/locales/scheduleEditor';
import { language } from '../src/locales';
import { areaTables, describeLocaleTables } from './locale-tables';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';
import { ReportButton, reportLinks } from '../src/screens/ScheduleReports';
import { listOpen, selectedChat } from '../src/lib/nav';
import { dirtyForm, pendingLeave, stayOnForm } from '../src/lib/leave';
import { WorkflowColumn, WorkflowPane, selectedWorkflow } from '../src/screens/Workflows';
import type { Message } from '../src/lib/types';

afterEach(() => {
  cleanup();
  setTransport(null);
  selectedSchedule.value = null;
  selectedChat.value = null;
  language.value = 'en';
  workspaceData.value = emptyWorkspace;
});

describe('schedules', () => {
  it('works out the next run across days and skips switched-off schedules', () => {
    const friday9 = new Date(2025, 5, 13, 9, 0); // a Friday
    const s = { id: 'schedule:a', time: '07:00', moreTimes: ['19:00'], days: [5, 1] };
    expect(nextRun(s, friday9)).toEqual(new Date(2025, 5, 13, 19, 0));
    expect(nextRun({ ...s, moreTimes: [] }, friday9)).toEqual(new Date(2025, 5, 16, 7, 0));
    expect(nextRun({ ...s, enabled: false }, friday9)).toBeNull();
  });

  it('saves the form with the confirmation and shows the refusal', async () => {
    const sent: CommandMessage[] = [];
    setTransport({
      post: async (message) => {
        sent.push(message);
        if (message.name === 'schedule_action') {
          if (message.args.payload && (message.args.payload as { confirmed?: boolean }).confirmed !== true)
            throw new Error('Confirm the schedule, including whether its runs start without asking');
          return message.args.payload;
        }
        return { agents: [], projects: [], accounts: [], settings: [], tasks: [] };
      },
    });
    workspaceData.value = { ...emptyWorkspace, loaded: true, agents: [{ id: 'w', name: 'Worker', permission: 'read-only' }] };
    selectedSchedule.value = 'new';
    const { container } = render(<SchedulePane />);
    fireEvent.input(container.querySelector('input[name="name"]')!, { target: { value: 'Morning' } });
    fireEvent.change(container.querySelector('select[name="agent"]')!, { target: { value: 'w' } });
    fireEvent.input(container.querySelector('textarea[name="prompt"]')!, { target: { value: 'Sum up the day' } });
    fireEvent.input(container.querySelector('input[name="times"]')!, { target: { value: '07:00, 12:30' } });
    // A news schedule: its sources one per line, trimmed, and its window.
    fireEvent.change(container.querySelector('select[name="preset"]')!, { target: { value: 'news' } });
    fireEvent.input(container.querySelector('textarea[name="newsFeeds"]')!, { target: { value: ' https://a.example/rss \n\nhttp://b.example/atom' } });
    fireEvent.input(container.querySelector('input[name="newsHours"]')!, { target: { value: '24' } });
    fireEvent.click(screen.getByText('Save schedule'));
    await screen.findByText('Confirm the schedule, including whether its runs start without asking');
    fireEvent.click(container.querySelector('input[name="confirmed"]')!);
    fireEvent.click(screen.getByText('Save schedule'));
    await waitFor(() => expect(sent.filter((m) => m.name === 'schedule_action').length).toBe(2));
    const value = (sent.filter((m) => m.name === 'schedule_action')[1].args.payload as { value: Record<string, unknown> }).value;
    expect(value).toMatchObject({ name: 'Morning', agentId: 'w', prompt: 'Sum up the day', time: '07:00', moreTimes: ['12:30'], days: [1, 2, 3, 4, 5] });
    expect(String(value.id)).toMatch(/^schedule:/);
    expect(value).toMatchObject({ news: true, newsFeeds: ['https://a.example/rss', 'http://b.example/atom'], newsHours: 24 });
  });
});

describe('the schedules screen', () => {
  it('offers a pick beside a listed schedule, folds a narrow list after it, and words statuses', () => {
    const schedule = { id: 'schedule:m', kind: 'schedule', name: 'Morning check', time: '07:00', lastRunAt: 1_790_000_000, lastResult: 'reported' };
    const task = { id: 't1', scheduleId: 'schedule:m', status: 'completed', createdAt: 1_790_000_000 };
    workspaceData.value = { ...emptyWorkspace, loaded: true, settings: [schedule], tasks: { t1: task } as never };
    const narrow = window.matchMedia;
    window.matchMedia = ((query: string) => ({ matches: true, media: query, addEventListener() {}, removeEventListener() {} })) as never;
    try {
      listOpen.value = true;
      const { container } = render(
        <>
          <ScheduleColumn />
          <SchedulePane />
        </>,
      );
      expect(screen.queryByText(/No schedules yet/)).toBeNull();
      expect(screen.getByText('Choose a schedule in the list, or make a new one.')).toBeTruthy();
      // The row's title and its time are two lines, not one run-together text.
      const row = container.querySelector<HTMLElement>('[data-schedule="schedule:m"]')!;
      expect(row.querySelector('.chat-row-title')?.textContent).toBe('Morning check');
      fireEvent.click(row);
      expect(listOpen.value).toBe(false);
      expect(container.querySelector('[data-field=lastRun]')?.textContent).toMatch(/ · Reported$/);
      expect(container.querySelector('[data-list=schedule-history] li')?.textContent).toMatch(/ · Done$/);
    } finally {
      window.matchMedia = narrow;
      listOpen.value = true;
    }
  });
  it('lists a workflow as a two-line row and offers a pick beside it, not its empty state', () => {
    const workflow = { id: 'workflow:a', kind: 'workflow', name: 'Review flow', steps: [{ kind: 'agent', text: 'x' }] };
    workspaceData.value = { ...emptyWorkspace, loaded: true, settings: [workflow] };
    const { container } = render(
      <>
        <WorkflowColumn />
        <WorkflowPane />
      </>,
    );
    expect(container.querySelector('[data-workflow="workflow:a"] .chat-row-title')?.textContent).toBe('Review flow');
    expect(container.querySelector('[data-workflow="workflow:a"] .chat-row-meta')?.textContent).toMatch(/^1 step · /);
    expect(screen.queryByText(/No workflows yet/)).toBeNull();
    expect(screen.getByText('Choose a workflow in the list, or make a new one.')).toBeTruthy();
  });
});

describe('half-filled automation forms', () => {
  it.each([
    ['schedule', () => <><ScheduleColumn /><SchedulePane /></>, 'schedule', (id: string) => (selectedSchedule.value = id), () => selectedSchedule.value],
    ['workflow', () => <><WorkflowColumn /><WorkflowPane /></>, 'workflow', (id: string) => (selectedWorkflow.value = id), () => selectedWorkflow.value],
  ] as const)('a %s being edited stays until the user agrees to leave it', (_, Screen, kind, select, selected) => {
    const records = ['a', 'b'].map((n) => ({ id: `${kind}:${n}`, kind, name: `Record ${n}`, time: '07:00', steps: [] }));
    workspaceData.value = { ...emptyWorkspace, loaded: true, settings: records };
    select(`${kind}:a`);
    try {
      const { container } = render(<Screen />);
      expect(dirtyForm.value).toBeNull();
      fireEvent.input(container.querySelector('input[name="name"]')!, { target: { value: 'Half typed' } });
      expect(dirtyForm.value).toBe(`${kind}:${kind}:a`);
      fireEvent.click(container.querySelector(`[data-${kind}="${kind}:b"]`)!);
      expect(selected()).toBe(`${kind}:a`);
      expect(pendingLeave.value).not.toBeNull();
      stayOnForm();
      expect((container.querySelector('input[name="name"]') as HTMLInputElement).value).toBe('Half typed');
    } finally {
      selectedWorkflow.value = null;
      dirtyForm.value = null;
    }
  });
});

describe('report pointers in a chat', () => {
  const pointer = (id: string, report: unknown, scheduleId: unknown = 'schedule:m'): Message => ({
    id,
    role: 'assistant',
    text: 'Done: “Morning” (07:00). The report is in its own conversation, open it from the calendar icon at the top of this chat.',
    metadata: { reportConversation: report, scheduleId },
  });

  it('finds each report once, newest first, and leaves out the chat itself and broken metadata', () => {
    workspaceData.value = { ...emptyWorkspace, settings: [{ id: 'schedule:m', kind: 'schedule', name: 'Morning' }] };
    const messages = [pointer('1', 'c-old'), pointer('2', 'c-new', null), pointer('3', 'c-old'), pointer('4', 7), pointer('5', 'self'), { id: '6', role: 'user', text: 'hi' }];
    expect(reportLinks(messages, 'self')).toEqual([
      { conversation: 'c-old', name: 'Morning' },
      { conversation: 'c-new', name: '' },
    ]);
  });

  it('opens the one report from the header icon, or lists several to choose from', () => {
    workspaceData.value = { ...emptyWorkspace, settings: [{ id: 'schedule:m', kind: 'schedule', name: 'Morning' }] };
    const one = render(<ReportButton messages={[pointer('1', 'c-report')]} chatId="c1" />);
    fireEvent.click(one.getByRole('button', { name: 'Open the report of “Morning”' }));
    expect(selectedChat.value).toBe('c-report');
    cleanup();

    expect(render(<ReportButton messages={[{ id: '1', role: 'assistant', text: 'plain' }]} chatId="c1" />).container.innerHTML).toBe('');
    cleanup();

    const two = render(<ReportButton messages={[pointer('1', 'c-a'), pointer('2', 'c-b', 'schedule:gone')]} chatId="c1" />);
    const icon = two.getByRole('button', { name: 'Open the schedule report' });
    expect(icon.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(icon);
    const items = two.getAllByRole('menuitem');
    expect(items.map((i) => i.textContent)).toEqual(['Report 1', 'Open the report of “Morning”']);
    fireEvent.click(items[1]);
    expect(selectedChat.value).toBe('c-a');
    expect(two.queryByRole('menu')).toBeNull();
  });
});

describeLocaleTables('schedule editor texts', areaTables('scheduleEditor'));

describe('schedule presets and ends', () => {
  it('stores an untouched preset task in the form the engine recognises, in every language', () => {
    for (const code of ['en', 'cs', 'de', 'es', 'fr', 'it', 'nl', 'pl', 'pt'] as const) {
      language.value = code;
      for (const preset of ['briefing', 'news'] as const) {
        const s = withPreset({ id: 'schedule:p', prompt: '' }, preset);
        expect(s.prompt).toBe(presetPrompt(preset));
        expect(s.prompt!.length).toBeLessThanOrEqual(600);
        const { prompt, translated } = promptToStore(s);
        expect(storedPresetOf(prompt), `${code} ${preset}`).toBe(preset);
        expect(translated).toBe(presetPrompt(preset));
      }
      // Suggestions have no stored form; the user's own words stay theirs.
      expect(promptToStore(withPreset({ id: 'schedule:p' }, 'suggest')).translated).toBeNull();
      expect(withPreset({ id: 'schedule:p', prompt: 'My own words' }, 'briefing').prompt).toBe('My own words');
      expect(promptToStore({ id: 'schedule:p', briefing: true, prompt: presetPrompt('briefing') + ' And more.' }).translated).toBeNull();
    }
  });

  it('resumes an ended schedule only with an end ahead of it, or with none', () => {
    const now = 1_800_000_000;
    const ended = { id: 'schedule:e', enabled: false, ended: true, endAt: now - 60 };
    expect(resumed(ended, { end: null, noEnd: false }, now)).toBe('Its end has passed: choose a later end, or none, to resume it.');
    expect(resumed(ended, { end: now - 1, noEnd: false }, now)).toBe('Its end has passed: choose a later end, or none, to resume it.');
    expect(resumed(ended, { end: now + 3600, noEnd: false }, now)).toMatchObject({ enabled: true, endAt: now + 3600 });
    expect(resumed(ended, { end: null, noEnd: true }, now)).toMatchObject({ enabled: true, endAt: null });
    expect(resumed({ id: 'schedule:o', ended: true }, { end: null, noEnd: false }, now)).toMatchObject({ enabled: true });
  });

  it('sends every field of the editor and swaps a preset for its translation after the save', async () => {
    language.value = 'cs';
    const sent: CommandMessage[] = [];
    setTransport({
      post: async (message) => {
        sent.push(message);
        if (message.name === 'schedule_action') return message.args.action === 'save' ? (message.args.payload as { value: unknown }).value : true;
        return { agents: [], projects: [], accounts: [], settings: [], tasks: [] };
      },
    });
    workspaceData.value = {
      ...emptyWorkspace,
      loaded: true,
      agents: [{ id: 'w', name: 'Worker', permission: 'read-only', accountId: 'acc-1' }],
      accounts: [{ id: 'acc-1', alias: 'Main', method: 'api', provider: 'openai', models: ['model-a', 'model-b'] }],
    };
    selectedSchedule.value = 'new';
    const { container } = render(<SchedulePane />);
    fireEvent.input(container.querySelector('input[name="name"]')!, { target: { value: 'Ráno' } });
    fireEvent.change(container.querySelector('select[name="agent"]')!, { target: { value: 'w' } });
    fireEvent.change(container.querySelector('select[name="preset"]')!, { target: { value: 'briefing' } });
    expect(container.querySelector<HTMLTextAreaElement>('textarea[name="prompt"]')!.value).toBe(presetPrompt('briefing', 'cs'));
    expect([...container.querySelectorAll('#schedule-models option')].map((o) => o.getAttribute('value'))).toEqual(['model-a', 'model-b']);
    fireEvent.change(container.querySelector('select[name="account"]')!, { target: { value: 'acc-1' } });
    fireEvent.input(container.querySelector('input[name="model"]')!, { target: { value: 'model-b' } });
    fireEvent.change(container.querySelector('select[name="effort"]')!, { target: { value: 'high' } });
    fireEvent.input(container.querySelector('input[name="endAt"]')!, { target: { value: '2031-03-04T18:30' } });
    fireEvent.click(container.querySelector('input[name="includeIdeas"]')!);
    fireEvent.click(container.querySelector('input[name="confirmed"]')!);
    fireEvent.click(container.querySelector('[data-action="save"]')!);
    await waitFor(() => expect(sent.filter((m) => m.name === 'schedule_action').length).toBe(2));
    const [save, localize] = sent.filter((m) => m.name === 'schedule_action');
    const value = (save.args.payload as { value: Record<string, unknown> }).value;
    expect(value).toMatchObject({ briefing: true, news: false, suggest: false, accountId: 'acc-1', model: 'model-b', effort: 'high', includeIdeas: true });
    expect(value.endAt).toBe(Math.floor(new Date(2031, 2, 4, 18, 30).getTime() / 1000));
    expect(storedPresetOf(String(value.prompt))).toBe('briefing');
    expect(String(value.prompt)).toContain(' in Czech');
    expect(localize.args).toEqual({ action: 'localizePreset', payload: { id: value.id, prompt: presetPrompt('briefing', 'cs') } });
  });

  it('offers Resume on an ended schedule and asks for a new end when the old one passed', async () => {
    const sent: CommandMessage[] = [];
    setTransport({
      post: async (message) => {
        sent.push(message);
        return message.name === 'schedule_action' ? {} : { agents: [], projects: [], accounts: [], settings: [], tasks: [] };
      },
    });
    const past = Math.floor(Date.now() / 1000) - 3600;
    const schedule = { id: 'schedule:x', kind: 'schedule', name: 'Old', prompt: 'p', agentId: 'w', time: '07:00', days: [1], enabled: false, ended: true, endAt: past };
    workspaceData.value = { ...emptyWorkspace, loaded: true, settings: [schedule] };
    selectedSchedule.value = 'schedule:x';
    const { container } = render(<SchedulePane />);
    const panel = container.querySelector('[data-panel="resume"]')!;
    expect(panel.textContent).toContain('This schedule ended on');
    fireEvent.click(panel.querySelector('[data-action="resume"]')!);
    expect(await screen.findAllByText('Its end has passed: choose a later end, or none, to resume it.')).toHaveLength(2);
    expect(sent.filter((m) => m.name === 'schedule_action')).toHaveLength(0);
    fireEvent.click(panel.querySelector('input[name="resumeNoEnd"]')!);
    fireEvent.click(panel.querySelector('[data-action="resume"]')!);
    await waitFor(() => expect(sent.filter((m) => m.name === 'schedule_action')).toHaveLength(1));
    const payload = sent.find((m) => m.name === 'schedule_action')!.args.payload as { value: Record<string, unknown>; confirmed: boolean };
    expect(payload.confirmed).toBe(true);
    expect(payload.value).toMatchObject({ id: 'schedule:x', enabled: true, endAt: null });
  });
});
