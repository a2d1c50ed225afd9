import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render, waitFor } from '@testing-library/preact';
import { dispatch, setTransport } from '../src/bridge';
import { openNotificationTarget, useNotificationTargets } from '../src/lib/notifications';
import { drawerTask, selectedChat, view } from '../src/lib/nav';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';

afterEach(() => {
  cleanup();
  setTransport(null);
  workspaceData.value = emptyWorkspace;
  view.value = 'chats';
  selectedChat.value = null;
  drawerTask.value = null;
});

function Host() {
  useNotificationTargets();
  return null;
}

describe('notification click targets', () => {
  it('opens the chat of a task, with its details, or the screen named', () => {
    workspaceData.value = { ...emptyWorkspace, tasks: { 't-1': { id: 't-1', conversationId: 'c-9' } as never } };
    view.value = 'accounts';
    openNotificationTarget({ taskId: 't-1' });
    expect([view.value, selectedChat.value, drawerTask.value]).toEqual(['chats', 'c-9', 't-1']);
    openNotificationTarget({ screen: 'library' });
    expect(view.value).toBe('automation');
    openNotificationTarget(null);
    expect(view.value).toBe('automation');
  });

  it('asks once the window hears of the click, and opens what it gets', async () => {
    const asked: string[] = [];
    let target: unknown = { conversationId: 'c-1' };
    setTransport({
      post: async (message) => {
        if (message.name.startsWith('event:')) return 1;
        asked.push(message.name);
        const answer = target;
        target = null;
        return answer;
      },
    });
    render(<Host />);
    await new Promise((r) => setTimeout(r, 0));
    dispatch('halyx:notification-opened', null);
    await waitFor(() => expect(selectedChat.value).toBe('c-1'));
    expect(asked).toContain('notification_target');
    window.dispatchEvent(new Event('focus'));
    await waitFor(() => expect(asked.filter((n) => n === 'notification_target').length).toBe(2));
    expect(selectedChat.value).toBe('c-1');
  });
});
