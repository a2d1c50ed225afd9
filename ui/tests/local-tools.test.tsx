import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { setTransport, type CommandMessage } from '../src/bridge';
import { LocalToolsSettings, PluginsSettings } from '../src/screens/LocalToolsSettings';
import { ProjectDevTools } from '../src/screens/ProjectDevTools';
import { AgentInstructions } from '../src/screens/AgentInstructions';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';

afterEach(() => {
  cleanup();
  setTransport(null);
  workspaceData.value = emptyWorkspace;
});

const inventory = {
  packageManager: { available: true, passwordPrompt: true },
  tools: [
    { id: 'git', name: 'Git', packageId: 'git', url: 'https://git-scm.com/', path: '/usr/bin/git', status: 'found', version: 'git version 2.39.5' },
    { id: 'blender', name: 'Blender', packageId: 'blender', url: 'https://www.blender.org/download/', path: null, status: 'not-found', version: null },
  ],
};

function plan(passwordPrompt: boolean) {
  return {
    id: 'tool-install:1', toolId: 'blender', name: 'Blender', packageId: 'blender', version: '3.4.1+dfsg-2+b1', details: 'Package: blender',
    command: ['pkexec', '/usr/bin/apt-get', 'install', '-y', 'blender=3.4.1+dfsg-2+b1'],
    manualCommand: 'sudo apt-get install -y blender=3.4.1+dfsg-2+b1', passwordPrompt,
  };
}

function backend(answer: (m: CommandMessage) => unknown): CommandMessage[] {
  const sent: CommandMessage[] = [];
  setTransport({ post: async (m) => { sent.push(m); return answer(m); } });
  return sent;
}

describe('local tools', () => {
  it('lists the programs, shows the exact plan and installs it only once confirmed', async () => {
    const sent = backend((m) => {
      const { action } = m.args as { action: string };
      if (action === 'inspect') return inventory;
      if (action === 'preview-install') return plan(true);
      return { status: 'installer-complete', inventory };
    });
    render(<LocalToolsSettings />);
    fireEvent.click(screen.getByRole('button', { name: 'Check programs' }));
    await screen.findByText(/git version 2.39.5/);
    fireEvent.click(screen.getByRole('button', { name: 'Install Blender…' }));
    await screen.findByText('Blender 3.4.1+dfsg-2+b1 from the system packages');
    expect(screen.getByText('pkexec /usr/bin/apt-get install -y blender=3.4.1+dfsg-2+b1')).toBeTruthy();
    const install = screen.getByRole('button', { name: 'Install' }) as HTMLButtonElement;
    expect(install.disabled).toBe(true);
    fireEvent.click(screen.getByLabelText('I checked the program, the version and the package source'));
    fireEvent.click(install);
    await screen.findByText('The installer finished: installer-complete');
    expect(sent.at(-1)?.args).toEqual({ action: 'install', payload: { toolId: 'blender', planId: 'tool-install:1', confirmed: true } });
  });

  it('shows the command for a terminal where no password prompt exists', async () => {
    backend((m) => ((m.args as { action: string }).action === 'inspect' ? inventory : plan(false)));
    render(<LocalToolsSettings />);
    fireEvent.click(screen.getByRole('button', { name: 'Check programs' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Install Blender…' }));
    expect((await screen.findByTestId('local-tools-manual')).textContent).toBe('sudo apt-get install -y blender=3.4.1+dfsg-2+b1');
    expect(screen.queryByRole('button', { name: 'Install' })).toBeNull();
  });
});

describe('plugins and skills', () => {
  it('shows the catalog and installs a plugin through Claude Code', async () => {
    const sent = backend((m) => {
      if (m.name === 'install_plugin') return { ok: true };
      return {
        claude: { plugins: [{ id: 'docs@m', name: 'docs', marketplace: 'm', version: '1.0', description: 'Docs help', enabled: true, connector: true, skills: [] }], skills: [{ name: 'tone', description: 'Warm' }] },
        codex: { connectors: ['search'], skills: [] },
      };
    });
    render(<PluginsSettings />);
    await screen.findByText('docs');
    expect(screen.getByText('search')).toBeTruthy();
    expect(screen.getByText('tone')).toBeTruthy();
    fireEvent.input(screen.getByLabelText('Plugin name'), { target: { value: 'review ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Install with Claude Code' }));
    await screen.findByText('Installed. Claude Code offers it from its next start.');
    expect(sent.find((m) => m.name === 'install_plugin')?.args).toEqual({ name: 'review' });
  });
});

describe('project developer tools', () => {
  it('opens the folder and shows its git state', async () => {
    const sent = backend((m) =>
      (m.args as { action: string }).action === 'git'
        ? { repo: true, branch: 'main', ahead: null, behind: null, changes: [{ status: '??', path: 'new.txt' }], commits: [{ hash: 'abc1234', subject: 'First', when: '2 days ago' }] }
        : { ok: true },
    );
    render(<ProjectDevTools folder="/work/site" />);
    fireEvent.click(screen.getByRole('button', { name: 'Open in terminal' }));
    const git = screen.getByRole('button', { name: 'Git status' }) as HTMLButtonElement;
    await waitFor(() => expect(git.disabled).toBe(false));
    fireEvent.click(git);
    await screen.findByText('Branch main · No upstream branch · 1 changed file');
    expect(screen.getByText('First')).toBeTruthy();
    await waitFor(() => expect(sent.map((m) => m.args)).toEqual([{ action: 'terminal', folder: '/work/site' }, { action: 'git', folder: '/work/site' }]));
  });
});

describe('reviewed instructions', () => {
  it('lists a setup folder, reviews one file and binds its text to the agent', async () => {
    workspaceData.value = {
      ...emptyWorkspace,
      loaded: true,
      accounts: [{ id: 'c1', alias: 'My Claude', method: 'claude-code' }] as never,
      projects: [{ id: 'p1', name: 'Site' }] as never,
    };
    const sent = backend((m) => {
      if (m.name === 'inspect_environment')
        return { root: '/h/.claude', truncated: false, limitations: ['Metadata only.'], items: [{ name: 'CLAUDE.md', path: '/h/.claude/CLAUDE.md', kind: 'instructions', state: 'disabled', detail: 'Present only.' }] };
      const { action } = m.args as { action: string };
      if (action === 'preview')
        return { name: 'CLAUDE.md', path: '/h/.claude/CLAUDE.md', kind: 'instructions', digest: 'ab12', content: 'Be brief.', canApply: true, requirements: ['Hooks'], notice: 'Instruction snapshot only.' };
      if (action === 'apply') return { id: 'environment-binding:1' };
      return { agents: [], settings: [] };
    });
    render(<AgentInstructions agent={{ id: 'writer', name: 'Writer' } as never} />);
    fireEvent.input(screen.getByLabelText('Setup folder'), { target: { value: '/h/.claude' } });
    fireEvent.click(screen.getByRole('button', { name: 'List the folder' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Review CLAUDE.md' }));
    await screen.findByText('Be brief.');
    expect(screen.getByText('It mentions: Hooks')).toBeTruthy();
    const bind = screen.getByRole('button', { name: 'Bind to this agent' }) as HTMLButtonElement;
    expect(bind.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText('Project'), { target: { value: 'p1' } });
    fireEvent.click(screen.getByLabelText("I reviewed this text and want it in this agent's runs"));
    fireEvent.click(bind);
    await waitFor(() =>
      expect(sent.find((m) => (m.args as { action?: string }).action === 'apply')?.args).toEqual({
        action: 'apply',
        payload: { accountId: 'c1', directory: '/h/.claude', path: '/h/.claude/CLAUDE.md', confirmed: true, digest: 'ab12', agentId: 'writer', projectId: 'p1' },
      }),
    );
  });
});
