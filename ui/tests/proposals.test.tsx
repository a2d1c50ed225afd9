import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, waitFor } from '@testing-library/preact';
import { setTransport, type CommandMessage } from '../src/bridge';
import { ProposalCards } from '../src/screens/Chats';
import { scheduleDraft, selectedSchedule } from '../src/screens/Schedules';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';
import { view } from '../src/lib/nav';

afterEach(() => {
  cleanup();
  setTransport(null);
  workspaceData.value = emptyWorkspace;
  scheduleDraft.value = null;
  selectedSchedule.value = null;
  view.value = 'chats';
});

const proposal = { id: 'schedule-proposal:1', kind: 'schedule-proposal', status: 'pending', conversationId: 'c', name: 'Morning news', time: '07:00', days: [1] };

describe('schedule proposals in the chat', () => {
  it('confirm only with the confirmation, and edit opens the unsaved schedule', async () => {
    const sent: CommandMessage[] = [];
    setTransport({
      post: async (message) => {
        sent.push(message);
        if (message.name === 'schedule_proposal_action') {
          return message.args.action === 'edit' ? { id: 'schedule:new', name: 'Morning news' } : { id: 'schedule:saved' };
        }
        return { agents: [], projects: [], accounts: [], settings: [], tasks: [] };
      },
    });
    workspaceData.value = { ...emptyWorkspace, loaded: true, settings: [proposal, { ...proposal, id: 'schedule-proposal:2', conversationId: 'other' }] };
    const { container } = render(<ProposalCards conversation="c" />);
    expect(container.querySelectorAll('[data-proposal]').length).toBe(1);
    const confirm = container.querySelector<HTMLButtonElement>('[data-action=confirm-proposal]')!;
    expect(confirm.disabled).toBe(true);
    fireEvent.click(container.querySelector('input[name=proposalConfirmed]')!);
    fireEvent.click(confirm);
    await waitFor(() => expect(sent.some((m) => m.name === 'schedule_proposal_action')).toBe(true));
    expect(sent.find((m) => m.name === 'schedule_proposal_action')!.args).toEqual({
      action: 'confirm',
      payload: { id: 'schedule-proposal:1', autoApprove: false, confirmed: true },
    });
    fireEvent.click(container.querySelector('[data-action=edit-proposal]')!);
    await waitFor(() => expect(scheduleDraft.value?.id).toBe('schedule:new'));
    expect(selectedSchedule.value).toBe('new');
    expect(view.value).toBe('automation');
  });
});
