import { describe, expect, it } from 'vitest';
import { moveStep, stepState, workflowRuns, type WorkflowRun, type WorkflowStep } from '../src/screens/Workflows';

const steps: WorkflowStep[] = [
  { kind: 'agent', agentId: 'a', prompt: 'one' },
  { kind: 'approve', text: 'look' },
  { kind: 'agent', agentId: 'b', prompt: 'two' },
];

describe('workflow steps', () => {
  it('move by drag or arrows, keeping the others in order', () => {
    expect(moveStep(steps, 0, 2).map((s) => s.prompt ?? s.text)).toEqual(['look', 'two', 'one']);
    expect(moveStep(steps, 2, 1).map((s) => s.prompt ?? s.text)).toEqual(['one', 'two', 'look']);
    expect(moveStep(steps, 0, -1)).toBe(steps);
    expect(moveStep(steps, 1, 3)).toBe(steps);
  });

  it('show where a run stands', () => {
    const waiting: WorkflowRun = { id: 'r', status: 'waiting', step: 1, steps };
    expect([0, 1, 2].map((i) => stepState(waiting, i))).toEqual(['done', 'waiting', 'later']);
    const done: WorkflowRun = { id: 'r', status: 'completed', step: 3, steps };
    expect([0, 1, 2].map((i) => stepState(done, i))).toEqual(['done', 'done', 'done']);
    const failed: WorkflowRun = { id: 'r', status: 'failed', step: 0, steps };
    expect(stepState(failed, 0)).toBe('later');
  });

  it('list the runs of one workflow, newest first', () => {
    const settings = [
      { id: 'workflow-run:1', kind: 'workflow-run', workflowId: 'workflow:a', createdAt: 1 },
      { id: 'workflow-run:2', kind: 'workflow-run', workflowId: 'workflow:b', createdAt: 2 },
      { id: 'workflow-run:3', kind: 'workflow-run', workflowId: 'workflow:a', createdAt: 3 },
    ];
    expect(workflowRuns(settings, 'workflow:a').map((r) => r.id)).toEqual(['workflow-run:3', 'workflow-run:1']);
  });
});
