import { workspaceData } from '../lib/workspace';
import type { Account } from '../lib/types';

// The accounts the engine's drafts can use: a connected Claude Code or Codex
// program.
export function draftAccounts(): Account[] {
  return workspaceData.value.accounts.filter((a) => a.status === 'connected' && (a.method === 'codex' || a.method === 'claude-code'));
}

// The draft's arguments with the chosen account; none chosen lets the engine
// take the first usable one.
export function withDraftAccount(args: Record<string, unknown>, accountId: string): Record<string, unknown> {
  return accountId ? { ...args, accountId } : args;
}

// A choice of account, shown only when there is more than one to choose.
export function DraftAccountSelect(props: { id: string; label: string; accounts: Account[]; value: string; onChange: (id: string) => void }) {
  if (props.accounts.length < 2) return null;
  return (
    <div class="field">
      <label for={props.id}>{props.label}</label>
      <select id={props.id} value={props.value || props.accounts[0].id} onChange={(e) => props.onChange(e.currentTarget.value)}>
        {props.accounts.map((a) => (
          <option key={a.id} value={a.id}>
            {a.alias}
          </option>
        ))}
      </select>
    </div>
  );
}
