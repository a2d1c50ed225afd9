import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { dispatch, setTransport, type CommandMessage } from '../src/bridge';
import { formatDate } from '../src/lib/dates';
import { ImportSettings, dateRange } from '../src/screens/ImportSettings';
import { areaTables, describeLocaleTables } from './locale-tables';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';

afterEach(() => {
  cleanup();
  setTransport(null);
  workspaceData.value = emptyWorkspace;
});

const report = {
  path: '/home/u/export.zip',
  filename: 'export.zip',
  size: 2048,
  supported: true,
  conversationData: true,
  categories: ['conversations', 'other files / attachments'],
  notice: 'Only conversation data can be imported. Other parts remain in the original archive.',
};

function backend(stagedStatus: 'ready' | 'failed') {
  const sent: CommandMessage[] = [];
  setTransport({
    post: async (message) => {
      sent.push(message);
      const { name, args } = message;
      if (name === 'choose_import_files') return ['/home/u/export.zip'];
      if (name === 'inspect_import_files') return [report];
      if (name === 'event:listen' || name === 'event:unlisten') return 1;
      if (name === 'begin_import') {
        setTimeout(() => {
          dispatch('halyx:import-progress', { id: 'job-1', count: 25 });
          setTimeout(() => dispatch('halyx:import-progress', { id: 'job-1', status: stagedStatus }), 10);
        }, 10);
        return 'job-1';
      }
      if (name === 'workspace_call' && args.action === 'bootstrap')
        return { imports: [{ id: 'job-1', status: stagedStatus === 'ready' ? 'analyzing' : 'failed', count: 30, messages: 90, error: 'No compatible conversations found; no data was imported' }] };
      if (name === 'workspace_call' && args.action === 'preview')
        return {
          total: 30,
          samples: [
            { id: 'a', title: 'Trip plans', messages: 3, timestamp: 1_700_000_000 },
            { id: 'b', title: 'Recipe ideas', messages: 3, timestamp: '2024-05-01T10:00:00Z' },
          ],
        };
      if (name === 'finish_import') return { newConversations: 30, newMessages: 90, updatedMessages: 0, conflicts: 0, deduplicated: true };
      if (name === 'import_chat_files') return { conversations: 2, stored: 3, already: 0, missing: 1, tooLarge: 0, bytes: 10 };
      if (name === 'workspace_call') return {};
      throw new Error(`unexpected ${name}`);
    },
  });
  return sent;
}

describe('chat import in Settings', () => {
  it('chooses, reads with progress, reviews and imports into a project', async () => {
    workspaceData.value = {
      ...emptyWorkspace,
      loaded: true,
      accounts: [{ id: 'acc', alias: 'My ChatGPT', method: 'api', provider: 'openai' }],
      projects: [{ id: 'p1', name: 'Travel' }],
    };
    const sent = backend('ready');
    render(<ImportSettings />);
    fireEvent.click(screen.getByRole('button', { name: /Choose export file/ }));
    await screen.findByText('export.zip');
    expect(screen.getByText('conversations · other files / attachments')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Read the export' }));
    await screen.findByText('Ready to import: 30 chats with 90 messages.');
    expect(screen.getByText('Trip plans')).toBeTruthy();
    fireEvent.change(screen.getByLabelText('Put them in project'), { target: { value: 'p1' } });
    fireEvent.click(screen.getByRole('button', { name: 'Import' }));
    await screen.findByText('Imported 30 new chats and 90 new messages (0 updated, 0 conflicts).');
    const begin = sent.find((m) => m.name === 'begin_import')!;
    expect(begin.args).toEqual({ path: '/home/u/export.zip', provider: 'openai', accountId: 'acc' });
    expect(sent.find((m) => m.name === 'finish_import')!.args).toEqual({ id: 'job-1', projectId: 'p1' });
    fireEvent.click(screen.getByRole('button', { name: 'Bring the attached files too' }));
    await screen.findByText('Stored 3 attached files (0 already there, 1 not in the export, 0 too large).');
    expect(sent.find((m) => m.name === 'import_chat_files')!.args).toEqual({ path: '/home/u/export.zip' });
  });

  it('shows why a reading failed', async () => {
    workspaceData.value = { ...emptyWorkspace, loaded: true, accounts: [{ id: 'acc', alias: 'A', method: 'api', provider: 'openai' }] };
    backend('failed');
    render(<ImportSettings />);
    fireEvent.click(screen.getByRole('button', { name: /Choose export file/ }));
    fireEvent.click(await screen.findByRole('button', { name: 'Read the export' }));
    await screen.findByText('The import failed: No compatible conversations found; no data was imported');
  });

  it('imports the ticked sessions of an archive of session logs', async () => {
    workspaceData.value = { ...emptyWorkspace, loaded: true, accounts: [{ id: 'acc', alias: 'Codex', method: 'api', provider: 'openai' }] };
    const sent: CommandMessage[] = [];
    setTransport({
      post: async (message) => {
        sent.push(message);
        const { name, args } = message;
        if (name === 'choose_import_files') return ['/home/u/sessions.zip'];
        if (name === 'inspect_import_files')
          return [
            {
              path: '/home/u/sessions.zip',
              filename: 'sessions.zip',
              size: 4096,
              supported: true,
              categories: ['CLI sessions (explicit selection required)'],
              sessions: [
                { name: 'a/one.jsonl', size: 100, eligible: true },
                { name: 'huge.jsonl', size: 3 * 2 ** 30, eligible: false },
                { name: 'two.jsonl', size: 200, eligible: true },
              ],
              sessionTotal: 1200,
            },
          ];
        if (name === 'event:listen' || name === 'event:unlisten') return 1;
        if (name === 'begin_import') {
          setTimeout(() => dispatch('halyx:import-progress', { id: 'job-2', status: 'failed' }), 10);
          return 'job-2';
        }
        if (name === 'workspace_call' && args.action === 'bootstrap')
          return { imports: [{ id: 'job-2', status: 'failed', error: 'Selected sessions changed or are missing; review archive again' }] };
        if (name === 'workspace_call') return {};
        throw new Error(`unexpected ${name}`);
      },
    });
    render(<ImportSettings />);
    fireEvent.click(screen.getByRole('button', { name: /Choose export file/ }));
    await screen.findByTestId('import-sessions');
    expect((screen.getByLabelText('Source') as HTMLSelectElement).value).toBe('codex');
    expect((screen.getByRole('checkbox', { name: /huge\.jsonl/ }) as HTMLInputElement).disabled).toBe(true);
    expect(screen.getByText('The first 3 of 1200 sessions are listed.')).toBeTruthy();
    fireEvent.click(screen.getByRole('checkbox', { name: /two\.jsonl/ }));
    fireEvent.click(screen.getByRole('checkbox', { name: /a\/one\.jsonl/ }));
    fireEvent.click(screen.getByRole('button', { name: 'Analyze 2 selected sessions' }));
    await screen.findByText('The import failed: Selected sessions changed or are missing; review archive again');
    expect(sent.find((m) => m.name === 'begin_import')!.args).toEqual({
      path: '/home/u/sessions.zip',
      provider: 'codex',
      accountId: 'acc',
      sessionEntries: ['two.jsonl', 'a/one.jsonl'],
    });
  });

  it('dates the samples from numbers and RFC 3339 text', () => {
    const range = dateRange([{ timestamp: 1_700_000_000 }, { timestamp: 'nonsense' }, { timestamp: '2020-01-02T00:00:00Z' }]);
    expect(range.from).toBe(formatDate(new Date('2020-01-02T00:00:00Z')));
    expect(range.to).toBe(formatDate(1_700_000_000));
    expect(dateRange([])).toEqual({ from: '—', to: '—' });
  });
});

describeLocaleTables('import texts', areaTables('imports'));

describe('many chosen files and per-chat destinations', () => {
  it('looks at 70 files in turns, lists each with its own result, and sends chats to their own projects', async () => {
    workspaceData.value = {
      ...emptyWorkspace,
      loaded: true,
      accounts: [{ id: 'acc', alias: 'My ChatGPT', method: 'api', provider: 'openai' }],
      projects: [
        { id: 'p1', name: 'Travel' },
        { id: 'p2', name: 'Kitchen' },
      ],
    };
    const paths = Array.from({ length: 70 }, (_, i) => `/home/u/export-${String(i).padStart(2, '0')}.json`);
    const sent: CommandMessage[] = [];
    let release: () => void = () => {};
    const held = new Promise<void>((done) => (release = done));
    setTransport({
      post: async (message) => {
        sent.push(message);
        const { name, args } = message;
        if (name === 'choose_import_files') return [...paths, paths[0]];
        if (name === 'inspect_import_files') {
          const batch = args.paths as string[];
          // The second turn waits, so the first shows on its own.
          if (batch[0] === paths[32]) await held;
          return batch.map((path) =>
            path.endsWith('-01.json')
              ? { path, filename: 'export-01.json', supported: false, categories: [], error: 'Unsupported file or authentication/configuration data' }
              : { path, filename: path.split('/').pop(), size: 10, supported: true, conversationData: true, categories: ['conversation data (schema checked during analysis)'] },
          );
        }
        if (name === 'event:listen' || name === 'event:unlisten') return 1;
        if (name === 'begin_import') {
          setTimeout(() => dispatch('halyx:import-progress', { id: 'job-1', status: 'ready' }), 10);
          return 'job-1';
        }
        if (name === 'workspace_call' && args.action === 'bootstrap') return { imports: [{ id: 'job-1', status: 'analyzing', count: 2, messages: 4 }] };
        if (name === 'workspace_call' && args.action === 'preview')
          return { total: 2, samples: [{ id: 'a', title: 'Trip plans', messages: 2, timestamp: 1 }, { id: 'b', title: 'Recipes', messages: 2, timestamp: 2 }] };
        if (name === 'workspace_call' && args.action === 'mapImport') return true;
        if (name === 'finish_import') return { newConversations: 2, newMessages: 4, updatedMessages: 0, conflicts: 0, destinationsGone: 1, deduplicated: true };
        if (name === 'workspace_call') return {};
        throw new Error(`unexpected ${name}`);
      },
    });
    const { container } = render(<ImportSettings />);
    fireEvent.click(screen.getByRole('button', { name: /Choose export file/ }));
    await screen.findByText('Looking at the files: 32 of 71');
    expect((container.querySelector('[data-testid=import-analysing] progress') as HTMLProgressElement).value).toBe(32);
    expect(container.querySelectorAll('.import-file-row')).toHaveLength(32);
    release();
    await screen.findByText('70 files chosen');
    expect(sent.filter((m) => m.name === 'inspect_import_files').map((m) => (m.args.paths as string[]).length)).toEqual([32, 32, 7]);
    expect(container.querySelectorAll('.import-file-row')).toHaveLength(50);
    expect(container.querySelector('[data-file="export-01.json"]')?.textContent).toContain('Unsupported file or authentication/configuration data');
    fireEvent.click(screen.getByRole('button', { name: 'Show 20 more' }));
    expect(container.querySelectorAll('.import-file-row')).toHaveLength(70);
    // The first readable file is picked; another can be.
    fireEvent.click(screen.getByLabelText('Import this file: export-02.json'));
    fireEvent.click(screen.getByRole('button', { name: 'Read the export' }));
    await screen.findByText('Trip plans');
    expect(sent.find((m) => m.name === 'begin_import')!.args.path).toBe(paths[2]);
    fireEvent.change(screen.getByLabelText('Project of “Trip plans”'), { target: { value: 'p1' } });
    fireEvent.change(screen.getByLabelText('Project of “Recipes”'), { target: { value: 'p2' } });
    await screen.findAllByText('Kitchen');
    fireEvent.click(screen.getByRole('button', { name: 'Import' }));
    await screen.findByText('1 chat went to the import’s project: the project chosen for it had been deleted.');
    expect(sent.filter((m) => m.args.action === 'mapImport').map((m) => m.args.payload)).toEqual([
      { id: 'job-1', conversationId: 'a', projectId: 'p1' },
      { id: 'job-1', conversationId: 'b', projectId: 'p2' },
    ]);
    // Back to the files: the imported one is marked, the next one picked.
    fireEvent.click(screen.getByRole('button', { name: 'Import another file' }));
    expect(container.querySelector('[data-file="export-02.json"]')?.textContent).toContain('Imported');
    expect((screen.getByLabelText('Import this file: export-00.json') as HTMLInputElement).checked).toBe(true);
  });
});
