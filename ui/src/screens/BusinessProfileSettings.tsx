import { useState } from 'preact/hooks';
import { DraftProgress, draftStoppedMessage, useStoppableCommand } from '../components/JobProgress';
import { has } from '../lib/capabilities';
import { language } from '../locales';
import { bt, type BusinessTextKey } from '../locales/business';
import { ErrorLine } from '../components/bits';
import { DraftAccountSelect, draftAccounts, withDraftAccount } from '../components/DraftAccount';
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

interface VoiceDraft {
  tone: string;
  voiceWords: string;
  voiceAvoid: string;
  formality: string;
}
const voiceFields = ['tone', 'voiceWords', 'voiceAvoid', 'formality'] as const;

// What a voice draft puts into the form: a field the model left empty keeps
// what the user had written there.
export function withVoiceDraft(form: Record<string, string>, draft: Partial<VoiceDraft>): Record<string, string> {
  const next = { ...form };
  for (const key of voiceFields) {
    const value = draft[key];
    if (typeof value === 'string' && value.trim()) next[key] = value;
  }
  return next;
}

// "Describe the voice": a connected Claude Code or Codex account reads the
// samples in the form and drafts the voice fields, which the user checks and
// saves with the rest of the profile.
function DescribeVoice({ samples, onDraft, onUndo }: { samples: string; onDraft: (draft: Partial<VoiceDraft>) => void; onUndo: (() => void) | null }) {
  const { error, run } = useBusyRun();
  const usable = draftAccounts();
  // Empty: the engine takes the first usable account.
  const [accountId, setAccountId] = useState('');
  const job = useStoppableCommand('draft', draftStoppedMessage);
  const busy = job.running;
  if (!has('draft') || !usable.length) return null;
  const draft = () =>
    run(async () => {
      const drafted = await job.start<Partial<VoiceDraft>>(withDraftAccount({ kind: 'voice', input: samples, language: language.value }, accountId));
      if (drafted) onDraft(drafted);
    });
  return (
    <div class="describe-voice" data-section="describe-voice">
      <p class="hint" id="describe-voice-hint">
        {bt('voiceDraftHint')}
      </p>
      <DraftAccountSelect id="describe-voice-account" label={bt('voiceDraftAccount')} accounts={usable} value={accountId} onChange={setAccountId} />
      <div class="form-actions">
        <button type="button" class="button small" disabled={busy || !samples.trim()} aria-describedby="describe-voice-hint" data-action="describe-voice" onClick={() => void draft()}>
          {busy ? bt('voiceDrafting') : bt('voiceDraft')}
        </button>
        {onUndo && !busy ? (
          <>
            <span role="status">{bt('voiceDrafted')}</span>
            <button type="button" class="button small" data-action="undo-voice" onClick={onUndo}>
              {bt('voiceDraftUndo')}
            </button>
          </>
        ) : null}
      </div>
      <DraftProgress job={job} />
      <ErrorLine text={error} />
    </div>
  );
}

export function BusinessProfileSettings() {
  const stored = storedProfile();
  const [form, setForm] = useState<Record<string, string>>(() =>
    Object.fromEntries([...businessFields, 'formality'].map((key) => [key, typeof stored[key] === 'string' ? (stored[key] as string) : ''])),
  );
  const [saved, setSaved] = useState(false);
  // The form as it was before the last voice draft, to put back.
  const [beforeDraft, setBeforeDraft] = useState<Record<string, string> | null>(null);
  const { busy, error, run } = useBusyRun();
  if (workspace.value.kind !== 'ready') return null;
  const set = (key: string, value: string) => {
    setSaved(false);
    setForm({ ...form, [key]: value });
  };
  const applyVoice = (draft: Partial<VoiceDraft>) => {
    setSaved(false);
    setBeforeDraft(form);
    setForm(withVoiceDraft(form, draft));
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
      setBeforeDraft(null);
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
          {key === 'voiceSamples' ? (
            <DescribeVoice
              samples={form.voiceSamples}
              onDraft={applyVoice}
              onUndo={
                beforeDraft
                  ? () => {
                      setForm({ ...form, ...Object.fromEntries(voiceFields.map((k) => [k, beforeDraft[k]])) });
                      setBeforeDraft(null);
                    }
                  : null
              }
            />
          ) : null}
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
