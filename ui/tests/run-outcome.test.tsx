import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { setTransport } from '../src/bridge';
import { answeringBackend } from './fake-backend';
import { RunOutcome } from '../src/screens/RunOutcome';
import type { Task } from '../src/lib/types';

afterEach(() => {
  cleanup();
  setTransport(null);
});

const backend = answeringBackend;

const copyRun: Task = {
  id: 't-1',
  status: 'completed',
  executionMode: 'work',
  sandbox: '/data/sandboxes/t-1',
  pendingMerge: true,
  changes: [{ status: 'A', path: 'notes.txt' }],
  checks: { command: 'make test', ok: false, code: 2, output: 'FAIL: notes', seconds: 1 },
  activity: [
    { kind: 'say', text: 'Working', at: 1 },
    { kind: 'switch', text: 'Work hit its usage limit; continuing on Spare', at: 2 },
  ],
};

describe('what follows a run', () => {
  it('shows retries and checks, and applies a work copy only after its diff was shown and confirmed', async () => {
    const sent = backend(({ name, args }) => {
      if (name === 'workspace_call') return { ...copyRun, diff: '+++ b/notes.txt\n+hello' };
      if (name === 'merge_run') return { ...copyRun, pendingMerge: false, merged: true, apply: args.apply };
      return null;
    });
    render(<RunOutcome task={copyRun} />);
    expect(screen.getByText('Work hit its usage limit; continuing on Spare')).toBeTruthy();
    expect(screen.queryByText('Working')).toBeNull();
    expect(screen.getByText('Checks failed: make test')).toBeTruthy();
    expect(screen.getByText('FAIL: notes')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Apply changes' }));
    await screen.findByTestId('diff');
    expect(screen.getByTestId('diff').textContent).toContain('+hello');
    expect(sent.some((m) => m.name === 'merge_run')).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(sent.some((m) => m.name === 'merge_run')).toBe(false);

    fireEvent.click(screen.getByRole('button', { name: 'Discard changes' }));
    await screen.findByTestId('diff');
    const confirm = document.querySelector<HTMLButtonElement>('[data-action=confirm-discard]')!;
    fireEvent.click(confirm);
    await waitFor(() => expect(sent.some((m) => m.name === 'merge_run')).toBe(true));
    expect(sent.find((m) => m.name === 'merge_run')!.args).toEqual({ id: 't-1', apply: false });
  });

  it('lists the tool requests a running run waits on and sends the answer chosen', async () => {
    const sent = backend(({ name }) => {
      if (name === 'tool_requests') return [{ id: 'req-1', tool: 'Write', input: { file_path: 'notes.txt' } }];
      return null;
    });
    render(<RunOutcome task={{ id: 't-2', status: 'running' }} />);
    await screen.findByText('The agent wants to use Write.');
    fireEvent.click(screen.getByRole('button', { name: 'Allow always' }));
    await waitFor(() => expect(sent.some((m) => m.name === 'answer_tool_request')).toBe(true));
    expect(sent.find((m) => m.name === 'answer_tool_request')!.args).toEqual({ id: 't-2', request: 'req-1', allow: true, always: true });
    await waitFor(() => expect(screen.queryByText('The agent wants to use Write.')).toBeNull());
  });

  it('offers a restore of a finished run in the folder, and its undo once restored', () => {
    const run: Task = { id: 't-3', status: 'completed', executionMode: 'work', changes: [{ status: 'M', path: 'a.txt' }] };
    const { rerender } = render(<RunOutcome task={run} />);
    expect(screen.getByRole('button', { name: 'Restore folder' })).toBeTruthy();
    rerender(<RunOutcome task={{ ...run, reverted: true }} />);
    expect(screen.getByRole('button', { name: 'Undo restore' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Restore folder' })).toBeNull();
  });
});
