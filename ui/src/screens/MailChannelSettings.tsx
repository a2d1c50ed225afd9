import { useEffect, useState } from 'preact/hooks';
import { useLeaveGuard } from '../lib/leave';
import { invoke } from '../bridge';
import { t } from '../locales';
import { isNotBuilt } from '../lib/capabilities';
import { newId } from '../lib/ids';
import { useBusyRun } from '../lib/busy';
import { ErrorLine, Field } from '../components/bits';

// The display copy of an e-mail channel: secrets come back as "saved".
interface MailChannel {
  id: string;
  name: string;
  platform?: string;
  dailyLimit?: number;
  credentials: Record<string, unknown> | null;
}

interface Form {
  id: string;
  name: string;
  imapHost: string;
  imapPort: string;
  security: 'tls' | 'trusted';
  certificate: string;
  smtpHost: string;
  user: string;
  password: string;
}

const emptyForm = (): Form => ({
  id: `publish-channel:${newId()}`,
  name: '',
  imapHost: '',
  imapPort: '993',
  security: 'tls',
  certificate: '',
  smtpHost: '',
  user: '',
  password: '',
});

const text = (v: unknown) => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');

function formOf(channel: MailChannel): Form {
  const c = channel.credentials ?? {};
  const certificate = text(c.imapCertificate);
  return {
    id: channel.id,
    name: channel.name,
    imapHost: text(c.imapHost),
    imapPort: text(c.imapPort) || '993',
    security: certificate ? 'trusted' : 'tls',
    certificate,
    smtpHost: text(c.smtpHost),
    user: text(c.user),
    password: text(c.password),
  };
}

// Setting up the mailbox of an e-mail channel: IMAP over TLS only, the
// password kept sealed in the workspace, and a test that signs in.
export function MailChannelSettings() {
  const [form, setForm] = useState<Form>(emptyForm);
  const [hidden, setHidden] = useState(false);
  const [answer, setAnswer] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const [dailyLimit, setDailyLimit] = useState(10);
  const { busy, error, run: runBusy } = useBusyRun();

  useEffect(() => {
    invoke<MailChannel[]>('publish_action', { action: 'channels', payload: {} })
      .then((all) => {
        const channels = all.filter((c) => c.platform === 'email');
        if (channels.length > 0) {
          setDailyLimit(channels[0].dailyLimit ?? 10);
          setForm(formOf(channels[0]));
          setSaved(true);
        }
      })
      .catch((e) => {
        if (isNotBuilt(e)) setHidden(true);
      });
  }, []);
  // Typed but not saved: leaving the screen asks first.
  useLeaveGuard('mail-channel', !saved && JSON.stringify({ ...form, id: '' }) !== JSON.stringify({ ...emptyForm(), id: '' }));
  if (hidden) return null;

  const set = (key: keyof Form) => (e: Event) => {
    setForm({ ...form, [key]: (e.target as HTMLInputElement).value });
    setSaved(false);
  };
  const run = (work: () => Promise<void>) => {
    setAnswer(null);
    return runBusy(work);
  };
  const save = async () => {
    const credentials: Record<string, unknown> = {
      imapHost: form.imapHost.trim(),
      imapPort: form.imapPort.trim(),
      smtpHost: form.smtpHost.trim(),
      user: form.user,
      password: form.password,
    };
    if (form.security === 'trusted') credentials.imapCertificate = form.certificate;
    const channel = await invoke<MailChannel>('publish_action', {
      action: 'saveChannel',
      payload: { value: { id: form.id, name: form.name, platform: 'email', mode: 'approve', dailyLimit, credentials } },
    });
    setForm(formOf(channel));
    setSaved(true);
  };
  const test = async () => {
    if (!saved) await save();
    const result = await invoke<{ account: string }>('publish_action', { action: 'testChannel', payload: { id: form.id } });
    setAnswer(result.account);
  };

  return (
    <section class="settings-group" aria-labelledby="mail-channel-title" data-testid="mail-channel-settings" aria-busy={busy}>
      <h3 id="mail-channel-title">{t('mailChannel')}</h3>
      <p class="hint">{t('mailChannelHint')}</p>
      <Field id="mail-name" label={t('mailName')}>
        <input id="mail-name" value={form.name} onInput={set('name')} />
      </Field>
      <Field id="mail-server" label={t('mailServer')}>
        <input id="mail-server" value={form.imapHost} onInput={set('imapHost')} autocomplete="off" />
      </Field>
      <Field id="mail-port" label={t('mailPort')}>
        <input id="mail-port" inputMode="numeric" value={form.imapPort} onInput={set('imapPort')} />
      </Field>
      <Field id="mail-security" label={t('mailSecurity')}>
        <select id="mail-security" value={form.security} onChange={set('security')}>
          <option value="tls">{t('mailSecurityTls')}</option>
          <option value="trusted">{t('mailSecurityTrusted')}</option>
        </select>
      </Field>
      {form.security === 'trusted' ? (
        <Field id="mail-certificate" label={t('mailCertificate')}>
          <textarea id="mail-certificate" rows={4} value={form.certificate} onInput={set('certificate')} />
        </Field>
      ) : null}
      <Field id="mail-smtp" label={t('mailSmtpServer')}>
        <input id="mail-smtp" value={form.smtpHost} onInput={set('smtpHost')} autocomplete="off" />
      </Field>
      <Field id="mail-user" label={t('mailUser')}>
        <input id="mail-user" value={form.user} onInput={set('user')} autocomplete="username" />
      </Field>
      <Field id="mail-password" label={t('mailPassword')}>
        <input id="mail-password" type="password" value={form.password} onInput={set('password')} autocomplete="current-password" />
      </Field>
      <ErrorLine text={error} />
      {answer ? (
        <p class="detail" role="status" data-testid="mail-test-answer">
          {t('mailTestAnswer', { answer })}
        </p>
      ) : null}
      <div class="settings-row">
        <button type="button" class="button" disabled={busy} onClick={() => run(save)}>
          {saved ? t('mailSaved') : t('mailSave')}
        </button>
        <button type="button" class="button primary" data-testid="mail-test" disabled={busy} onClick={() => run(test)}>
          {t('mailTest')}
        </button>
      </div>
    </section>
  );
}
