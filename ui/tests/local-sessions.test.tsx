import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { setTransport, type CommandMessage } from '../src/bridge';
import { ChatgptProjectsImport, ExportPartsImport, LocalSessionsImport } from '../src/screens/LocalSessions';
import { Toasts } from '../src/components/Toasts';
import { RolePackApply } from '../src/screens/RolePacks';
import { ImportSettings } from '../src/screens/ImportSettings';
import { rolePacks } from '../src/lib/rolePacks';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';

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
      if (message.name === 'workspace_call' && message.args.action === 'bootstrap') return {};
      return answer(message);
    },
  });
  return sent;
}

describe('agent-program sessions in Settings', () => {
  it('lists the folders with their projects and counts, then adopts the chosen one', async () => {
    let adopted = false;
    const sent = backend(({ name }) => {
      if (name === 'local_work')
        return [
          { folder: '/w/app', name: 'app', exists: true, codex: 2, claude: 1, last: 1_700_000_000, project: adopted ? 'app' : null },
          { folder: '/w/site', name: 'site', exists: false, codex: 0, claude: 3, last: 0, project: 'Website' },
        ];
      if (name === 'adopt_local_work') {
        adopted = true;
        return { projectId: 'p', created: true, skipped: 1, newConversations: 3, newMessages: 12 };
      }
      throw new Error(`unexpected ${name}`);
    });
    render(<LocalSessionsImport />);
    fireEvent.click(screen.getByRole('button', { name: /Look for sessions/ }));
    await screen.findByText('/w/app');
    expect(screen.getAllByText(/Codex: 2 · Claude Code: 1/).length).toBe(1);
    expect(screen.getByText(/Project: Website/)).toBeTruthy();
    expect(screen.getByText(/This folder is not on this computer/)).toBeTruthy();
    fireEvent.input(screen.getByLabelText('Name of the new project'), { target: { value: ' App work ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Adopt the sessions of app' }));
    await screen.findByTestId('local-sessions-done');
    expect(screen.getByTestId('local-sessions-done').textContent).toBe('3 new conversations with 12 new messages; 1 sessions could not be read.');
    expect(sent.find((m) => m.name === 'adopt_local_work')!.args).toEqual({ folder: '/w/app', name: 'App work' });
  });

  it('says so when there are no sessions', async () => {
    backend(() => []);
    render(<LocalSessionsImport />);
    fireEvent.click(screen.getByRole('button', { name: /Look for sessions/ }));
    await screen.findByTestId('local-sessions-none');
  });

  it('previews and imports Claude projects and memories', async () => {
    const sent = backend(({ name, args }) => {
      if (name === 'choose_file') return '/d/export.zip';
      if (args.action === 'previewExportParts')
        return { projects: [{ name: 'Alpha', documents: 2, instructions: true, memory: false, exists: true }], globalMemories: 1, projectMemories: 0 };
      if (args.action === 'importExportParts') return { projects: 0, documents: 2, notes: 1 };
      throw new Error(`unexpected ${name}`);
    });
    render(<ExportPartsImport />);
    fireEvent.click(screen.getByRole('button', { name: 'Choose the export' }));
    await screen.findByText(/Alpha: 2 documents · with instructions · already in Velmar/);
    fireEvent.click(screen.getByRole('button', { name: 'Import projects and memories' }));
    await screen.findByText('Imported: 0 new projects, 2 documents, 1 memory notes.');
    expect(sent.filter((m) => m.name === 'workspace_call' && m.args.action === 'importExportParts')[0].args.payload).toEqual({ path: '/d/export.zip' });
  });
});

describe('ChatGPT projects in Settings', () => {
  it('lists the unfiled groups and files one under the name given', async () => {
    let groups = [
      { id: 'g-p-AB12', count: 2, titles: ['Plan A', 'Plan B'], conversations: ['c1', 'c2'] },
      { id: 'g-p-XY', count: 1, titles: ['Other'], conversations: ['c3'] },
    ];
    const sent = backend(({ args }) => {
      if (args.action === 'chatgptProjects') return groups;
      if (args.action === 'fileChatgptProject') {
        const { name } = args.payload as { name: string };
        if (!name.trim()) throw new Error('Name the project');
        groups = groups.slice(1);
        return { projectId: 'chatgpt-ab12', conversations: 2 };
      }
      return {};
    });
    render(
      <>
        <ChatgptProjectsImport />
        <Toasts />
      </>,
    );
    await screen.findByText('g-p-AB12: 2 chats');
    expect(screen.getByText('Plan A · Plan B')).toBeTruthy();
    const file = screen.getAllByRole('button', { name: 'File into a project' })[0];
    fireEvent.click(file);
    expect(await screen.findByText('Name the project')).toBeTruthy();
    fireEvent.input(screen.getAllByLabelText('Project name')[0], { target: { value: 'Plans' } });
    fireEvent.click(screen.getAllByRole('button', { name: 'File into a project' })[0]);
    await screen.findByText('2 chats filed into the project.');
    await waitFor(() => expect(screen.queryByText('g-p-AB12: 2 chats')).toBeNull());
    expect(sent.filter((m) => m.args.action === 'fileChatgptProject').map((m) => m.args.payload)).toEqual([
      { id: 'g-p-AB12', name: '' },
      { id: 'g-p-AB12', name: 'Plans' },
    ]);
  });

  it('says so when no imported chat waits for a project', async () => {
    backend(({ args }) => (args.action === 'chatgptProjects' ? [] : {}));
    render(<ChatgptProjectsImport />);
    await screen.findByText('No imported ChatGPT chats are waiting for a project.');
  });
});

describe('role packs on an agent', () => {
  it('previews what the pack adds and sends one request per preview', async () => {
    const pack = rolePacks[0];
    workspaceData.value = {
      ...emptyWorkspace,
      loaded: true,
      settings: [{ id: 'skill-proposal:old', agentId: 'ag', status: 'approved', name: pack.skills[0].name }],
    };
    const sent = backend(({ args }) => {
      if (args.action === 'applyRolePack') return { added: 1, agentName: 'Writer' };
      throw new Error('unexpected');
    });
    render(<RolePackApply agent={{ id: 'ag', name: 'Writer' }} />);
    fireEvent.click(screen.getByRole('button', { name: /Apply role pack/ }));
    await screen.findByTestId('role-pack-preview');
    expect(screen.getByText((_, el) => el?.tagName === 'LI' && el.textContent!.startsWith(`${pack.skills[0].name} (the agent has it already)`))).toBeTruthy();
    expect(screen.getByText('The agent has 1 of 8 skills; this pack adds 1.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Apply role pack' }));
    await waitFor(() => expect(sent.some((m) => m.name === 'workspace_call' && m.args.action === 'applyRolePack')).toBe(true));
    const request = sent.find((m) => m.name === 'workspace_call' && m.args.action === 'applyRolePack')!.args.payload as {
      operationId: string;
      agentId: string;
      skills: { id: string; source: string; status: string; agentId: string }[];
    };
    expect(request.agentId).toBe('ag');
    expect(request.operationId).toMatch(/^[0-9a-f-]{36}$/);
    expect(request.skills.length).toBe(pack.skills.length);
    expect(request.skills.every((s) => s.id.startsWith('skill-proposal:') && s.source === `pack:${pack.id}` && s.status === 'approved' && s.agentId === 'ag')).toBe(true);
  });

  it('refuses in the preview a pack the agent has no room for', async () => {
    workspaceData.value = {
      ...emptyWorkspace,
      loaded: true,
      settings: Array.from({ length: 8 }, (_, i) => ({ id: `skill-proposal:${i}`, agentId: 'ag', status: 'approved', name: `S${i}` })),
    };
    backend(() => null);
    render(<RolePackApply agent={{ id: 'ag', name: 'Writer' }} />);
    fireEvent.click(screen.getByRole('button', { name: /Apply role pack/ }));
    await screen.findByText('There is no room for the whole pack. Remove some skills first.');
    expect((screen.getByRole('button', { name: 'Apply role pack' }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('a chosen session log in the chat import', () => {
  it('is read as a Codex session under an OpenAI account', async () => {
    workspaceData.value = {
      ...emptyWorkspace,
      loaded: true,
      accounts: [
        { id: 'claude', alias: 'Claude', method: 'api', provider: 'anthropic' },
        { id: 'acc', alias: 'My ChatGPT', method: 'api', provider: 'openai' },
      ],
    };
    const sent = backend(({ name }) => {
      if (name === 'choose_import_files') return ['/h/rollout-1.jsonl'];
      if (name === 'inspect_import_files')
        return [{ path: '/h/rollout-1.jsonl', filename: 'rollout-1.jsonl', size: 10, supported: true, categories: ['CLI session JSONL'] }];
      if (name === 'event:listen' || name === 'event:unlisten') return 1;
      if (name === 'begin_import') return 'job-1';
      return {};
    });
    render(<ImportSettings />);
    fireEvent.click(screen.getByRole('button', { name: /Choose export file/ }));
    await screen.findByText('rollout-1.jsonl');
    expect((screen.getByLabelText('Source') as HTMLSelectElement).value).toBe('codex');
    fireEvent.click(screen.getByRole('button', { name: 'Read the export' }));
    await waitFor(() => expect(sent.some((m) => m.name === 'begin_import')).toBe(true));
    expect(sent.find((m) => m.name === 'begin_import')!.args).toEqual({ path: '/h/rollout-1.jsonl', provider: 'codex', accountId: 'acc' });
  });
});
