import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { setTransport, type CommandMessage } from '../src/bridge';
import { agentLinks, pendingProposals, PlansButton, ProposalsButton } from '../src/screens/AgentCollab';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';
import type { Task } from '../src/lib/types';

afterEach(() => {
  cleanup();
  setTransport(null);
  workspaceData.value = emptyWorkspace;
});

function backend(answer: (message: CommandMessage) => unknown) {
  const sent: CommandMessage[] = [];
  setTransport({
    post: async (message) => {
      sent.push(message);
      return answer(message);
    },
  });
  return sent;
}

describe('agents working with agents', () => {
  it('links an ask, the request it became and the answer that came back', () => {
    workspaceData.value = {
      ...emptyWorkspace,
      agents: [
        { id: 'ada', name: 'Ada' },
        { id: 'bob', name: 'Bob' },
      ] as never,
    };
    const tasks: Record<string, Task> = {
      ask: { id: 'ask', status: 'completed', agentId: 'bob', conversationId: 'bob-inbox', createdAt: 1, prompt: 'Agent Ada writes:\n\nPrice?', askedBy: { agentId: 'ada', agentName: 'Ada', conversationId: 'ada-chat', runId: 'r1' } },
      answer: { id: 'answer', status: 'running', agentId: 'ada', conversationId: 'ada-chat', createdAt: 2, prompt: 'Agent Bob answered:\n\n5 €', askDepth: 2, answerOf: 'ask' },
      other: { id: 'other', status: 'completed', agentId: 'ada', conversationId: 'ada-chat', createdAt: 0, prompt: 'Hello' },
    };
    expect(agentLinks(tasks, 'ada-chat').map((l) => [l.kind, l.agent, l.target, l.words])).toEqual([
      ['asked', 'Bob', 'bob-inbox', 'Price?'],
      ['answer', 'Bob', 'bob-inbox', '5 €'],
    ]);
    expect(agentLinks(tasks, 'bob-inbox').map((l) => [l.kind, l.agent, l.target])).toEqual([['from', 'Ada', 'ada-chat']]);
  });

  it('keeps plans with their versions and brings an earlier text back', async () => {
    let plan = { id: 'agent-plan:ada:1', title: 'Launch', text: 'v2', updatedAt: 2, updatedBy: 'agent', versions: [{ at: 1, by: 'user', text: 'v1' }] };
    const sent = backend(({ name, args }) => {
      if (name !== 'plan_action') throw new Error(`unexpected ${name}`);
      if (args.action === 'restore') plan = { ...plan, text: 'v1', versions: [{ at: 2, by: 'agent', text: 'v2' }] };
      return args.action === 'list' ? [plan] : plan;
    });
    render(<PlansButton agentId="ada" />);
    fireEvent.click(screen.getByRole('button', { name: 'Plans' }));
    fireEvent.click(await screen.findByRole('button', { name: /Launch/ }));
    expect(screen.getByText('v2')).toBeTruthy();
    fireEvent.click(screen.getByText('Earlier versions: 1'));
    fireEvent.click(screen.getByRole('button', { name: 'Bring back this text' }));
    await waitFor(() =>
      expect(sent.filter((m) => m.args.action === 'restore').map((m) => m.args.payload)).toEqual([{ agentId: 'ada', id: 'agent-plan:ada:1', version: 0 }]),
    );
    await waitFor(() => expect(screen.getAllByText('v2').length).toBe(1));
  });

  it('lists waiting proposals and confirms a schedule through its command', async () => {
    const settings = [
      { id: 'schedule-proposal:1', kind: 'schedule-proposal', status: 'pending', agentId: 'ada', name: 'Mail', prompt: 'Sum up my mail' },
      { id: 'schedule-proposal:2', kind: 'schedule-proposal', status: 'confirmed', name: 'Old' },
      { id: 'project-card-proposal:1', kind: 'project-card-proposal', agentName: 'Ada', section: 'now', text: 'Mugs' },
      { id: 'skill-proposal:1', status: 'pending', agentName: 'Ada', name: 'Invoices' },
    ];
    expect(pendingProposals(settings).map((p) => p.id)).toEqual(['schedule-proposal:1', 'project-card-proposal:1', 'skill-proposal:1']);
    workspaceData.value = { ...emptyWorkspace, settings };
    const sent = backend(({ name }) => (name === 'workspace_call' ? { restSame: true, tasks: [] } : { id: 'schedule:9' }));
    render(<ProposalsButton />);
    fireEvent.click(screen.getByRole('button', { name: 'Proposals waiting: 3' }));
    expect(await screen.findByText('Ada proposes a skill: Invoices')).toBeTruthy();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Start its runs without asking' }));
    fireEvent.click(screen.getAllByRole('button', { name: 'Accept' })[0]);
    await waitFor(() =>
      expect(sent.filter((m) => m.name === 'schedule_proposal_action').map((m) => m.args)).toEqual([
        { action: 'confirm', payload: { id: 'schedule-proposal:1', confirmed: true, autoApprove: true } },
      ]),
    );
  });

  it('approves or rejects a proposed skill through its own command and shows a refusal in its row', async () => {
    const limit = 'The agent already has 8 skills. Remove one in Settings and try again.';
    workspaceData.value = {
      ...emptyWorkspace,
      settings: [
        { id: 'skill-proposal:1', status: 'pending', agentId: 'ada', agentName: 'Ada', name: 'Invoices', description: 'Sends invoices' },
        { id: 'skill-proposal:2', status: 'pending', agentId: 'ada', agentName: 'Ada', name: 'Refunds' },
        { id: 'project-card-proposal:1', kind: 'project-card-proposal', agentName: 'Ada', section: 'now', text: 'Mugs' },
      ],
    };
    const sent = backend(({ name, args }) => {
      if (name === 'workspace_call') return { restSame: true, tasks: [] };
      if (name === 'skill_proposal_action' && args.action === 'approve') throw new Error(limit);
      return { id: 'skill-proposal:2', status: 'rejected' };
    });
    render(<ProposalsButton />);
    fireEvent.click(screen.getByRole('button', { name: 'Proposals waiting: 3' }));
    const [invoices, refunds, card] = await screen.findAllByTestId('proposal');
    expect(within(invoices).queryByRole('checkbox')).toBeNull();
    fireEvent.click(within(invoices).getByRole('button', { name: 'Accept' }));
    expect(await within(invoices).findByText(limit)).toBeTruthy();
    fireEvent.click(within(refunds).getByRole('button', { name: 'Reject' }));
    await waitFor(() =>
      expect(sent.filter((m) => m.name === 'skill_proposal_action').map((m) => m.args)).toEqual([
        { action: 'approve', payload: { id: 'skill-proposal:1' } },
        { action: 'reject', payload: { id: 'skill-proposal:2' } },
      ]),
    );
    await waitFor(() => expect(sent.some((m) => m.name === 'workspace_call')).toBe(true));
    expect(within(refunds).queryByText(limit)).toBeNull();
    // A card proposal is decided by the project cards' own command.
    for (const name of ['Accept', 'Reject']) expect(within(card).getByRole<HTMLButtonElement>('button', { name }).disabled).toBe(false);
    expect(sent.some((m) => m.name === 'schedule_proposal_action')).toBe(false);
  });
});
