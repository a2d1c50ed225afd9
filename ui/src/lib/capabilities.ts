import { signal } from '@preact/signals';
import { CommandError, invoke } from '../bridge';

// Which backend commands have a body in this build. A command whose
// subsystem is not built answers "The command X is not available: …"; its
// screens stay hidden until it does.
export type Capability =
  | 'workspace_call'
  | 'create_run'
  | 'decide_run'
  | 'cancel_run'
  | 'save_api_key'
  | 'import_account'
  | 'check_account'
  | 'usage_report'
  | 'open_web_link'
  | 'todo_action'
  | 'login_account'
  | 'login_action'
  | 'refresh_account_metadata'
  | 'tool_requests'
  | 'answer_tool_request'
  | 'draft'
  | 'files_action'
  | 'promotion_media_action'
  | 'publish_action'
  | 'save_pasted_image'
  | 'stats_action'
  | 'support_report'
  | 'send_feedback'
  | 'vision_action';

export const capabilities = signal<Partial<Record<Capability, boolean>>>({});

const notBuilt = /^The command (\S+) is not available/;

export function isNotBuilt(error: unknown): boolean {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return notBuilt.test(message);
}

export function has(name: Capability): boolean {
  return capabilities.value[name] === true;
}

export function setCapability(name: Capability, value: boolean): void {
  if (capabilities.value[name] === value) return;
  capabilities.value = { ...capabilities.value, [name]: value };
}

// Calls a command with empty arguments: a built command refuses them before
// any work (argument or state error), an unbuilt one says it is not there.
export async function probe(name: Capability): Promise<boolean> {
  try {
    await invoke(name, {});
    return true;
  } catch (error) {
    if (error instanceof CommandError && error.message === 'Velmar’s backend is not reachable from this page') return false;
    return !isNotBuilt(error);
  }
}

const probed: Capability[] = ['create_run', 'decide_run', 'cancel_run', 'save_api_key', 'import_account', 'check_account', 'usage_report', 'open_web_link', 'todo_action', 'login_account', 'login_action', 'refresh_account_metadata', 'tool_requests', 'answer_tool_request', 'draft', 'files_action', 'save_pasted_image', 'stats_action', 'support_report', 'send_feedback', 'vision_action', 'promotion_media_action', 'publish_action'];

export async function probeCommands(): Promise<void> {
  const results = await Promise.all(probed.map(async (name) => [name, await probe(name)] as const));
  const next = { ...capabilities.value };
  for (const [name, value] of results) next[name] = value;
  capabilities.value = next;
}
