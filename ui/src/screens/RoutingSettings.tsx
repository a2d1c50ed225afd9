import { useState } from 'preact/hooks';
import { rot, type RoutingTextKey } from '../locales/routing';
import { ErrorLine } from '../components/bits';
import { useBusyRun } from '../lib/busy';
import { call, refreshWorkspace, workspaceData } from '../lib/workspace';
import { workspace } from '../status';
import { modelsOf } from '../lib/models';

// Which account and model serve each role under automatic routing, kept in
// the settings record "routing" as "<account id>:<model>" per role.
const roles = ['planning', 'review', 'implementation', 'fallback'] as const;
type Role = (typeof roles)[number];
const roleKeys: Record<Role, RoutingTextKey> = { planning: 'rolePlanning', review: 'roleReview', implementation: 'roleImplementation', fallback: 'roleFallback' };
const modes = [
  { value: 'balanced', label: 'modeBalanced', hint: 'modeBalancedHint' },
  { value: 'economy', label: 'modeEconomy', hint: 'modeEconomyHint' },
  { value: 'quality', label: 'modeQuality', hint: 'modeQualityHint' },
] as const;

interface Choice {
  accountId: string;
  model: string;
}

function storedRouting(): { record: Record<string, unknown>; mode: string; choices: Record<Role, Choice> } {
  const record = workspaceData.value.settings.find((s) => s.id === 'routing') ?? {};
  const mode = typeof record.mode === 'string' && modes.some((m) => m.value === record.mode) ? record.mode : 'balanced';
  const stored = record.roles && typeof record.roles === 'object' ? (record.roles as Record<string, unknown>) : {};
  const choices = Object.fromEntries(
    roles.map((role) => {
      const text = typeof stored[role] === 'string' ? (stored[role] as string) : '';
      const colon = text.indexOf(':');
      return [role, colon > 0 ? { accountId: text.slice(0, colon), model: text.slice(colon + 1) } : { accountId: '', model: '' }];
    }),
  ) as Record<Role, Choice>;
  return { record, mode, choices };
}

// The engine's rule that keeps one vendor's models off another's program.
export function modelFitsMethod(method: string, model: string): boolean {
  const m = model.trim().toLowerCase();
  const claude = m.startsWith('claude-') || ['opus', 'sonnet', 'haiku', 'fable'].includes(m);
  const openai = m.startsWith('gpt-') || ['o1', 'o3', 'o4-mini'].includes(m);
  const gemini = m.startsWith('gemini-');
  if (method === 'claude-code') return !openai && !gemini;
  if (method === 'codex') return !claude && !gemini;
  if (method === 'gemini-cli') return !claude && !openai;
  return true;
}

export function modelError(method: string, model: string): RoutingTextKey | null {
  if (model.trim().startsWith('-') || /[\u0000-\u001f\u007f]/.test(model)) return 'unsafeModel';
  return modelFitsMethod(method, model) ? null : 'otherProvider';
}

export function RoutingSettings() {
  const stored = storedRouting();
  const [mode, setMode] = useState(stored.mode);
  const [choices, setChoices] = useState(stored.choices);
  const [saved, setSaved] = useState(false);
  const { busy, error, run } = useBusyRun();
  if (workspace.value.kind !== 'ready') return null;
  const accounts = workspaceData.value.accounts;
  const errors = Object.fromEntries(
    roles.map((role) => {
      const choice = choices[role];
      const account = accounts.find((a) => a.id === choice.accountId);
      return [role, choice.accountId ? modelError(account?.method ?? '', choice.model) : null];
    }),
  ) as Record<Role, RoutingTextKey | null>;
  const set = (role: Role, patch: Partial<Choice>) => {
    setSaved(false);
    setChoices({ ...choices, [role]: { ...choices[role], ...patch } });
  };
  const save = () =>
    run(async () => {
      if (roles.some((role) => errors[role])) return;
      const kept = stored.record.roles && typeof stored.record.roles === 'object' ? (stored.record.roles as Record<string, unknown>) : {};
      const next: Record<string, unknown> = { ...kept };
      for (const role of roles) {
        if (choices[role].accountId) next[role] = `${choices[role].accountId}:${choices[role].model.trim()}`;
        else delete next[role];
      }
      await call('save', { kind: 'settings', value: { ...stored.record, id: 'routing', mode, roles: next } });
      await refreshWorkspace();
      setSaved(true);
    });
  return (
    <section class="settings-group routing-settings" aria-labelledby="routing-title" aria-busy={busy} data-testid="routing-settings">
      <h3 id="routing-title">{rot('title')}</h3>
      <p class="hint">{rot('hint')}</p>
      <fieldset class="field">
        <legend>{rot('mode')}</legend>
        <div class="choice-list">
          {modes.map((m) => (
            <label key={m.value} class={`choice ${mode === m.value ? 'checked' : ''}`}>
              <input type="radio" name="routing-mode" value={m.value} checked={mode === m.value} onChange={() => {
                  setMode(m.value);
                  setSaved(false);
                }} />
              <span>
                {rot(m.label)}
                <small class="hint"> — {rot(m.hint)}</small>
              </span>
            </label>
          ))}
        </div>
      </fieldset>
      {roles.map((role) => {
        const choice = choices[role];
        const account = accounts.find((a) => a.id === choice.accountId);
        const list = `routing-models-${role}`;
        return (
          <fieldset class="field routing-role" key={role} data-role={role}>
            <legend>{rot(roleKeys[role])}</legend>
            <div class="field-row">
              <label>
                <span>{rot('account')}</span>
                <select name={`routing-account-${role}`} value={choice.accountId} onChange={(e) => set(role, { accountId: e.currentTarget.value })}>
                  <option value="">{rot('accountNone')}</option>
                  {accounts.map((a) => (
                    <option key={a.id} value={a.id}>
                      {a.alias || a.id}
                    </option>
                  ))}
                  {choice.accountId && !account ? <option value={choice.accountId}>{choice.accountId}</option> : null}
                </select>
              </label>
              {choice.accountId ? (
                <label>
                  <span>{rot('model')}</span>
                  {/* A list of what the account reports, and any other name typed in. */}
                  <input
                    name={`routing-model-${role}`}
                    list={list}
                    value={choice.model}
                    placeholder={rot('modelHint')}
                    aria-invalid={errors[role] ? 'true' : undefined}
                    aria-describedby={errors[role] ? `${list}-error` : undefined}
                    onInput={(e) => set(role, { model: e.currentTarget.value })}
                  />
                  <datalist id={list}>
                    {modelsOf(account).map((m) => (
                      <option key={m} value={m} />
                    ))}
                  </datalist>
                </label>
              ) : null}
            </div>
            {errors[role] ? (
              <p class="error-line field-error" id={`${list}-error`} role="alert">
                {rot(errors[role]!)}
              </p>
            ) : null}
          </fieldset>
        );
      })}
      <ErrorLine text={error} />
      <div class="form-actions">
        <button type="button" class="button primary small" disabled={busy || roles.some((r) => errors[r])} data-action="save-routing" onClick={() => void save()}>
          {rot('save')}
        </button>
        {saved ? <span role="status">{rot('saved')}</span> : null}
      </div>
    </section>
  );
}
