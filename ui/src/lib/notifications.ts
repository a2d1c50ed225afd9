import { useEffect } from 'preact/hooks';
import { invoke, listen } from '../bridge';
import { go, openChat } from './nav';
import { workspaceData } from './workspace';

interface Target {
  conversationId?: string;
  taskId?: string;
  screen?: string;
}

// Opens where a clicked desktop notification leads: its chat, its task's
// chat with the run's details, or its screen; a form with unsaved changes
// asks first.
export function openNotificationTarget(target: Target | null): void {
  if (!target || typeof target !== 'object') return;
  const task = typeof target.taskId === 'string' ? workspaceData.value.tasks[target.taskId] : undefined;
  const conversation = typeof target.conversationId === 'string' ? target.conversationId : (task?.conversationId as string | undefined);
  if (conversation) {
    openChat(conversation, task?.id);
    return;
  }
  if (target.screen === 'library' || target.screen === 'automation') go('automation');
  if (target.screen === 'promo') go('publishing');
}

async function ask(): Promise<void> {
  try {
    openNotificationTarget(await invoke<Target | null>('notification_target'));
  } catch {
    // Not built, or no window bridge: nothing to open.
  }
}

// The window asks only when a notification was clicked: the backend stores
// a target at the click, and the window coming forward for any other reason
// changes nothing.
export function useNotificationTargets(): void {
  useEffect(() => {
    let unlisten: (() => Promise<void>) | null = null;
    let gone = false;
    listen('halyx:notification-opened', () => void ask()).then(
      (stop) => {
        if (gone) void stop().catch(() => undefined);
        else unlisten = stop;
      },
      () => undefined,
    );
    return () => {
      gone = true;
      if (unlisten) void unlisten().catch(() => undefined);
    };
  }, []);
}
