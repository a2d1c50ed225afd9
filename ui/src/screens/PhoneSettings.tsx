import { useEffect, useState } from 'preact/hooks';
import { Smartphone } from 'lucide-preact';
import { invoke } from '../bridge';
import { language } from '../locales';
import { ph } from '../locales/phone';
import { isNotBuilt } from '../lib/capabilities';
import { ErrorLine, StatusDot } from '../components/bits';
import { messageOf } from '../lib/format';
import { useBusyRun } from '../lib/busy';
import { formatDateTime, formatMoment } from '../lib/dates';
import '../styles/phone.css';

// `retryAt`: when a running relay that is not connected tries again (seconds since the epoch).
type RelayState = { running: boolean; connected: boolean; error: string; retryAt?: number };
type Device = { id: string | null; name: string | null; createdAt: number | null; lastSeen: number | null };
export type PhoneStatus = {
  enabled: boolean;
  port: number;
  running?: boolean;
  address: string | null;
  tailscale: string | null;
  devices: Device[];
  relay: { enabled: boolean; state: RelayState };
  relayAvailable?: boolean;
};
type Pairing = { code: string; link: string; address: string; secure: boolean; qr: string; expiresIn: number; via?: string };

export function mobileAction<T>(action: string, payload: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>('mobile_action', { action, payload });
}


function RelayLine(props: { state: RelayState }) {
  const { state } = props;
  if (state.connected) return <span class="status-line"><StatusDot tone="done" /> {ph('relayConnected')}</span>;
  const retry =
    state.running && state.retryAt ? (
      <span class="detail" data-testid="phone-relay-retry">
        {ph('relayRetry', { time: formatMoment(state.retryAt, { timeStyle: 'medium' }) })}
      </span>
    ) : null;
  if (state.error)
    return (
      <span class="status-line">
        <StatusDot tone="failed" /> {ph('relayError', { error: state.error })} {retry}
      </span>
    );
  if (retry) return <span class="status-line"><StatusDot tone="running" /> {retry}</span>;
  if (state.running) return <span class="status-line"><StatusDot tone="running" pulse /> {ph('relayConnecting')}</span>;
  return null;
}

// While the relay runs without a connection its state changes by itself:
// look again just after the next try (or soon, while it is connecting).
function relayRecheckDelay(state: RelayState | undefined, now: number): number | null {
  if (!state || !state.running || state.connected) return null;
  if (!state.retryAt) return 3000;
  return Math.min(Math.max(state.retryAt * 1000 - now + 1000, 1000), 70_000);
}

// Settings › Phone access: the switch and port, the computer's addresses,
// pairing codes with their QR code, the paired phones, Tailscale and (where
// the relay is built in) the encrypted connection.
export function PhoneSettings() {
  const [status, setStatus] = useState<PhoneStatus | null>(null);
  const [hidden, setHidden] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const { busy, error, run: busyRun } = useBusyRun();
  const [port, setPort] = useState('');
  const [pairing, setPairing] = useState<Pairing | null>(null);
  const [notice, setNotice] = useState<string | null>(null);

  const load = async () => {
    try {
      const next = await mobileAction<PhoneStatus>('status');
      setLoadError(null);
      setStatus(next);
      setPort((p) => (p === '' ? String(next.port) : p));
    } catch (e) {
      if (isNotBuilt(e)) setHidden(true);
      else setLoadError(messageOf(e));
    }
  };
  useEffect(() => {
    void load();
  }, []);
  const relayState = status?.relayAvailable ? status.relay.state : undefined;
  useEffect(() => {
    const delay = relayRecheckDelay(relayState, Date.now());
    if (delay === null) return undefined;
    const timer = setTimeout(() => void load(), delay);
    return () => clearTimeout(timer);
  }, [relayState]);

  // Every action ends with a fresh status, also one that failed midway.
  const run = async (work: () => Promise<unknown>) => {
    setNotice(null);
    await busyRun(async () => {
      try {
        await work();
      } finally {
        await load();
      }
    });
  };
  const enable = (on: boolean) =>
    run(async () => {
      const chosen = Number.parseInt(port, 10);
      await mobileAction('enable', Number.isFinite(chosen) ? { on, port: chosen } : { on });
      if (!on) setPairing(null);
    });
  const pair = (via: 'relay' | 'tailscale') =>
    run(async () => {
      setPairing(await mobileAction<Pairing>('pairCode', { via, lang: language.value }));
    });
  const revoke = (device: Device) =>
    run(async () => {
      await mobileAction('revoke', { id: device.id ?? '' });
      setNotice(ph('revoked', { name: device.name ?? '' }));
    });

  if (hidden) return null;
  return (
    <section class="settings-group phone-settings" aria-labelledby="phone-title" data-testid="phone-settings" aria-busy={busy}>
      <h2 id="phone-title">
        <Smartphone size={18} aria-hidden="true" /> {ph('title')}
      </h2>
      <p class="hint">{ph('intro')}</p>
      <ErrorLine text={error ?? loadError} />
      {status ? (
        <>
          <label class="check">
            <input type="checkbox" data-testid="phone-switch" checked={status.enabled} disabled={busy} onChange={(e) => void enable(e.currentTarget.checked)} />
            <span>{ph('switchOn')}</span>
          </label>
          <div class="settings-row">
            <label for="phone-port">{ph('port')}</label>
            <input id="phone-port" type="number" min={1024} max={65535} value={port} disabled={busy} onInput={(e) => setPort(e.currentTarget.value)} />
            <button type="button" class="button small" disabled={busy || !status.enabled || port === String(status.port)} onClick={() => void enable(true)}>
              {ph('usePort')}
            </button>
          </div>
          <p data-testid="phone-state" class="status-line">
            {status.enabled ? (
              status.running === false ? (
                <>
                  <StatusDot tone="failed" /> {ph('notRunning', { port: status.port })}
                </>
              ) : (
                <>
                  <StatusDot tone="done" /> {ph('running', { port: status.port })}
                </>
              )
            ) : (
              <>
                <StatusDot tone="idle" /> {ph('off')}
              </>
            )}
          </p>
          <dl class="facts">
            <dt>{ph('homeAddress')}</dt>
            <dd>
              <span data-testid="phone-lan">{status.address ?? ph('noAddress')}</span>
              <span class="detail">{ph('homeRefused')}</span>
            </dd>
            <dt>{ph('tailscale')}</dt>
            <dd data-testid="phone-tailscale">{status.tailscale ? ph('tailscaleUp', { address: status.tailscale }) : ph('tailscaleDown')}</dd>
          </dl>
          {status.relayAvailable ? (
            <div class="phone-relay" data-testid="phone-relay">
              <label class="check">
                <input
                  type="checkbox"
                  checked={status.relay.enabled}
                  disabled={busy}
                  onChange={(e) => void run(() => mobileAction('relay', { on: e.currentTarget.checked }))}
                />
                <span>{ph('relay')}</span>
              </label>
              <RelayLine state={status.relay.state} />
              <button type="button" class="button small" disabled={busy} onClick={() => void run(() => mobileAction('relayReset'))}>
                {ph('relayReset')}
              </button>
            </div>
          ) : null}
          {status.enabled ? (
            <div class="settings-row">
              {status.relayAvailable && status.relay.enabled ? (
                <button type="button" class="button" disabled={busy} onClick={() => void pair('relay')}>
                  {ph('pairRelay')}
                </button>
              ) : null}
              <button type="button" class="button" data-testid="phone-pair-tailscale" disabled={busy || !status.tailscale} title={ph('pairTailscaleHint')} onClick={() => void pair('tailscale')}>
                {ph('pairTailscale')}
              </button>
            </div>
          ) : null}
          {pairing ? (
            <div class="phone-pairing detail-box" data-testid="phone-pairing" role="status">
              <img class="phone-qr" src={`data:image/svg+xml;charset=utf-8,${encodeURIComponent(pairing.qr)}`} alt={ph('qr')} width={220} height={220} />
              <div>
                <span class="detail-label">{ph('code')}</span>
                <p class="phone-code" data-testid="phone-code">{pairing.code}</p>
                <p class="hint">{ph('expires')}</p>
                <p class="phone-link">{pairing.link}</p>
                {pairing.secure ? null : <p class="hint">{ph('notSecure')}</p>}
                {pairing.via === 'relay' ? <p class="hint">{ph('relayLockout')}</p> : null}
              </div>
            </div>
          ) : null}
          <h3>{ph('devices')}</h3>
          {notice ? <p role="status">{notice}</p> : null}
          {status.devices.length === 0 ? (
            <p class="hint" data-testid="phone-no-devices">{ph('noDevices')}</p>
          ) : (
            <ul class="plain-list" data-testid="phone-devices">
              {status.devices.map((d, i) => (
                <li key={d.id ?? i} class="phone-device">
                  <span>
                    <strong>{d.name ?? ''}</strong>
                    <span class="detail">
                      {d.createdAt ? ph('pairedAt', { time: formatDateTime(d.createdAt) }) : ''}
                      {d.lastSeen ? ` · ${ph('lastSeen', { time: formatDateTime(d.lastSeen) })}` : ''}
                    </span>
                  </span>
                  <button type="button" class="button small" disabled={busy} onClick={() => void revoke(d)}>
                    {ph('revoke')}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </>
      ) : null}
    </section>
  );
}
