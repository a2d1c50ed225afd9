import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { setTransport, type CommandMessage } from '../src/bridge';
import { AgentSkills, builtinSkills } from '../src/screens/AgentSkills';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';
import { areaTables, describeLocaleTables } from './locale-tables';

afterEach(() => {
  cleanup();
  setTransport(null);
  workspaceData.value = emptyWorkspace;
});

const codex = { id: 'codex-1', alias: 'My Codex', method: 'codex', provider: 'openai' };

describe("an agent's skills", () => {
  it('previews a folder, applies it with the digest it showed, and lists and removes the bound skill', async () => {
    workspaceData.value = { ...emptyWorkspace, accounts: [codex] };
    let settings: Record<string, unknown>[] = [];
    const sent: CommandMessage[] = [];
    setTransport({
      post: async (message) => {
        sent.push(message);
        const { action, payload } = message.args as { action: string; payload: Record<string, unknown> };
        if (message.name === 'workspace_call') return { accounts: [codex], settings };
        if (action === 'preview-native') {
          return { name: 'writer', digest: 'abc123', canApply: true, reasons: [], blockedFiles: [], files: [{ path: 'SKILL.md', content: 'é'.repeat(20), digest: 'd' }] };
        }
        if (action === 'apply-native') {
          settings = [{ id: 'environment-binding:1', kind: 'environment-binding', mode: 'native-skill', name: 'writer', accountId: payload.accountId, agentId: payload.agentId, enabled: true }];
          return settings[0];
        }
        if (action === 'disable') {
          settings = [{ ...settings[0], enabled: false }];
          return true;
        }
        return null;
      },
    });
    render(<AgentSkills agent={{ id: 'a1', name: 'Writer', velmarSkills: ['web-qa'] }} />);
    expect(builtinSkills).toHaveLength(14);
    expect((screen.getByLabelText('web-qa') as HTMLInputElement).checked).toBe(true);
    expect((screen.getByLabelText('bug-fix') as HTMLInputElement).checked).toBe(false);
    expect(screen.getByText('No skills from folders yet.')).toBeTruthy();

    fireEvent.input(screen.getByLabelText('Skill folder'), { target: { value: '/skills/writer/' } });
    fireEvent.click(screen.getByRole('button', { name: 'Preview' }));
    await screen.findByText('Digest: abc123');
    expect(screen.getByText('SKILL.md').parentElement?.textContent).toContain('40 B');
    fireEvent.click(screen.getByRole('button', { name: 'Apply' }));
    await screen.findByText('writer on My Codex');
    const apply = sent.find((m) => (m.args as { action: string }).action === 'apply-native');
    expect(apply?.name).toBe('environment_action');
    expect((apply?.args as { payload: unknown }).payload).toMatchObject({
      accountId: 'codex-1', directory: '/skills/writer/', path: '/skills/writer/SKILL.md', digest: 'abc123', agentId: 'a1', confirmed: true,
    });

    fireEvent.click(screen.getByRole('button', { name: 'Remove' }));
    await waitFor(() => expect(screen.getByText('No skills from folders yet.')).toBeTruthy());
  });

  it('shows why a package cannot be applied', async () => {
    workspaceData.value = { ...emptyWorkspace, accounts: [{ id: 'c', alias: 'C', method: 'claude-code', provider: 'anthropic' }] };
    setTransport({
      post: async () => ({ name: 'w', digest: 'x', canApply: false, reasons: ['Dynamic commands require separate execution approval'], blockedFiles: ['run.sh'], files: [] }),
    });
    render(<AgentSkills agent={{ id: 'a1', name: 'Writer' }} />);
    fireEvent.input(screen.getByLabelText('Skill folder'), { target: { value: '/s' } });
    fireEvent.click(screen.getByRole('button', { name: 'Preview' }));
    await screen.findByText('Dynamic commands require separate execution approval');
    expect(screen.getByText('Not read: run.sh')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Apply' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('asks for an agent-program account first', () => {
    workspaceData.value = { ...emptyWorkspace, accounts: [{ id: 'k', alias: 'Key', method: 'api', provider: 'openai' }] };
    render(<AgentSkills agent={{ id: 'a1', name: 'Writer' }} />);
    expect(screen.getByText('Add a Codex or Claude Code account to use skills from a folder.')).toBeTruthy();
  });

  it("reuses another agent's reviewed skill for this agent and a project after its preview, with the preview's digest", async () => {
    const claude = { id: 'claude-1', alias: 'My Claude', method: 'claude-code', provider: 'anthropic' };
    const stored = { id: 'environment-binding:9', kind: 'environment-binding', mode: 'native-skill', name: 'writer', accountId: 'codex-1', agentId: 'a2', projectId: '', enabled: true };
    workspaceData.value = {
      ...emptyWorkspace,
      accounts: [codex, claude],
      agents: [{ id: 'a1', name: 'Writer' }, { id: 'a2', name: 'Editor' }],
      projects: [{ id: 'p1', name: 'Bakery' }],
      settings: [stored],
    };
    const sent: { action: string; payload: Record<string, unknown> }[] = [];
    setTransport({
      post: async (message) => {
        if (message.name === 'workspace_call') return { ...workspaceData.value };
        const args = message.args as { action: string; payload: Record<string, unknown> };
        sent.push(args);
        if (args.action === 'preview-reuse-native') {
          return { name: 'writer', files: [{ path: 'SKILL.md', content: 'abc', digest: 'd' }], notice: 'Reuse this exact reviewed version only.', digest: 'preview-1' };
        }
        return { ...stored, id: 'environment-binding:10', accountId: args.payload.accountId, agentId: 'a1', projectId: args.payload.projectId };
      },
    });
    render(<AgentSkills agent={{ id: 'a1', name: 'Writer' }} />);
    fireEvent.change(screen.getByLabelText('Account'), { target: { value: 'claude-1' } });
    fireEvent.change(screen.getByLabelText('For'), { target: { value: 'p1' } });
    expect((screen.getByLabelText('Reviewed skill') as HTMLSelectElement).selectedOptions[0].textContent).toBe('writer · Editor · My Codex');
    fireEvent.click(screen.getByRole('button', { name: 'Preview the reuse' }));
    await screen.findByText('Reuse this exact reviewed version only.');
    expect(screen.getByText('1 file')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Reuse this version' }));
    await waitFor(() => expect(screen.queryByText('Reuse this exact reviewed version only.')).toBeNull());
    const target = { accountId: 'claude-1', sourceBindingId: 'environment-binding:9', sourceAccountId: 'codex-1', agentId: 'a1', projectId: 'p1' };
    expect(sent.map((m) => m.action)).toEqual(['preview-reuse-native', 'reuse-native']);
    expect(sent[0].payload).toEqual(target);
    expect(sent[1].payload).toEqual({ ...target, confirmed: true, digest: 'preview-1' });
  });
});

describeLocaleTables('skill reuse texts', areaTables('skillReuse'));
