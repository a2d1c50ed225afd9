import { computed, signal } from '@preact/signals';
import { capabilities } from './capabilities';
import { requestLeave } from './leave';

export type View = 'dashboard' | 'chats' | 'agents' | 'projects' | 'automation' | 'organiser' | 'vision' | 'files' | 'media' | 'publishing' | 'stats' | 'accounts' | 'help' | 'settings';

export const view = signal<View>('chats');
// The chat shown: a conversation id, or 'new' for a chat not yet created.
export const selectedChat = signal<string | null>(null);
export const newChatAgent = signal<string>('');
export const newChatProject = signal<string>('');
// Asks the Accounts screen to open its add dialog (the first-run step).
export const addAccountOpen = signal(false);
export const selectedAgent = signal<string | null>(null);
export const selectedProject = signal<string | null>(null);
export const selectedAccount = signal<string | null>(null);
export const listOpen = signal(true);
export const drawerTask = signal<string | null>(null);
export const searchFocus = signal(0);

// The screens this build can serve: those whose commands answer.
export const availableViews = computed<View[]>(() => {
  const c = capabilities.value;
  const views: View[] = [];
  if (c.workspace_call) views.push('dashboard', 'chats', 'agents', 'projects', 'automation');
  if (c.workspace_call && c.todo_action) views.push('organiser');
  if (c.workspace_call && c.vision_action) views.push('vision');
  if (c.workspace_call && c.files_action) views.push('files');
  if (c.workspace_call && c.promotion_media_action) views.push('media');
  if (c.workspace_call && c.publish_action) views.push('publishing');
  if (c.workspace_call && c.stats_action) views.push('stats');
  if (c.workspace_call) views.push('accounts');
  // Help needs no command, but stays with the workspace's screens: without
  // them the window opens on Settings.
  if (c.workspace_call) views.push('help');
  views.push('settings');
  return views;
});

// The screen asked for, or where its commands are not there, the first
// that is.
export function wantedView(): View {
  const views = availableViews.value;
  return views.includes(view.value) ? view.value : views[0];
}

// Every change of screen goes through the leave guard, so a half-filled
// form is never dropped on the way; `then` picks what the screen shows once
// the user has agreed to leave.
export function go(next: View, then?: () => void): void {
  requestLeave(() => {
    view.value = next;
    listOpen.value = true;
    then?.();
  });
}

export function openChat(id: string, taskId?: string): void {
  go('chats', () => {
    selectedChat.value = id;
    if (taskId) drawerTask.value = taskId;
  });
}

export function startNewChat(agentId = '', projectId = ''): void {
  requestLeave(() => {
    view.value = 'chats';
    newChatAgent.value = agentId;
    newChatProject.value = projectId;
    // A new chat while one is open starts afresh.
    selectedChat.value = null;
    selectedChat.value = 'new';
  });
}
