import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { setTransport, type CommandMessage } from '../src/bridge';
import { StorageSpace, type StorageReport } from '../src/screens/StorageSpace';
import { formatBytes } from '../src/lib/format';

afterEach(() => {
  cleanup();
  setTransport(null);
});

const report = (caches: number, backups: number, points: number): StorageReport => ({
  kinds: {
    browserCaches: { bytes: caches, items: caches ? 2 : 0 },
    oldBackups: { bytes: backups, items: backups ? 1 : 0 },
    oldRestorePoints: { bytes: points, items: points ? 3 : 0 },
  },
  freeable: caches + backups + points,
  total: 10 * 1024 * 1024,
});

function backend(answer: (message: CommandMessage) => unknown) {
  const sent: CommandMessage[] = [];
  setTransport({
    post: async (message) => {
      sent.push(message);
      return answer(message);
    },
  });
  return sent;
}

describe('storage in Settings', () => {
  it('shows a bar per kind and refreshes the numbers after a confirmed cleanup', async () => {
    const sent = backend(({ args }) =>
      args.action === 'usage' ? report(2 * 1024 * 1024, 1024 * 1024, 512 * 1024) : { freed: 3.5 * 1024 * 1024, after: report(0, 0, 0) },
    );
    render(<StorageSpace />);
    await screen.findByText('The workspace folder takes 10 MB');
    const bars = screen.getAllByRole('meter');
    expect(bars.map((b) => b.getAttribute('aria-label'))).toEqual(['Browser caches', 'Older automatic backups', 'Restore points unused for 30 days']);
    expect(bars[0].getAttribute('aria-valuenow')).toBe(String(2 * 1024 * 1024));

    fireEvent.click(screen.getByRole('button', { name: 'Free up 3.5 MB' }));
    // Nothing is deleted until the user confirms.
    expect(sent.filter((m) => m.args.action === 'free')).toHaveLength(0);
    const dialog = screen.getByRole('dialog', { name: 'Free up space?' });
    expect(dialog.textContent).toContain('Deletes 3.5 MB');
    fireEvent.click(screen.getByRole('button', { name: 'Free up' }));

    await screen.findByText('Freed 3.5 MB.');
    expect(sent.map((m) => [m.name, m.args.action])).toEqual([
      ['storage_space', 'usage'],
      ['storage_space', 'free'],
    ]);
    expect(screen.getAllByRole('meter').map((b) => b.getAttribute('aria-valuenow'))).toEqual(['0', '0', '0']);
    expect((screen.getByRole('button', { name: 'Free up 0 B' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('stays hidden while the command is not built and shows other failures as they stand', async () => {
    backend(() => {
      throw new Error('The command storage_space is not available: it is not built in this version of Velmar');
    });
    const { container } = render(<StorageSpace />);
    await waitFor(() => expect(container.querySelector('.storage')).toBeNull());

    cleanup();
    backend(() => {
      throw new Error('Unsupported action');
    });
    render(<StorageSpace />);
    expect((await screen.findByRole('alert')).textContent).toBe('Unsupported action');
  });

  it('words sizes for people', () => {
    expect([0, 1023, 1024, 1536, 10 * 1024 * 1024, 5 * 1024 ** 4].map((n) => formatBytes(n))).toEqual(['0 B', '1023 B', '1.0 KB', '1.5 KB', '10 MB', '5.0 TB']);
    expect(formatBytes(1536, 'cs')).toBe('1,5 KB');
    expect(formatBytes(1536, 'de')).toBe('1,5 KB');
    expect(formatBytes(1536 * 1024 * 1024 * 1024, 'fr')).toBe('1,5 TB');
  });
});
