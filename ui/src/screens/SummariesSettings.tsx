import { useState } from 'preact/hooks';
import { call, refreshWorkspace, workspaceData } from '../lib/workspace';
import { ErrorLine } from '../components/bits';
import { messageOf } from '../lib/format';
import { xt } from '../locales/workspaceExtras';

export const summariesSettingId = 'conversation-summaries';

// On unless the setting says false, as the follow-up after each run reads it.
export function summariesEnabled(settings: Record<string, unknown>[]): boolean {
  const record = settings.find((s) => s.id === summariesSettingId);
  return !(record && record.enabled === false);
}

// Settings → Conversation summaries: the switch of the automatic summaries
// of long chats.
export function SummariesSettings() {
  const enabled = summariesEnabled(workspaceData.value.settings);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const toggle = async (on: boolean) => {
    setBusy(true);
    setError(null);
    try {
      await call('save', { kind: 'settings', value: { id: summariesSettingId, enabled: on } });
      await refreshWorkspace();
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };
  if (!workspaceData.value.loaded) return null;
  return (
    <section class="settings-group" aria-labelledby="summaries-title" data-testid="summaries-settings">
      <h2 id="summaries-title">{xt('summariesTitle')}</h2>
      <p class="secondary">{xt('summariesHint')}</p>
      <label class="check">
        <input type="checkbox" name="conversationSummaries" checked={enabled} disabled={busy} onChange={(e) => void toggle(e.currentTarget.checked)} /> {xt('summariesSwitch')}
      </label>
      <ErrorLine text={error} />
    </section>
  );
}
