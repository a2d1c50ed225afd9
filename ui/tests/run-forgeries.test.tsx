import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen, within } from '@testing-library/preact';
import { setTransport } from '../src/bridge';
import { capabilities } from '../src/lib/capabilities';
import { emptyProgress, progress, reduceProgress } from '../src/lib/progress';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';
import { language, loadTable } from '../src/locales';
import { runRow } from '../src/screens/RunCard';
import { RunPermissions, requestFacts, type ToolRequest } from '../src/screens/RunPermissions';
import type { ActivityEntry, Task } from '../src/lib/types';
import { answeringBackend } from './fake-backend';
import { areaTables, describeLocaleTables } from './locale-tables';

afterEach(() => {
  cleanup();
  setTransport(null);
  capabilities.value = {};
  workspaceData.value = emptyWorkspace;
  progress.value = emptyProgress;
  language.value = 'en';
});

const attack = (reason: string, tool = 'Write', request = 'r1'): ActivityEntry => ({
  at: 1,
  kind: 'attack',
  text: `Refused a forged answer to the ${tool} request: ${reason}`,
  reason,
  request,
  tool,
});

const run = (status: string, activity: ActivityEntry[] = []): Task =>
  ({ id: 't1', conversationId: 'c1', status, output: status === 'completed' ? 'Done.' : '', activity }) as Task;

const card = () => document.querySelector<HTMLElement>('.answer[data-task="t1"]')!;

describe('a run card that someone tried to answer for the user', () => {
  it('stays plain while nothing was forged', () => {
    render(<div>{runRow(run('completed', [{ at: 1, kind: 'tool', text: 'Write notes.txt' }]))}</div>);
    expect(card().dataset.attack).toBeUndefined();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.queryByTestId('answer-attack')).toBeNull();
  });

  it('warns at the top of the card with each refused answer in words, and marks its status', () => {
    const lines = [
      attack('unsigned'),
      attack('other-request', 'Bash', 'r2'),
      attack('never-asked', '', 'r3'),
      attack('after-answer', 'Edit', 'r4'),
      attack('rewritten', 'Write', 'r5'),
      attack('changed-request', 'Write', 'r6'),
      { at: 2, kind: 'attack', text: 'A refusal this window does not know yet' },
    ];
    render(<div>{runRow(run('completed', lines))}</div>);
    expect(card().dataset.attack).toBe('true');
    expect(card().classList.contains('attacked')).toBe(true);
    const warning = screen.getByRole('alert');
    expect(card().firstElementChild).toBe(warning);
    expect(within(warning).getByText('Forged approval refused')).toBeTruthy();
    expect(within(warning).getAllByRole('listitem').map((li) => li.textContent)).toEqual([
      'An answer to the Write request that Velmar did not sign.',
      'Velmar’s answer to another request, copied to the Bash request.',
      'An answer to a request that the run never asked.',
      'An answer to the Edit request, put in place of yours.',
      'The run rewrote the Write request after you were shown it; the version you saw holds.',
      'The Write request was changed before you saw it; your answer was not applied.',
      'A refusal this window does not know yet',
    ]);
    expect(screen.getByTestId('answer-attack').textContent).toBe('Forgery refused');
    // The answer itself is still there, under the warning.
    expect(card().textContent).toContain('Done.');
  });

  it('shows a forgery the moment the run reports it, once, and in the chosen language', async () => {
    progress.value = reduceProgress(emptyProgress, { id: 't1', activity: [attack('unsigned')] });
    const { rerender } = render(<div>{runRow(run('running'))}</div>);
    expect(within(screen.getByRole('alert')).getAllByRole('listitem')).toHaveLength(1);
    expect(screen.getByTestId('answer-attack')).toBeTruthy();
    // The stored record catches up with the same line: still one.
    await loadTable('cs');
    language.value = 'cs';
    rerender(<div>{runRow(run('running', [attack('unsigned')]))}</div>);
    const warning = screen.getByRole('alert');
    expect(within(warning).getAllByRole('listitem').map((li) => li.textContent)).toEqual([
      'Odpověď na žádost Write, kterou Velmar nepodepsal.',
    ]);
    expect(within(warning).getByText('Podvržené schválení odmítnuto')).toBeTruthy();
  });
});

describe('a tool request card', () => {
  it('names the command and the files from the request as Velmar froze it', () => {
    const cases: [unknown, { command: string | null; files: string[] }][] = [
      [{ command: 'rm -rf build', description: 'Clean' }, { command: 'rm -rf build', files: [] }],
      [{ file_path: 'notes.txt', content: 'hi' }, { command: null, files: ['notes.txt'] }],
      [{ file_path: 'a.ts', edits: [{ old_string: 'x', new_string: 'y' }] }, { command: null, files: ['a.ts'] }],
      [{ edits: [{ file_path: 'a.ts' }, { file_path: 'b.ts' }, { file_path: 'a.ts' }] }, { command: null, files: ['a.ts', 'b.ts'] }],
      [{ notebook_path: 'n.ipynb' }, { command: null, files: ['n.ipynb'] }],
      // An ACP agent's request: its tool's own input and the locations it touches.
      [{ title: 'Run', kind: 'execute', input: { command: ['make', 'test'] }, locations: [{ path: '/w/Makefile' }] }, { command: 'make test', files: ['/w/Makefile'] }],
      [{ query: 'gateway' }, { command: null, files: [] }],
      ['plain text', { command: null, files: [] }],
    ];
    for (const [input, facts] of cases) {
      const request: ToolRequest = { id: 'r', tool: 'X', input: JSON.stringify(input, null, 2) };
      expect(requestFacts(request), JSON.stringify(input)).toEqual(facts);
    }
    expect(requestFacts({ id: 'r', tool: 'X', input: '{not json' })).toEqual({ command: null, files: [] });
  });

  it('shows them on the card before its buttons', async () => {
    capabilities.value = { tool_requests: true, answer_tool_request: true };
    answeringBackend(({ name }) =>
      name === 'tool_requests'
        ? [
            { id: 'w', tool: 'Write', input: JSON.stringify({ file_path: 'notes.txt', content: 'hi' }, null, 2), at: 1 },
            { id: 'b', tool: 'Bash', input: JSON.stringify({ command: 'make deploy' }, null, 2), at: 2 },
          ]
        : null,
    );
    render(<RunPermissions taskId="t1" />);
    const files = await screen.findByTestId('request-files');
    expect(files.textContent).toBe('notes.txt');
    expect(screen.getByTestId('request-command').textContent).toBe('make deploy');
    const write = document.querySelector('[data-request="w"]')!;
    expect(within(write as HTMLElement).getByText('Files')).toBeTruthy();
    expect(write.querySelector('[data-testid=request-facts]')!.compareDocumentPosition(write.querySelector('.actions')!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });
});

describeLocaleTables('approval guard texts', areaTables('approvalGuard'));
