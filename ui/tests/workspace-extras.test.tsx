import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { setTransport } from '../src/bridge';
import { answeringBackend } from './fake-backend';
import { RunOutcome } from '../src/screens/RunOutcome';
import { SummariesSettings, summariesEnabled } from '../src/screens/SummariesSettings';
import { PendingChips } from '../src/components/Attachments';
import { memoryCounters, noteDue, noteEveryMs } from '../src/lib/windowMemory';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';
import { areaTables, describeLocaleTables } from './locale-tables';

afterEach(() => {
  cleanup();
  setTransport(null);
  workspaceData.value = emptyWorkspace;
});

describeLocaleTables('restore-point and summary texts', areaTables('workspaceExtras'));

describe('restore-point coverage of a run', () => {
  it('says what the restore point kept and lists what it left out, with reasons in words', () => {
    const task = {
      id: 't1',
      status: 'completed',
      checkpointCoverage: {
        includedIgnored: 2,
        includedIgnoredBytes: 2048,
        omittedCount: 2,
        omitted: [
          { path: 'build/huge.bin', reason: 'file-limit' },
          { path: 'cache/x', reason: 'total-limit' },
        ],
      },
    };
    render(<RunOutcome task={task as never} />);
    const block = screen.getByTestId('restore-coverage');
    expect(block.querySelector('summary')?.textContent).toBe(
      'The restore point also kept 2 files that the folder ignores (2.0 KB). 2 ignored files were left out of it',
    );
    expect([...block.querySelectorAll('li')].map((li) => li.textContent)).toEqual(['build/huge.bin · too large', 'cache/x · over the size limit']);
  });

  it('shows a plain line when nothing was left out', () => {
    render(<RunOutcome task={{ id: 't2', status: 'completed', checkpointCoverage: { includedIgnored: 0, includedIgnoredBytes: 0, omittedCount: 0, omitted: [] } } as never} />);
    expect(screen.getByTestId('restore-coverage').textContent).toBe('The restore point holds the files the folder does not ignore.');
  });
});

describe('automatic conversation summaries', () => {
  it('reads the switch as the engine does and saves it as a settings record', async () => {
    expect(summariesEnabled([])).toBe(true);
    expect(summariesEnabled([{ id: 'conversation-summaries', enabled: 'no' }])).toBe(true);
    expect(summariesEnabled([{ id: 'conversation-summaries', enabled: false }])).toBe(false);
    const sent = answeringBackend(({ name, args }) => (name === 'workspace_call' && args.action === 'save' ? true : { agents: [], projects: [], accounts: [], settings: [], tasks: [] }));
    workspaceData.value = { ...emptyWorkspace, loaded: true };
    render(<SummariesSettings />);
    const box = screen.getByRole('checkbox', { name: 'Keep automatic summaries of long chats' }) as HTMLInputElement;
    expect(box.checked).toBe(true);
    fireEvent.click(box);
    await waitFor(() => expect(sent.some((m) => m.args.action === 'save')).toBe(true));
    expect(sent.find((m) => m.args.action === 'save')!.args.payload).toEqual({ kind: 'settings', value: { id: 'conversation-summaries', enabled: false } });
  });
});

describe('files about to be sent', () => {
  it('shows a chosen file in its folder through the backend', async () => {
    const sent = answeringBackend(() => null);
    render(<PendingChips files={[{ path: '/home/ann/plan.txt', name: 'plan.txt', bytes: 3, preview: null }]} onRemove={() => {}} />);
    fireEvent.click(screen.getByRole('button', { name: 'Show plan.txt in its folder' }));
    await waitFor(() => expect(sent.find((m) => m.name === 'reveal_file')?.args).toEqual({ path: '/home/ann/plan.txt' }));
  });
});

describe('window memory notes', () => {
  it('counts what the window holds and notes every ten minutes or when the heap runs high', () => {
    workspaceData.value = { ...emptyWorkspace, loaded: true, tasks: { a: { id: 'a', status: 'completed', output: 'x'.repeat(3000) } } as never };
    const counters = memoryCounters();
    expect(counters.runs).toBe(1);
    expect(counters.runTextKb).toBe(3);
    expect(counters.elements).toBeGreaterThan(0);
    const low = { heapMb: 100, limitMb: 1000, runs: 0, runTextKb: 0, elements: 0 };
    const high = { ...low, heapMb: 800 };
    expect(noteDue(low, noteEveryMs - 1, false)).toEqual({ due: false, high: false });
    expect(noteDue(low, noteEveryMs, false).due).toBe(true);
    expect(noteDue(high, 1, false)).toEqual({ due: true, high: true });
    expect(noteDue(high, 1, true).due).toBe(false);
    // Without heap figures only the interval counts.
    expect(noteDue({ ...low, heapMb: 0, limitMb: 0 }, 1, false).due).toBe(false);
  });
});
