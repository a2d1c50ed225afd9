import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { setTransport } from '../src/bridge';
import { answeringBackend } from './fake-backend';
import { RunOutcome } from '../src/screens/RunOutcome';
import { AnswerMessage } from '../src/screens/RunCard';
import { loadMarkdown } from '../src/lib/markdown-loader';
import { capabilities } from '../src/lib/capabilities';
import type { Task } from '../src/lib/types';

afterEach(() => {
  cleanup();
  setTransport(null);
  capabilities.value = {};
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

  it('lists each request of a running run once, with allow once, allow always and deny', async () => {
    capabilities.value = { tool_requests: true, answer_tool_request: true };
    let pending = [{ id: 'req-1', tool: 'Write', input: '{\n  "file_path": "notes.txt"\n}', at: 1 }];
    const sent = backend(({ name }) => {
      if (name === 'tool_requests') return pending;
      if (name === 'answer_tool_request') pending = [];
      return null;
    });
    render(<AnswerMessage text="" task={{ id: 't-2', status: 'running' }} />);
    await waitFor(() => expect(document.querySelectorAll('[data-request=req-1]').length).toBe(1));
    const card = document.querySelector<HTMLElement>('[data-request=req-1]')!;
    expect(within(card).getByRole('button', { name: 'Allow once' })).toBeTruthy();
    expect(within(card).getByRole('button', { name: 'Deny' })).toBeTruthy();
    // A second poll must not add a second card for the same request.
    await new Promise((r) => setTimeout(r, 50));
    expect(document.querySelectorAll('[data-request]').length).toBe(1);
    fireEvent.click(within(card).getByRole('button', { name: 'Allow always' }));
    await waitFor(() => expect(sent.some((m) => m.name === 'answer_tool_request')).toBe(true));
    expect(sent.filter((m) => m.name === 'answer_tool_request').map((m) => m.args)).toEqual([{ id: 't-2', request: 'req-1', allow: true, always: true }]);
    await waitFor(() => expect(document.querySelector('[data-request]')).toBeNull());
  });

  it('after an answer focus moves to the next request, then back to the composer', async () => {
    capabilities.value = { tool_requests: true, answer_tool_request: true };
    let pending = [
      { id: 'req-1', tool: 'Write', input: 'a', at: 1 },
      { id: 'req-2', tool: 'Bash', input: 'b', at: 2 },
    ];
    backend(({ name, args }) => {
      if (name === 'tool_requests') return pending;
      if (name === 'answer_tool_request') pending = pending.filter((r) => r.id !== (args as { request: string }).request);
      return null;
    });
    render(
      <>
        <AnswerMessage text="" task={{ id: 't-3', status: 'running' }} />
        <form class="composer">
          <textarea aria-label="Message" />
        </form>
      </>,
    );
    await waitFor(() => expect(document.querySelectorAll('[data-request]').length).toBe(2));
    const allow = (id: string) => within(document.querySelector<HTMLElement>(`[data-request=${id}]`)!).getByRole('button', { name: 'Allow once' });
    allow('req-1').focus();
    fireEvent.click(allow('req-1'));
    await waitFor(() => expect(document.activeElement?.closest('[data-request]')?.getAttribute('data-request')).toBe('req-2'));
    fireEvent.click(allow('req-2'));
    await waitFor(() => expect(document.activeElement?.getAttribute('aria-label')).toBe('Message'));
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

describe('how a finished answer tells its end', () => {
  it('says how many commands failed instead of a plain Done, and a clean run stays Done', () => {
    backend(() => null);
    const { unmount } = render(<AnswerMessage text="Built it" task={{ id: 't-9', status: 'completed', failedSteps: 2 }} />);
    const status = screen.getByTestId('answer-status');
    expect(status.textContent).toBe('Done, 2 commands failed');
    expect(status.className).toContain('tone-text-waiting');
    unmount();
    render(<AnswerMessage text="Built it" task={{ id: 't-10', status: 'completed', failedSteps: 1 }} />);
    expect(screen.getByTestId('answer-status').textContent).toBe('Done, 1 command failed');
    cleanup();
    render(<AnswerMessage text="Built it" task={{ id: 't-11', status: 'completed' }} />);
    expect(screen.getByTestId('answer-status').textContent).toBe('Done');
  });
});

describe('pictures a run made', () => {
  it('shows each as a thumbnail under the answer that opens larger, and a failed one by its message', async () => {
    const sent = backend(({ name, args }) => {
      if (name !== 'generated_image') return null;
      if (args.index === 2) throw new Error('Image not found');
      return 'data:image/png;base64,iVBORw0KGgo=';
    });
    const task: Task = {
      id: 'img-1',
      status: 'completed',
      generatedImages: [
        { name: 'generated-0.png', path: '/ws/attachments/img-1/generated-0.png' },
        { name: 'broken', path: 5 },
        { name: 'generated-2.png', path: '/ws/attachments/img-1/generated-2.png' },
      ],
    };
    render(<AnswerMessage text="Here is the logo." task={task} />);
    const thumb = await screen.findByRole('button', { name: 'Show generated-0.png larger' });
    await waitFor(() => expect((thumb as HTMLButtonElement).disabled).toBe(false));
    expect(thumb.querySelector('img')?.getAttribute('src')).toBe('data:image/png;base64,iVBORw0KGgo=');
    expect(await screen.findByText('Image not found')).toBeTruthy();
    // The window asks by index only, and never for the entry without a path.
    expect(sent.filter((m) => m.name === 'generated_image').map((m) => m.args).sort((a, b) => Number(a.index) - Number(b.index))).toEqual([
      { id: 'img-1', index: 0 },
      { id: 'img-1', index: 2 },
    ]);

    fireEvent.click(thumb);
    const dialog = await screen.findByRole('dialog', { name: 'generated-0.png' });
    expect(within(dialog).getByRole('img', { name: 'generated-0.png' }).getAttribute('src')).toBe('data:image/png;base64,iVBORw0KGgo=');
    fireEvent.keyDown(dialog, { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });

  it('shows nothing for a run without pictures', () => {
    render(<AnswerMessage text="Done." task={{ id: 'img-2', status: 'completed' }} />);
    expect(screen.queryByTestId('generated-images')).toBeNull();
  });

  it('copies the whole answer from its footer and each code block from its own button', async () => {
    await loadMarkdown();
    const copied: string[] = [];
    const clipboard = Object.getOwnPropertyDescriptor(navigator, 'clipboard');
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (text: string) => void copied.push(text) } });
    try {
      const text = 'Run this:\n\n```sh\nnpm test\n```\n\nand then:\n\n```\nls -la\n```';
      render(<AnswerMessage text={text} task={{ id: 't-9', status: 'completed' }} />);
      const codeButtons = await waitFor(() => {
        const found = screen.getAllByRole('button', { name: 'Copy the code' });
        expect(found).toHaveLength(2);
        return found;
      });
      fireEvent.click(codeButtons[1]);
      await waitFor(() => expect(copied).toEqual(['ls -la\n']));
      fireEvent.click(screen.getByRole('button', { name: 'Copy the answer' }));
      await waitFor(() => expect(copied[1]).toBe(text));
      await waitFor(() => expect(document.querySelector('.answer-meta [data-action=copy]')?.getAttribute('aria-label')).toBe('Copied'));
    } finally {
      if (clipboard) Object.defineProperty(navigator, 'clipboard', clipboard);
      else delete (navigator as { clipboard?: unknown }).clipboard;
    }
  });
});
