import { afterEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { cleanup, fireEvent, screen, waitFor } from '@testing-library/preact';
import { setTransport, type CommandMessage } from '../src/bridge';
import { App } from '../src/app';
import { appLock } from '../src/lib/applock';
import { updateNotes } from '../src/screens/SecuritySettings';

let root: HTMLElement | null = null;

afterEach(() => {
  if (root) render(null, root);
  cleanup();
  setTransport(null);
  appLock.value = null;
});

// Only app_lock answers; every other command is refused as unbuilt.
function lockBackend(initial: { locked: boolean; available?: string; unavailableReason?: string }, unlockWorks: boolean) {
  const sent: CommandMessage[] = [];
  let status = { enabled: true, idleMinutes: 15, available: 'available', ...initial };
  setTransport({
    post: async (message) => {
      sent.push(message);
      if (message.name !== 'app_lock') throw new Error(`The command ${message.name} is not available: not built`);
      if (message.args.action === 'unlock' && unlockWorks) status = { ...status, locked: false };
      return status;
    },
  });
  return sent;
}

function mount() {
  document.body.innerHTML = '<div id="root"></div>';
  root = document.getElementById('root')!;
  render(<App />, root);
}

describe('app lock', () => {
  it('shows only the lock screen until the check passes', async () => {
    const sent = lockBackend({ locked: true }, false);
    mount();
    expect(await screen.findByRole('heading', { name: 'Velmar is locked' })).toBeTruthy();
    expect(screen.queryByRole('navigation')).toBeNull();
    fireEvent.click(screen.getByTestId('unlock'));
    expect(await screen.findByText('The check did not confirm it. Try again.')).toBeTruthy();
    const actions = sent.filter((m) => m.name === 'app_lock').map((m) => m.args.action);
    expect(actions.filter((a) => a === 'unlock')).toHaveLength(1);
    expect(actions.every((a) => a === 'status' || a === 'unlock')).toBe(true);
  });

  it('opens the window after a confirmed check', async () => {
    lockBackend({ locked: true }, true);
    mount();
    fireEvent.click(await screen.findByTestId('unlock'));
    await waitFor(() => expect(screen.queryByRole('heading', { name: 'Velmar is locked' })).toBeNull());
    expect(screen.getByRole('navigation', { name: 'Main navigation' })).toBeTruthy();
  });

  it('says why it cannot ask for the password', async () => {
    lockBackend({ locked: true, available: 'not-set-up', unavailableReason: 'polkit is not running' }, false);
    mount();
    expect((await screen.findByTestId('lock-reason')).textContent).toContain('polkit is not running');
  });
});

describe('update notes', () => {
  it('prefer the interface language and fall back to the plain notes', () => {
    const update = { version: '1.0.0', notes: 'Fixes', notesByLanguage: { cs: 'Opravy', de: 42 } };
    expect(updateNotes(update, 'cs')).toBe('Opravy');
    expect(updateNotes(update, 'de')).toBe('Fixes');
    expect(updateNotes({ ...update, notesByLanguage: null }, 'cs')).toBe('Fixes');
  });
});
