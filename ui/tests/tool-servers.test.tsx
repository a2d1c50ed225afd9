import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { setTransport, type CommandMessage } from '../src/bridge';
import { AgentToolServers, ToolServersSettings } from '../src/screens/ToolServersSettings';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';
import { dirtyForm } from '../src/lib/leave';

afterEach(() => {
  cleanup();
  setTransport(null);
  workspaceData.value = emptyWorkspace;
});

const agents = [
  { id: 'a1', name: 'Writer' },
  { id: 'a2', name: 'Coder' },
];

describe('tool servers', () => {
  it('adds a server for one agent, shows what its test found and saves the whole list', async () => {
    let settings: Record<string, unknown>[] = [];
    workspaceData.value = { ...emptyWorkspace, loaded: true, agents, settings };
    const sent: CommandMessage[] = [];
    setTransport({
      post: async (message) => {
        sent.push(message);
        if (message.name === 'mcp_test') return { ok: true, server: { name: 'docs' }, tools: [{ name: 'search', description: 'Finds pages' }] };
        const { action, payload } = message.args as { action: string; payload: Record<string, unknown> };
        if (action === 'save') {
          settings = [payload.value as Record<string, unknown>];
          return true;
        }
        return { agents, settings };
      },
    });
    render(<ToolServersSettings />);
    fireEvent.click(screen.getByRole('button', { name: 'Add tool server' }));
    expect(dirtyForm.value).toBeNull();
    fireEvent.input(screen.getByLabelText('Name'), { target: { value: 'Docs' } });
    // A half-filled form holds every way off the screen until saved.
    await waitFor(() => expect(dirtyForm.value).toBe('tool-server'));
    fireEvent.input(screen.getByLabelText('Program'), { target: { value: 'npx' } });
    fireEvent.input(screen.getByLabelText('Arguments'), { target: { value: '-y\ndocs-server\n' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add variable' }));
    fireEvent.input(screen.getByLabelText('Variable name'), { target: { value: 'DOCS_TOKEN' } });
    fireEvent.input(screen.getByLabelText('Value'), { target: { value: 'secret' } });
    fireEvent.click(screen.getByLabelText('All agents'));
    fireEvent.click(screen.getByLabelText('Coder'));
    fireEvent.click(screen.getByRole('button', { name: 'Test' }));
    await screen.findByText('docs answered with 1 tool.');
    expect(screen.getByText('search')).toBeTruthy();
    const server = { name: 'Docs', command: 'npx', args: ['-y', 'docs-server'], enabled: true, agents: ['a2'], env: { DOCS_TOKEN: 'secret' } };
    expect(sent.find((m) => m.name === 'mcp_test')?.args).toEqual({ server, testId: expect.any(String) });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(settings).toEqual([{ id: 'mcp-servers', servers: [server] }]));
    await waitFor(() => expect(dirtyForm.value).toBeNull());
  });

  it("shows an error the test gave and lists an agent's own servers on its page", async () => {
    workspaceData.value = {
      ...emptyWorkspace,
      loaded: true,
      agents,
      settings: [
        {
          id: 'mcp-servers',
          servers: [
            { name: 'Docs', command: 'npx', enabled: true, agents: ['a2'] },
            { name: 'Everyone', command: 'x', enabled: true, agents: 'all' },
            { name: 'Off', command: 'y', enabled: false, agents: 'all' },
          ],
        },
      ],
    };
    setTransport({
      post: async () => {
        throw new Error('The server did not answer; it may need setting up first');
      },
    });
    render(<ToolServersSettings />);
    fireEvent.click(screen.getByRole('button', { name: 'Edit Docs' }));
    fireEvent.click(screen.getByRole('button', { name: 'Test' }));
    await screen.findByText('The server did not answer; it may need setting up first');
    cleanup();
    render(<AgentToolServers agentId="a2" permission="work" />);
    expect(screen.getByText('Docs')).toBeTruthy();
    expect(screen.getByText('Everyone')).toBeTruthy();
    expect(screen.queryByText('Off')).toBeNull();
  });

  it('shows a long test running and stops it, which ends the same test', async () => {
    workspaceData.value = { ...emptyWorkspace, loaded: true, agents, settings: [{ id: 'mcp-servers', servers: [{ name: 'Docs', command: 'cat', enabled: true, agents: 'all' }] }] };
    const sent: CommandMessage[] = [];
    let finish: ((error: Error) => void) | null = null;
    setTransport({
      post: async (message) => {
        sent.push(message);
        const args = message.args as { cancel?: boolean };
        if (args.cancel) {
          finish?.(new Error('The test was stopped'));
          return { cancelled: true };
        }
        return new Promise((_, reject) => {
          finish = reject;
        });
      },
    });
    render(<ToolServersSettings />);
    fireEvent.click(screen.getByRole('button', { name: 'Edit Docs' }));
    fireEvent.click(screen.getByRole('button', { name: 'Test' }));
    await screen.findByText(/Testing… \d+ s/);
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    await screen.findByText('The test was stopped and the server’s program has ended.');
    const [first, second] = sent.map((m) => m.args as { testId?: string; cancel?: boolean });
    expect(second.cancel).toBe(true);
    expect(second.testId).toBe(first.testId);
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
