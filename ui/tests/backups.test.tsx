import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { cleanup, fireEvent, screen, waitFor } from '@testing-library/preact';
import { setTransport } from '../src/bridge';
import { BackupsSettings, passwordHint } from '../src/screens/BackupsSettings';
import { StartupScreen } from '../src/screens/Startup';
import { workspace } from '../src/status';
import { makeBackend } from './fake-backend';

let root: HTMLElement;

beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
  root = document.getElementById('root')!;
});

afterEach(() => {
  render(null, root);
  cleanup();
  setTransport(null);
});

describe('backups', () => {
  it('previews a backup and restores it only after the confirmation', async () => {
    const backend = makeBackend();
    render(<BackupsSettings />, root);
    fireEvent.click(await screen.findByRole('button', { name: /Restore…/ }));
    const dialog = await screen.findByRole('dialog');
    expect(screen.getByTestId('restore-counts').textContent).toContain('3 runs, 2 chats, 9 messages');
    expect(backend.actions('restoreBackup')).toHaveLength(0);
    fireEvent.click(screen.getByTestId('confirm-restore'));
    await waitFor(() => expect(screen.getByRole('status').textContent).toContain('workspace-9-s.sqlite3'));
    expect(dialog.isConnected).toBe(false);
    expect(backend.actions('restoreBackup')[0].args.payload).toEqual({ confirmed: true, filename: 'workspace-auto-1-a.zip', token: 'tok' });
  });

  it('makes a backup now, saves the schedule and shows portable refusals as worded', async () => {
    const backend = makeBackend();
    render(<BackupsSettings />, root);
    expect(await screen.findByText(/Last automatic backup/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /Back up now/ }));
    expect(await screen.findByText('workspace-manual-2-b.sqlite3')).toBeTruthy();
    fireEvent.input(screen.getByLabelText('Copies to keep'), { target: { value: '3' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save schedule' }));
    await waitFor(() => expect(backend.actions('saveBackupPolicy')).toHaveLength(1));
    expect(backend.actions('saveBackupPolicy')[0].args.payload).toEqual({ enabled: true, intervalHours: 12, keep: 3 });

    fireEvent.input(screen.getByLabelText('Password'), { target: { value: 'wrong but long' } });
    fireEvent.input(screen.getByLabelText('Portable backup file'), { target: { value: '/in/file.velmar-backup' } });
    fireEvent.click(screen.getByRole('button', { name: 'Import portable backup' }));
    expect(await screen.findByText('Wrong password')).toBeTruthy();
  });

  // Each stage as the engine names it, in the order an import and an export
  // go through them; a compaction and a check have no size: their bar only
  // shows that they run.
  const reports: Record<string, { done: number; total: number }> = {
    unpacking: { done: 3 * 1048576, total: 12 * 1048576 },
    compressing: { done: 3 * 1048576, total: 12 * 1048576 },
    records: { done: 512, total: 2048 },
    copying: { done: 256, total: 948 },
    compacting: { done: 3, total: 0 },
    checking: { done: 5, total: 0 },
  };
  const texts: Record<string, string> = {
    unpacking: 'Unpacking the file… 3.0 MB of 12 MB',
    compressing: 'Compressing the file… 3.0 MB of 12 MB',
    records: '512 of 2,048 records',
    copying: 'Copying the database…',
    compacting: 'Compacting the copy…',
    checking: 'Checking the stored backup…',
  };
  it.each([
    { action: 'import', stages: ['unpacking', 'records', 'compacting', 'copying', 'checking'] },
    { action: 'export', stages: ['copying', 'records', 'compacting', 'compressing'] },
  ])('shows how far a portable $action came in each stage and stops it in the last', async ({ action, stages }) => {
    let finish: ((error: Error) => void) | null = null;
    const sent: Record<string, unknown>[] = [];
    let stage = stages[0];
    setTransport({
      post: async (message) => {
        if (message.name === 'workspace_call') {
          const { action } = message.args as { action: string };
          return action === 'backups' ? [] : { policy: { enabled: true, intervalHours: 12, keep: 6 }, status: null };
        }
        if (message.name !== 'portable_backup') return null;
        const args = message.args as Record<string, unknown>;
        sent.push(args);
        if (args.action === 'progress')
          return { active: true, ...reports[stage], stage };
        if (args.action === 'cancel') {
          finish?.(new Error('The backup was stopped'));
          return { cancelled: true };
        }
        return new Promise((_, reject) => {
          finish = reject;
        });
      },
    });
    render(<BackupsSettings />, root);
    fireEvent.input(await screen.findByLabelText('Password'), { target: { value: 'correct horse battery' } });
    if (action === 'import') {
      fireEvent.input(screen.getByLabelText('Portable backup file'), { target: { value: '/in/file.velmar-backup' } });
      fireEvent.click(screen.getByRole('button', { name: 'Import portable backup' }));
    } else {
      fireEvent.input(screen.getByLabelText('Folder to save into'), { target: { value: '/out' } });
      fireEvent.click(screen.getByRole('button', { name: 'Export portable backup' }));
    }
    for (const next of stages) {
      stage = next;
      expect(await screen.findByText(texts[next], {}, { timeout: 3000 })).toBeTruthy();
      const bar = screen.getByTestId('portable-progress').querySelector('progress')!;
      if (reports[next].total > 0) expect([bar.getAttribute('value'), bar.getAttribute('max')]).toEqual([String(reports[next].done), String(reports[next].total)]);
      else expect(bar.hasAttribute('value')).toBe(false);
    }
    fireEvent.click(screen.getByRole('button', { name: 'Stop' }));
    expect(await screen.findByText('The backup was stopped; nothing was written.')).toBeTruthy();
    expect(sent.map((a) => a.action)).toEqual(expect.arrayContaining([action, 'progress', 'cancel']));
    expect(screen.queryByText('The backup was stopped')).toBeNull();
  });

  it('grades passwords by length first', () => {
    expect(passwordHint('short').tone).toBe('failed');
    expect(passwordHint('abcdefghij').tone).toBe('waiting');
    expect(passwordHint('correct horse battery').tone).toBe('done');
  });
});

describe('damaged workspace', () => {
  it('offers repair and restart when the start-up check refused the workspace', async () => {
    const backend = makeBackend();
    workspace.value = { kind: 'problem', message: 'The workspace failed its startup integrity check; original data was not reset', recoverable: true };
    render(<StartupScreen />, root);
    expect(screen.getByText(/failed its startup integrity check/)).toBeTruthy();
    fireEvent.click(screen.getByTestId('repair-workspace'));
    expect((await screen.findByTestId('recovery-ready')).textContent).toContain('2 taken from a backup');
    fireEvent.click(screen.getByTestId('restart-app'));
    await waitFor(() => expect(backend.calls('db_health').map((m) => m.args.action)).toEqual(['repair', 'restart']));
  });

  it('offers no recovery when the preferences could not be opened', () => {
    makeBackend();
    workspace.value = { kind: 'problem', message: 'Could not open local database', recoverable: false };
    render(<StartupScreen />, root);
    expect(screen.queryByTestId('damaged-actions')).toBeNull();
  });
});
