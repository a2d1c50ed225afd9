import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen } from '@testing-library/preact';
import { setTransport } from '../src/bridge';
import { App } from '../src/app';
import { appVersion, loadStartupState, workspace, workspaceStateOf } from '../src/status';

afterEach(() => {
  cleanup();
  setTransport(null);
  workspace.value = { kind: 'checking' };
  appVersion.value = null;
});

describe('start-up status', () => {
  it('maps the backend status to a calm state', () => {
    expect(workspaceStateOf({ error: null, recoverable: false, locked: false })).toEqual({ kind: 'ready' });
    expect(workspaceStateOf({ error: 'Workspace is already open or its lock is unavailable', recoverable: false, locked: true }).kind).toBe('locked');
    expect(workspaceStateOf({ error: 'Invalid data', recoverable: true, locked: false })).toEqual({ kind: 'problem', message: 'Invalid data', recoverable: true });
  });

  it('shows the screen with the backend message when the commands are not there yet', async () => {
    setTransport({ post: (m) => Promise.reject(new Error(`The command ${m.name} is not available yet`)) });
    await loadStartupState();
    render(<App />);
    expect(screen.getByTestId('workspace-status').textContent).toContain('not connected');
    expect(screen.getByText('The command startup_database_status is not available yet')).toBeTruthy();
    expect(screen.getByTestId('app-version').textContent).toBe('not reported');
  });

  it('shows a ready workspace and the reported version', async () => {
    setTransport({
      post: async (m) => (m.name === 'app_version' ? '0.2.98' : { error: null, recoverable: false, locked: false, redirected: false }),
    });
    await loadStartupState();
    render(<App />);
    expect(screen.getByTestId('workspace-status').textContent).toBe('Your workspace is open and ready.');
    expect(screen.getByTestId('app-version').textContent).toBe('0.2.98');
    expect(screen.getByRole('navigation', { name: 'Main navigation' })).toBeTruthy();
  });
});
