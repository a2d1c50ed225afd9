import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { setTransport, type CommandMessage } from '../src/bridge';
import { SchedulePane, nextRun, selectedSchedule } from '../src/screens/Schedules';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';

afterEach(() => {
  cleanup();
  setTransport(null);
  selectedSchedule.value = null;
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
    fireEvent.click(screen.getByText('Save schedule'));
    await screen.findByText('Confirm the schedule, including whether its runs start without asking');
    fireEvent.click(container.querySelector('input[name="confirmed"]')!);
    fireEvent.click(screen.getByText('Save schedule'));
    await waitFor(() => expect(sent.filter((m) => m.name === 'schedule_action').length).toBe(2));
    const value = (sent.filter((m) => m.name === 'schedule_action')[1].args.payload as { value: Record<string, unknown> }).value;
    expect(value).toMatchObject({ name: 'Morning', agentId: 'w', prompt: 'Sum up the day', time: '07:00', moreTimes: ['12:30'], days: [1, 2, 3, 4, 5] });
    expect(String(value.id)).toMatch(/^schedule:/);
  });
});
