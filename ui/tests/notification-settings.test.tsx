import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { setTransport } from '../src/bridge';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';
import { NotificationSettings } from '../src/screens/NotificationSettings';
import { answeringBackend } from './fake-backend';

afterEach(() => {
  cleanup();
  setTransport(null);
  workspaceData.value = emptyWorkspace;
});

const snapshot = (settings: Record<string, unknown>[]) => ({ agents: [], projects: [], accounts: [], settings, tasks: [] });

describe('desktop notices switch', () => {
  it('reads the record as the engine does and saves the switch into it, keeping its other fields', async () => {
    const cases: [Record<string, unknown>[], boolean][] = [
      [[], true],
      [[{ id: 'run-notifications', enabled: 'off' }], true],
      [[{ id: 'run-notifications', enabled: false, note: 'kept' }], false],
    ];
    for (const [settings, on] of cases) {
      workspaceData.value = { ...emptyWorkspace, loaded: true, settings: settings as never };
      render(<NotificationSettings />);
      expect((screen.getByRole('checkbox', { name: 'Show desktop notices when work finishes' }) as HTMLInputElement).checked, JSON.stringify(settings)).toBe(on);
      cleanup();
    }
    const stored = { id: 'run-notifications', enabled: false, note: 'kept' };
    const sent = answeringBackend(({ name, args }) => (name === 'workspace_call' && args.action === 'save' ? true : snapshot([{ ...stored, enabled: true }])));
    workspaceData.value = { ...emptyWorkspace, loaded: true, settings: [stored] as never };
    render(<NotificationSettings />);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Show desktop notices when work finishes' }));
    await waitFor(() => expect((screen.getByRole('checkbox') as HTMLInputElement).checked).toBe(true));
    expect(sent.filter((m) => m.args.action === 'save').map((m) => m.args.payload)).toEqual([{ kind: 'settings', value: { id: 'run-notifications', enabled: true, note: 'kept' } }]);
  });

  it("shows the engine's refusal beside the switch", async () => {
    answeringBackend(({ name, args }) => {
      if (name === 'workspace_call' && args.action === 'save') throw new Error('Workspace is read-only');
      return snapshot([]);
    });
    workspaceData.value = { ...emptyWorkspace, loaded: true };
    render(<NotificationSettings />);
    fireEvent.click(screen.getByRole('checkbox', { name: 'Show desktop notices when work finishes' }));
    expect(await screen.findByText('Workspace is read-only')).toBeTruthy();
  });
});
