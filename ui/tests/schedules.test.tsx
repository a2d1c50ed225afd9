import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { setTransport, type CommandMessage } from '../src/bridge';
import { ScheduleColumn, SchedulePane, nextRun, selectedSchedule } from '../src/screens/Schedules';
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
    fireEvent.click(container.querySelector('input[name="news"]')!);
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
