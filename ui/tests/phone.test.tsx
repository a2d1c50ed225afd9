import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { cleanup, fireEvent, screen, waitFor } from '@testing-library/preact';
import { setTransport, type CommandMessage } from '../src/bridge';
import { PhoneSettings, type PhoneStatus } from '../src/screens/PhoneSettings';
import { language, loadTable } from '../src/locales';
import { areaTables, describeLocaleTables } from './locale-tables';

let root: HTMLElement;
let sent: CommandMessage[];

function backend(answer: (action: string, payload: Record<string, unknown>) => unknown) {
  sent = [];
  setTransport({
    post: async (message) => {
      sent.push(message);
      if (message.name !== 'mobile_action') throw new Error(`The command ${message.name} is not available: test`);
      const args = message.args as { action: string; payload: Record<string, unknown> };
      return answer(args.action, args.payload);
    },
  });
}

const off: PhoneStatus = {
  enabled: false,
  port: 7731,
  running: false,
  address: 'http://192.168.1.37:7731',
  tailscale: null,
  devices: [],
  relay: { enabled: false, state: { running: false, connected: false, error: '' } },
  relayAvailable: false,
};

beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
  root = document.getElementById('root')!;
});

afterEach(() => {
  render(null, root);
  cleanup();
  setTransport(null);
});

describeLocaleTables('phone locale tables', areaTables('phone'));

describe('phone access settings', () => {
  it('switches phone access on with the chosen port and shows where it listens', async () => {
    let state = { ...off };
    backend((action, payload) => {
      if (action === 'enable') {
        state = { ...state, enabled: payload.on === true, running: payload.on === true, port: Number(payload.port) };
        return { enabled: state.enabled, port: state.port, address: state.address };
      }
      return state;
    });
    render(<PhoneSettings />, root);
    expect((await screen.findByTestId('phone-state')).textContent).toContain('Off');
    expect(screen.queryByTestId('phone-relay')).toBeNull();  // no relay built in
    fireEvent.input(screen.getByLabelText('Port'), { target: { value: '8123' } });
    fireEvent.click(screen.getByTestId('phone-switch'));
    await waitFor(() => expect(screen.getByTestId('phone-state').textContent).toContain('Listening on port 8123'));
    expect(sent.find((m) => (m.args as { action: string }).action === 'enable')?.args).toEqual({ action: 'enable', payload: { on: true, port: 8123 } });
    expect(screen.getByTestId('phone-tailscale').textContent).toContain('Tailscale is not running');
    expect((screen.getByTestId('phone-pair-tailscale') as HTMLButtonElement).disabled).toBe(true);
  });

  it('shows a pairing code with its QR code, and revokes a paired phone', async () => {
    let devices = [{ id: 'd1', name: 'Pixel', createdAt: 1798675200, lastSeen: 1798678800 }];
    backend((action, payload) => {
      if (action === 'pairCode')
        return { code: 'ABCD2345', link: 'http://100.100.1.2:7731/#pair=ABCD2345', address: 'http://100.100.1.2:7731', secure: false, qr: '<svg/>', expiresIn: 600 };
      if (action === 'revoke') {
        devices = devices.filter((d) => d.id !== payload.id);
        return devices;
      }
      return { ...off, enabled: true, running: true, tailscale: 'http://100.100.1.2:7731', devices };
    });
    render(<PhoneSettings />, root);
    expect((await screen.findByTestId('phone-devices')).textContent).toContain('Pixel');
    fireEvent.click(screen.getByTestId('phone-pair-tailscale'));
    expect((await screen.findByTestId('phone-code')).textContent).toBe('ABCD2345');
    expect(screen.getByRole('img', { name: 'QR code of the pairing link' }).getAttribute('src')).toContain('data:image/svg+xml');
    expect(screen.getByTestId('phone-pairing').textContent).toContain('plain HTTP');
    expect(sent.find((m) => (m.args as { action: string }).action === 'pairCode')?.args).toEqual({ action: 'pairCode', payload: { via: 'tailscale', lang: 'en' } });
    await waitFor(() => expect(screen.getByTestId('phone-settings').getAttribute('aria-busy')).toBe('false'));
    fireEvent.click(screen.getByRole('button', { name: 'Revoke' }));
    expect(await screen.findByTestId('phone-no-devices')).toBeTruthy();
    expect(screen.getByText('Pixel can no longer reach Velmar.')).toBeTruthy();
  });

  it('tells when a relay that lost its connection tries again, in the chosen language, and looks again after that try', async () => {
    const retryAt = Math.floor(Date.now() / 1000);  // due now: the window looks again about a second later
    const relayOn = (state: Record<string, unknown>) =>
      ({ ...off, enabled: true, running: true, relayAvailable: true, relay: { enabled: true, state } }) as PhoneStatus;
    let calls = 0;
    backend(() => {
      calls += 1;
      return calls === 1
        ? relayOn({ running: true, connected: false, error: 'Relay unreachable: Connection refused', retryAt })
        : relayOn({ running: true, connected: true, error: '' });
    });
    const at = (lang: string, when = retryAt) => new Intl.DateTimeFormat(lang, { timeStyle: 'medium' }).format(new Date(when * 1000));
    render(<PhoneSettings />, root);
    const line = await screen.findByTestId('phone-relay-retry');
    expect(line.textContent).toBe(`Reconnecting at ${at('en')}`);
    expect(screen.getByTestId('phone-relay').textContent).toContain('Not connected: Relay unreachable: Connection refused');
    await waitFor(() => expect(screen.getByTestId('phone-relay').textContent).toContain('Connected'), { timeout: 10_000 });
    expect(screen.queryByTestId('phone-relay-retry')).toBeNull();

    // Without an error (the relay closed a made connection) the line is the next try alone, here in German.
    render(null, root);
    await loadTable('de');
    language.value = 'de';
    try {
      calls = 0;
      backend(() => relayOn({ running: true, connected: false, error: '', retryAt: retryAt + 3600 }));
      render(<PhoneSettings />, root);
      expect((await screen.findByTestId('phone-relay-retry')).textContent).toBe(`Neuer Versuch um ${at('de', retryAt + 3600)}`);
      expect(screen.getByTestId('phone-relay').textContent).not.toContain('Verbindet');
    } finally {
      language.value = 'en';
    }
  });

  it('shows the backend message when the port is taken, and stays hidden while the command is not built', async () => {
    backend((action) => {
      if (action === 'enable') throw new Error('Port 7731 is in use; choose another');
      return off;
    });
    render(<PhoneSettings />, root);
    fireEvent.click(await screen.findByTestId('phone-switch'));
    expect(await screen.findByText('Port 7731 is in use; choose another')).toBeTruthy();
    render(null, root);
    setTransport({ post: async () => { throw new Error('The command mobile_action is not available: Phone access is not built in this version'); } });
    render(<PhoneSettings />, root);
    // Shown while the status is asked, then gone once the answer says the command is missing.
    await waitFor(() => expect(screen.queryByTestId('phone-settings')).toBeNull());
  });
});
