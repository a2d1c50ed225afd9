import { ShieldAlert } from 'lucide-preact';
import { gt, type GuardTextKey } from '../locales/approvalGuard';
import type { LiveRun } from '../lib/progress';
import type { ActivityEntry, Task } from '../lib/types';
import '../styles/approval-guard.css';

const reasonKeys: Record<string, GuardTextKey> = {
  unsigned: 'reasonUnsigned',
  'other-request': 'reasonOtherRequest',
  'never-asked': 'reasonNeverAsked',
  'after-answer': 'reasonAfterAnswer',
  rewritten: 'reasonRewritten',
  'changed-request': 'reasonChangedRequest',
};

// The answers Velmar refused because they did not come from the user: the
// stored ones and those that streamed in since, each once.
export function forgeriesOf(task: Task, live?: LiveRun): ActivityEntry[] {
  const stored = Array.isArray(task.activity) ? task.activity : [];
  const seen = new Set<string>();
  const out: ActivityEntry[] = [];
  for (const entry of [...stored, ...(live?.activity ?? [])]) {
    if (!entry || entry.kind !== 'attack') continue;
    const key = `${entry.request ?? ''}\n${entry.reason ?? ''}\n${entry.request || entry.reason ? '' : entry.text}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(entry);
  }
  return out;
}

// One refused answer in the user's words; an unknown reason shows the
// backend's line as it stands.
export function forgeryText(entry: ActivityEntry): string {
  const key = entry.reason ? reasonKeys[entry.reason] : undefined;
  if (!key) return entry.text;
  return gt(key, { tool: entry.tool || gt('unnamedTool') });
}

// The warning a run card carries once someone tried to answer for the user.
export function RunForgeries({ forgeries }: { forgeries: ActivityEntry[] }) {
  if (!forgeries.length) return null;
  return (
    <section class="run-attack" role="alert" data-testid="run-attack">
      <header class="run-attack-head">
        <ShieldAlert size={16} aria-hidden="true" class="tone-text-failed" />
        <strong>{gt('attackTitle')}</strong>
      </header>
      <p class="run-attack-lead">{gt('attackLead')}</p>
      <ul class="run-attack-list">
        {forgeries.map((entry, i) => (
          <li key={i} data-reason={entry.reason ?? ''}>
            {forgeryText(entry)}
          </li>
        ))}
      </ul>
    </section>
  );
}
