import { useEffect, useState } from 'preact/hooks';
import { Plus, ShieldAlert, ShieldCheck, Trash2 } from 'lucide-preact';
import { invoke } from '../bridge';
import { t } from '../locales';
import { ErrorLine } from './bits';
import { messageOf } from '../lib/format';

// A program the agent may run in its work folder: the name it calls it by
// and the executable it resolved to when the user approved it.
export interface ApprovedProgram {
  name: string;
  path: string;
}

interface SandboxStatus {
  available: boolean;
  error: string;
  path?: string;
}

export function programsOf(value: unknown): ApprovedProgram[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (p): p is ApprovedProgram => Boolean(p) && typeof (p as ApprovedProgram).name === 'string' && typeof (p as ApprovedProgram).path === 'string',
  );
}

export function ApprovedPrograms(props: { programs: ApprovedProgram[]; onChange: (programs: ApprovedProgram[]) => void }) {
  const [status, setStatus] = useState<SandboxStatus | null>(null);
  const [entry, setEntry] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    invoke<SandboxStatus>('work_program_status').then(setStatus, (e) => setStatus({ available: false, error: messageOf(e) }));
  }, []);
  const add = async () => {
    const text = entry.trim();
    if (!text || busy) return;
    setBusy(true);
    setError(null);
    try {
      const resolved = await invoke<SandboxStatus>('work_program_status', { program: text });
      const path = resolved.path ?? '';
      const name = path.split('/').pop() || text;
      if (props.programs.some((p) => p.path === path || p.name === name)) {
        setError(t('programAlreadyApproved'));
      } else {
        props.onChange([...props.programs, { name, path }]);
        setEntry('');
      }
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <fieldset class="field approved-programs" data-part="approved-programs">
      <legend>{t('approvedPrograms')}</legend>
      <p class="hint">{t('approvedProgramsHelp')}</p>
      {status ? (
        <p class={`sandbox-status ${status.available ? 'ok' : 'off'}`} role="status" data-sandbox={status.available ? 'available' : 'unavailable'}>
          {status.available ? <ShieldCheck size={16} aria-hidden="true" /> : <ShieldAlert size={16} aria-hidden="true" />}
          <span>{status.available ? t('sandboxAvailable') : t('sandboxUnavailable', { reason: status.error })}</span>
        </p>
      ) : null}
      {props.programs.length ? (
        <ul class="simple-list program-list" aria-label={t('approvedPrograms')}>
          {props.programs.map((p) => (
            <li key={p.path} class="program-row">
              <span class="chat-row-text">
                <span class="chat-row-title">{p.name}</span>
                <code class="chat-row-meta">{p.path}</code>
              </span>
              <button
                type="button"
                class="icon-button"
                aria-label={t('removeProgram', { name: p.name })}
                title={t('removeProgram', { name: p.name })}
                onClick={() => props.onChange(props.programs.filter((q) => q.path !== p.path))}
              >
                <Trash2 size={16} aria-hidden="true" />
              </button>
            </li>
          ))}
        </ul>
      ) : (
        <p class="hint">{t('approvedProgramsNone')}</p>
      )}
      <div class="program-add">
        <input
          id="approved-program-entry"
          aria-label={t('programNameOrPath')}
          placeholder={t('programNameOrPath')}
          value={entry}
          onInput={(e) => setEntry(e.currentTarget.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              void add();
            }
          }}
        />
        <button type="button" class="button small" disabled={busy || !entry.trim()} onClick={() => void add()} data-action="add-program">
          <Plus size={16} aria-hidden="true" />
          {t('addProgram')}
        </button>
      </div>
      <ErrorLine text={error} />
    </fieldset>
  );
}
