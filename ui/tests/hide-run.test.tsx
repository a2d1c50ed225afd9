import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { setTransport } from '../src/bridge';
import { capabilities } from '../src/lib/capabilities';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';
import { toasts } from '../src/components/Toasts';
import { runRow } from '../src/screens/RunCard';
import type { Task } from '../src/lib/types';
import { answeringBackend } from './fake-backend';

afterEach(() => {
  cleanup();
  setTransport(null);
  capabilities.value = {};
  workspaceData.value = emptyWorkspace;
  toasts.value = [];
});

const run = (status: string, extra: Partial<Task> = {}) => ({ id: `t-${status}`, conversationId: 'c1', status, output: '', ...extra }) as Task;

describe('hiding a stopped run from its chat', () => {
  it('is offered for runs that ended without an answer and asks the engine to hide that run', async () => {
    capabilities.value = { workspace_call: true };
    const sent = answeringBackend(({ name, args }) => (name === 'workspace_call' && args.action === 'hideRun' ? true : { agents: [], projects: [], accounts: [], settings: [], tasks: [] }));
    const cases: [string, boolean][] = [
      ['failed', true],
      ['cancelled', true],
      ['interrupted', true],
      ['blocked', true],
      ['rejected', true],
      ['completed', false],
      ['running', false],
      ['queued', false],
    ];
    for (const [status, offered] of cases) {
      render(<div>{runRow(run(status))}</div>);
      expect(screen.queryByRole('button', { name: 'Hide this run from the chat' }) !== null, status).toBe(offered);
      cleanup();
    }
    render(<div>{runRow(run('failed', { hidden: true }))}</div>);
    expect(screen.queryByRole('button', { name: 'Hide this run from the chat' })).toBeNull();
    cleanup();
    render(<div>{runRow(run('cancelled'))}</div>);
    fireEvent.click(screen.getByRole('button', { name: 'Hide this run from the chat' }));
    await waitFor(() => expect(sent.some((m) => m.args.action === 'bootstrap')).toBe(true));
    expect(sent.filter((m) => m.args.action === 'hideRun').map((m) => m.args.payload)).toEqual([{ id: 't-cancelled' }]);
  });

  it("shows the engine's refusal as worded", async () => {
    capabilities.value = { workspace_call: true };
    answeringBackend(() => {
      throw new Error('Only a stopped or failed run can be hidden');
    });
    render(<div>{runRow(run('failed'))}</div>);
    fireEvent.click(screen.getByRole('button', { name: 'Hide this run from the chat' }));
    await waitFor(() => expect(toasts.value.map((n) => n.text)).toEqual(['Only a stopped or failed run can be hidden']));
  });
});
