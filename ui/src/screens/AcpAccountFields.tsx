import { useEffect, useState } from 'preact/hooks';
import { t } from '../locales';
import { has } from '../lib/capabilities';
import { call, workspaceData } from '../lib/workspace';
import { Field } from '../components/bits';

// The agent programs that speak the Agent Client Protocol out of the box
// (program names are not translated), then a program of the user's choice.
export const acpAgents: { id: string; name: string }[] = [
  { id: 'gemini', name: 'Gemini CLI' },
  { id: 'qwen', name: 'Qwen Code' },
  { id: 'opencode', name: 'OpenCode' },
  { id: 'goose', name: 'Goose' },
  { id: 'antigravity', name: 'Antigravity CLI' },
];

export interface AcpAccountChoice {
  acpAgent: string;
  command: string;
  args: string;
  homeAccount: string;
}

export const emptyAcpChoice: AcpAccountChoice = { acpAgent: 'gemini', command: '', args: '', homeAccount: '' };

// The members of the account record the choice stands for.
export function acpRecordFields(choice: AcpAccountChoice): Record<string, unknown> {
  const fields: Record<string, unknown> = { acpAgent: choice.acpAgent };
  if (choice.acpAgent === 'custom') {
    fields.command = choice.command.trim();
    fields.args = choice.args.split('\n').filter((line) => line.trim() !== '');
  }
  if (choice.homeAccount) fields.homeAccount = choice.homeAccount;
  return fields;
}

export function acpAgentName(account: Record<string, unknown>): string {
  const known = acpAgents.find((a) => a.id === account.acpAgent);
  if (known) return known.name;
  return typeof account.command === 'string' && account.command ? account.command : t('acpAgentService');
}

// The program file Velmar finds for the choice, null when none, undefined while it looks.
function useDetectedAcpProgram(choice: AcpAccountChoice): string | null | undefined {
  const [found, setFound] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    setFound(undefined);
    if (!has('workspace_call')) return;
    if (choice.acpAgent === 'custom' && !choice.command.trim()) return;
    let live = true;
    const timer = setTimeout(() => {
      call<string | null>('detectAcp', acpRecordFields(choice))
        .then((path) => live && setFound(path ?? null))
        .catch(() => live && setFound(null));
    }, 250);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [choice.acpAgent, choice.command]);
  return found;
}

// The choice a stored record stands for.
export function acpChoiceOf(account: Record<string, unknown>): AcpAccountChoice {
  return {
    acpAgent: typeof account.acpAgent === 'string' && account.acpAgent ? account.acpAgent : 'custom',
    command: typeof account.command === 'string' ? account.command : '',
    args: Array.isArray(account.args) ? account.args.filter((a): a is string => typeof a === 'string').join('\n') : '',
    homeAccount: typeof account.homeAccount === 'string' ? account.homeAccount : '',
  };
}

// `idPrefix` keeps the fields of an account's page apart from those of the
// add dialog that can open over it.
export function AcpAccountFields(props: { value: AcpAccountChoice; onChange: (next: AcpAccountChoice) => void; idPrefix?: string }) {
  const { value, onChange } = props;
  const p = props.idPrefix ?? 'acp';
  const detected = useDetectedAcpProgram(value);
  const set = (patch: Partial<AcpAccountChoice>) => onChange({ ...value, ...patch });
  // Accounts with a sign-in folder of their own can lend it to the agent.
  const lenders = workspaceData.value.accounts.filter(
    (a) => (a.method === 'codex' || a.method === 'claude-code' || a.method === 'gemini-cli') && a.profile !== 'default',
  );
  const hint = detected === undefined ? undefined : detected ? t('acpProgramFound', { path: detected }) : t('acpProgramMissing');
  return (
    <>
      <Field id={`${p}-agent`} label={t('acpAgentProgram')} hint={value.acpAgent === 'custom' ? undefined : hint}>
        <select id={`${p}-agent`} value={value.acpAgent} onChange={(e) => set({ acpAgent: e.currentTarget.value })}>
          {acpAgents.map((a) => (
            <option key={a.id} value={a.id}>
              {a.name}
            </option>
          ))}
          <option value="custom">{t('acpCustomAgent')}</option>
        </select>
      </Field>
      {value.acpAgent === 'custom' ? (
        <>
          <Field id={`${p}-command`} label={t('acpCommand')} hint={hint ?? t('acpCommandHint')}>
            <input id={`${p}-command`} value={value.command} maxLength={400} spellcheck={false} onInput={(e) => set({ command: e.currentTarget.value })} />
          </Field>
          <Field id={`${p}-args`} label={t('acpArgs')} hint={t('acpArgsHint')}>
            <textarea id={`${p}-args`} rows={3} value={value.args} spellcheck={false} onInput={(e) => set({ args: e.currentTarget.value })} />
          </Field>
        </>
      ) : null}
      <Field id={`${p}-home`} label={t('acpHomeAccount')}>
        <select id={`${p}-home`} value={value.homeAccount} onChange={(e) => set({ homeAccount: e.currentTarget.value })}>
          <option value="">{t('acpHomeAccountOwn')}</option>
          {lenders.map((a) => (
            <option key={a.id} value={a.id}>
              {a.alias}
            </option>
          ))}
        </select>
      </Field>
    </>
  );
}
