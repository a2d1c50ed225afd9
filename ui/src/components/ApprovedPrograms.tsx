import { useEffect, useState } from 'preact/hooks';
import { Plus, ShieldAlert, ShieldCheck, Trash2 } from 'lucide-preact';
import { invoke } from '../bridge';
import { t } from '../locales';
import { ErrorLine } from './bits';
import { messageOf } from '../lib/format';

// A program the agent may run in its work folder: the name runs know it by
// (the agent's `allowedCommands`) and, once looked up, the executable a run
// starts for it.
export interface ApprovedProgram {
  name: string;
  path: string;
}

interface SandboxStatus {
  available: boolean;
  error: string;
  name?: string;
  path?: string;
}

// The agent's approved programs: its `allowedCommands`, or, for a record an
// earlier window saved, the names of its `approvedPrograms`.
export function programsOf(agent: Record<string, unknown> | undefined): ApprovedProgram[] {
  const names = (value: unknown): string[] =>
    Array.isArray(value)
      ? value.map((p) => (typeof p === 'string' ? p : p && typeof p === 'object' && typeof (p as ApprovedProgram).name === 'string' ? (p as ApprovedProgram).name : '')).filter(Boolean)
      : [];
  const listed = Array.isArray(agent?.allowedCommands) ? names(agent.allowedCommands) : names(agent?.approvedPrograms).map((n) => n.toLowerCase());
  return [...new Set(listed)].map((name) => ({ name, path: '' }));
}

export function ApprovedPrograms(props: { programs: ApprovedProgram[]; onChange: (programs: ApprovedProgram[]) => void }) {
  const [status, setStatus] = useState<SandboxStatus | null>(null);
  const [entry, setEntry] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  // What each stored name starts in a run, or why it would not start.
  const [found, setFound] = useState<Record<string, { path?: string; error?: string }>>({});
  useEffect(() => {
    invoke<SandboxStatus>('work_program_status').then(setStatus, (e) => setStatus({ available: false, error: messageOf(e) }));
  }, []);
  const unresolved = props.programs.filter((p) => !p.path && !(p.name in found)).map((p) => p.name);
  useEffect(() => {
    for (const name of unresolved) {
      invoke<SandboxStatus>('work_program_status', { program: name }).then(
        (r) => setFound((f) => ({ ...f, [name]: { path: r.path ?? '' } })),
        (e) => setFound((f) => ({ ...f, [name]: { error: messageOf(e) } })),
      );
    }
  }, [unresolved.join('\n')]);
  const add = async () => {
    const text = entry.trim();
    if (!text || busy) return;
    setBusy(true);
    setError(null);
    try {
      const resolved = await invoke<SandboxStatus>('work_program_status', { program: text });
      const path = resolved.path ?? '';
      const name = resolved.name ?? (path.split('/').pop() || text);
      if (props.programs.some((p) => (path && (p.path || found[p.name]?.path) === path) || p.name === name)) {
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
            <li key={p.name} class="program-row">
              <span class="chat-row-text">
                <span class="chat-row-title">{p.name}</span>
                {p.path || found[p.name]?.path ? <code class="chat-row-meta">{p.path || found[p.name]?.path}</code> : null}
                {found[p.name]?.error ? <ErrorLine text={found[p.name]!.error!} /> : null}
              </span>
              <button
                type="button"
                class="icon-button"
                aria-label={t('removeProgram', { name: p.name })}
                title={t('removeProgram', { name: p.name })}
                onClick={() => props.onChange(props.programs.filter((q) => q.name !== p.name))}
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
