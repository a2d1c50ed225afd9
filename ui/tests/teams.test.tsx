import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, waitFor } from '@testing-library/preact';
import { setTransport, type CommandMessage } from '../src/bridge';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';
import { TeamButton, TeamPanel, stageStates, teamRunsOf, workerStates } from '../src/screens/Teams';
import { teamStopOf } from '../src/screens/RunCard';

const snapshot = {
  objective: 'Write',
  workers: [{ agent: { id: 'w', name: 'Wanda' } }, { agent: { id: 'c', name: 'Chet' } }, { agent: { id: 'x' } }],
};

describe('team panel state', () => {
  it('lists the chat’s team runs newest first', () => {
    const settings = [
      { id: 'team-run:a', kind: 'team-run', originConversation: 'c1', createdAt: 1 },
      { id: 'team-run:b', kind: 'team-run', originConversation: 'c1', createdAt: 5 },
      { id: 'team-run:c', kind: 'team-run', originConversation: 'c2', createdAt: 9 },
      { id: 'workflow-run:d', kind: 'workflow-run', originConversation: 'c1', createdAt: 7 },
    ];
    expect(teamRunsOf(settings, 'c1').map((r) => r.id)).toEqual(['team-run:b', 'team-run:a']);
  });

  it('tells each worker’s state and the stage the run waits for', () => {
    const run = {
      status: 'running',
      stage: 'worker',
      workerIndex: 1,
      snapshot,
      workerOutputs: [{ agentId: 'w', output: 'done' }, { agentId: 'x', failed: true }],
    };
    expect(workerStates(run)).toEqual([
      { name: 'Wanda', state: 'handedIn' },
      { name: 'Chet', state: 'working' },
      { name: 'x', state: 'failed' },
    ]);
    expect(stageStates(run)).toEqual({ planning: 'done', worker: 'now', review: 'later' });
    expect(stageStates({ ...run, status: 'completed', stage: 'review' })).toEqual({ planning: 'done', worker: 'done', review: 'done' });
    expect(stageStates({ ...run, status: 'blocked', stage: 'planning' })).toEqual({ planning: 'later', worker: 'later', review: 'later' });
  });

  it('marks the stage answer that stopped its team as failed, with the team’s reason', () => {
    const settings = [
      { id: 'team-run:a', kind: 'team-run', status: 'blocked', activeTaskId: 'lead', error: 'The lead gave no plan' },
      { id: 'team-run:b', kind: 'team-run', status: 'completed', activeTaskId: 'w1' },
    ];
    expect(teamStopOf({ id: 'lead', teamRunId: 'team-run:a' }, settings)).toBe('The lead gave no plan');
    // An earlier stage of the same team, another team that ended well, a plain run.
    expect(teamStopOf({ id: 'before', teamRunId: 'team-run:a' }, settings)).toBeNull();
    expect(teamStopOf({ id: 'w1', teamRunId: 'team-run:b' }, settings)).toBeNull();
    expect(teamStopOf({ id: 'lead' }, settings)).toBeNull();
  });
});

describe('starting a team from a chat', () => {
  afterEach(() => {
    cleanup();
    setTransport(null);
    workspaceData.value = emptyWorkspace;
  });

  it('previews the scope with the lead’s brief, starts with the chat’s files, and cancels a running team', async () => {
    const sent: CommandMessage[] = [];
    setTransport({
      post: async (message) => {
        sent.push(message);
        if (message.name === 'team_action' && message.args.action === 'preview')
          return {
            digest: 'd1',
            maxRuns: 5,
            maxWorkerOutputChars: 8000,
            permission: 'text-only',
            contextPolicy: 'The objective only.',
            attachments: ['plan.pdf'],
            planBrief: 'You lead a team. Objective: Write a note',
            lead: { agent: { id: 'lead', name: 'Lena' }, model: 'm' },
            workers: [{ agent: { id: 'w', name: 'Wanda' }, model: 'm' }],
          };
        if (message.name === 'team_action') return { id: 'team-run:1', status: message.args.action === 'cancel' ? 'cancelled' : 'running' };
        return { agents: [], projects: [], accounts: [], settings: [], tasks: [] };
      },
    });
    const agents = [
      { id: 'lead', name: 'Lena' },
      { id: 'w', name: 'Wanda' },
    ] as unknown as typeof emptyWorkspace.agents;
    workspaceData.value = { ...emptyWorkspace, loaded: true, agents };
    let started = 0;
    const { container, getByRole } = render(
      <TeamButton chatId="c1" projectId="" leadId="lead" attachments={['/home/u/plan.pdf']} onStarted={() => (started += 1)} />,
    );
    fireEvent.click(container.querySelector('[data-action=start-team]')!);
    const dialog = getByRole('dialog');
    fireEvent.input(dialog.querySelector('#team-objective')!, { target: { value: 'Write a note' } });
    fireEvent.click(dialog.querySelector('[data-worker=w]')!);
    fireEvent.click(dialog.querySelector('[data-action=team-preview]')!);
    await waitFor(() => expect(dialog.querySelector('[data-testid=team-preview]')).not.toBeNull());
    expect(dialog.textContent).toContain('At most 5 runs');
    expect(dialog.textContent).toContain('Worker: Wanda · m');
    expect(dialog.querySelector('[data-testid=team-brief]')?.textContent).toBe('You lead a team. Objective: Write a note');
    expect(dialog.querySelector('[data-testid=team-files]')?.textContent).toBe('Files from the chat: plan.pdf');
    expect(sent.find((m) => m.args.action === 'preview')!.args.payload).toMatchObject({ attachments: ['/home/u/plan.pdf'] });
    fireEvent.click(dialog.querySelector('[data-action=team-confirm]')!);
    await waitFor(() => expect(sent.some((m) => m.name === 'team_action' && m.args.action === 'start')).toBe(true));
    expect(sent.find((m) => m.args.action === 'start')!.args.payload).toEqual({
      objective: 'Write a note',
      projectId: '',
      leadAgentId: 'lead',
      workerAgentIds: ['w'],
      conversationId: 'c1',
      attachments: ['/home/u/plan.pdf'],
      confirmed: true,
      digest: 'd1',
    });
    // The files went with the team: the composer lets them go.
    await waitFor(() => expect(started).toBe(1));
    cleanup();

    workspaceData.value = {
      ...emptyWorkspace,
      loaded: true,
      settings: [{ id: 'team-run:1', kind: 'team-run', status: 'running', stage: 'planning', originConversation: 'c1', snapshot }],
    };
    const panel = render(<TeamPanel chatId="c1" />);
    expect(panel.container.querySelector('[data-testid=team-card]')?.getAttribute('data-status')).toBe('running');
    fireEvent.click(panel.container.querySelector('[data-action=team-cancel]')!);
    fireEvent.click(panel.getByRole('dialog').querySelector('[data-action=confirm]')!);
    await waitFor(() => expect(sent.some((m) => m.name === 'team_action' && m.args.action === 'cancel')).toBe(true));
    expect(sent.find((m) => m.args.action === 'cancel')!.args.payload).toEqual({ id: 'team-run:1' });
  });
});
