import { useState } from 'preact/hooks';
import { call, refreshWorkspace, workspaceData } from '../lib/workspace';
import { ErrorLine } from './bits';
import { messageOf } from '../lib/format';

// On unless the settings record says exactly false, as the engine reads such
// switches: a missing record or a value of another type leaves it on.
export function switchedOn(settings: Record<string, unknown>[], id: string): boolean {
  const record = settings.find((s) => s.id === id);
  return !(record && record.enabled === false);
}

// A Settings group that is one switch kept in a settings record's `enabled`.
// The record's other fields are saved back as they were.
export function SettingSwitch(props: { id: string; name: string; title: string; hint: string; label: string; testId: string }) {
  const settings = workspaceData.value.settings;
  const enabled = switchedOn(settings, props.id);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const toggle = async (on: boolean) => {
    setBusy(true);
    setError(null);
    try {
      const stored = settings.find((s) => s.id === props.id) ?? {};
      await call('save', { kind: 'settings', value: { ...stored, id: props.id, enabled: on } });
      await refreshWorkspace();
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };
  if (!workspaceData.value.loaded) return null;
  const titleId = `${props.testId}-title`;
  return (
    <section class="settings-group" aria-labelledby={titleId} data-testid={props.testId}>
      <h2 id={titleId}>{props.title}</h2>
      <p class="secondary">{props.hint}</p>
      <label class="check">
        <input type="checkbox" name={props.name} checked={enabled} disabled={busy} onChange={(e) => void toggle(e.currentTarget.checked)} /> {props.label}
      </label>
      <ErrorLine text={error} />
    </section>
  );
}
