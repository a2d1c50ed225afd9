import { useEffect } from 'preact/hooks';
import { invoke, listen } from '../bridge';
import { drawerTask, go, selectedChat } from './nav';
import { workspaceData } from './workspace';

interface Target {
  conversationId?: string;
  taskId?: string;
  screen?: string;
}

// Opens where a clicked desktop notification leads: its chat, its task's
// chat with the run's details, or its screen.
export function openNotificationTarget(target: Target | null): void {
  if (!target || typeof target !== 'object') return;
  const task = typeof target.taskId === 'string' ? workspaceData.value.tasks[target.taskId] : undefined;
  const conversation = typeof target.conversationId === 'string' ? target.conversationId : (task?.conversationId as string | undefined);
  if (conversation) {
    go('chats');
    selectedChat.value = conversation;
    if (task) drawerTask.value = task.id;
    return;
  }
  if (target.screen === 'library' || target.screen === 'automation') go('automation');
}

async function ask(): Promise<void> {
  try {
    openNotificationTarget(await invoke<Target | null>('notification_target'));
  } catch {
    // Not built, or no window bridge: nothing to open.
  }
}

// The window asks once when a notification was clicked and whenever it
// comes forward (the click may have raised it before the event arrived).
export function useNotificationTargets(): void {
  useEffect(() => {
    let unlisten: (() => Promise<void>) | null = null;
    let gone = false;
    // Without an event bridge the focus check alone still opens targets.
    listen('halyx:notification-opened', () => void ask()).then(
      (stop) => {
        if (gone) void stop().catch(() => undefined);
        else unlisten = stop;
      },
      () => undefined,
    );
    const onFocus = () => void ask();
    window.addEventListener('focus', onFocus);
    return () => {
      gone = true;
      window.removeEventListener('focus', onFocus);
      if (unlisten) void unlisten().catch(() => undefined);
    };
  }, []);
}
