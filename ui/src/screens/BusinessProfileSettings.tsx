import { useState } from 'preact/hooks';
import { bt, type BusinessTextKey } from '../locales/business';
import { ErrorLine } from '../components/bits';
import { useBusyRun } from '../lib/busy';
import { call, refreshWorkspace, workspaceData } from '../lib/workspace';
import { workspace } from '../status';

// The business profile every agent run is told about (the settings record
// "business-profile"): texts only, each used up to 1200 characters.
// In the order the runs are told them; the longer ones get a text area.
export const businessFields: BusinessTextKey[] = [
  'name', 'about', 'offer', 'audience', 'tone', 'voiceWords', 'voiceAvoid', 'voiceSamples', 'rules', 'never', 'faq', 'address',
  'hours', 'companyId', 'vatId', 'web', 'facebook', 'instagram', 'tiktok', 'x', 'linkedin', 'google', 'brand',
];
const long = new Set<BusinessTextKey>(['about', 'offer', 'audience', 'tone', 'voiceWords', 'voiceAvoid', 'voiceSamples', 'rules', 'never', 'faq', 'address', 'hours', 'brand']);

function storedProfile(): Record<string, unknown> {
  return workspaceData.value.settings.find((s) => s.id === 'business-profile') ?? {};
}

export function BusinessProfileSettings() {
  const stored = storedProfile();
  const [form, setForm] = useState<Record<string, string>>(() =>
    Object.fromEntries([...businessFields, 'formality'].map((key) => [key, typeof stored[key] === 'string' ? (stored[key] as string) : ''])),
  );
  const [saved, setSaved] = useState(false);
  const { busy, error, run } = useBusyRun();
  if (workspace.value.kind !== 'ready') return null;
  const set = (key: string, value: string) => {
    setSaved(false);
    setForm({ ...form, [key]: value });
  };
  const save = () =>
    run(async () => {
      // Fields left empty go; anything else the record holds stays.
      const value: Record<string, unknown> = { ...storedProfile(), id: 'business-profile' };
      for (const [key, text] of Object.entries(form)) {
        if (text.trim()) value[key] = text;
        else delete value[key];
      }
      await call('save', { kind: 'settings', value });
      await refreshWorkspace();
      setSaved(true);
    });
  return (
    <section class="settings-group business-profile" aria-labelledby="business-title" aria-busy={busy} data-testid="business-profile">
      <h3 id="business-title">{bt('title')}</h3>
      <p class="hint">{bt('hint')}</p>
      {businessFields.map((key) => (
        <div class="field" key={key}>
          <label for={`business-${key}`}>{bt(key)}</label>
          {long.has(key) ? (
            <textarea id={`business-${key}`} name={key} rows={2} value={form[key]} onInput={(e) => set(key, e.currentTarget.value)} />
          ) : (
            <input id={`business-${key}`} name={key} value={form[key]} onInput={(e) => set(key, e.currentTarget.value)} />
          )}
        </div>
      ))}
      <div class="field">
        <label for="business-formality">{bt('formality')}</label>
        <select id="business-formality" name="formality" value={form.formality} onChange={(e) => set('formality', e.currentTarget.value)}>
          <option value="">{bt('formalityNone')}</option>
          <option value="formal">{bt('formalityFormal')}</option>
          <option value="informal">{bt('formalityInformal')}</option>
        </select>
      </div>
      <ErrorLine text={error} />
      <div class="form-actions">
        <button type="button" class="button primary small" disabled={busy} data-action="save-business" onClick={() => void save()}>
          {bt('save')}
        </button>
        {saved ? <span role="status">{bt('saved')}</span> : null}
      </div>
    </section>
  );
}
