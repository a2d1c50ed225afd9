import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render, waitFor } from '@testing-library/preact';
import { dispatch, setTransport } from '../src/bridge';
import { openNotificationTarget, useNotificationTargets } from '../src/lib/notifications';
import { drawerTask, go, openChat, selectedChat, startNewChat, view } from '../src/lib/nav';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';
import { confirmLeave, dirtyForm, pendingLeave, setDirty, stayOnForm } from '../src/lib/leave';

afterEach(() => {
  cleanup();
  setTransport(null);
  workspaceData.value = emptyWorkspace;
  view.value = 'chats';
  selectedChat.value = null;
  drawerTask.value = null;
  dirtyForm.value = null;
  pendingLeave.value = null;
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

  it('asks only when a notice is clicked: the window coming forward opens nothing', async () => {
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
    window.dispatchEvent(new Event('focus'));
    await new Promise((r) => setTimeout(r, 0));
    expect(asked).toEqual([]);
    expect(selectedChat.value).toBeNull();
    dispatch('halyx:notification-opened', null);
    await waitFor(() => expect(selectedChat.value).toBe('c-1'));
    expect(asked).toEqual(['notification_target']);
  });

  it('a clicked notice asks before leaving a half-filled form, and Stay keeps everything', () => {
    workspaceData.value = { ...emptyWorkspace, tasks: { 't-1': { id: 't-1', conversationId: 'c-9' } as never } };
    view.value = 'settings';
    setDirty('tool-server', true);
    openNotificationTarget({ taskId: 't-1' });
    expect([view.value, selectedChat.value, drawerTask.value]).toEqual(['settings', null, null]);
    expect(pendingLeave.value).not.toBeNull();
    stayOnForm();
    expect([view.value, selectedChat.value, dirtyForm.value]).toEqual(['settings', null, 'tool-server']);
    openNotificationTarget({ taskId: 't-1' });
    confirmLeave();
    expect([view.value, selectedChat.value, drawerTask.value]).toEqual(['chats', 'c-9', 't-1']);
  });

  it.each([
    ['a screen', () => go('agents')],
    ['a chat', () => openChat('c-2')],
    ['a new chat', () => startNewChat()],
  ])('leaving a half-filled form for %s asks first', (_, leave) => {
    view.value = 'settings';
    setDirty('tool-server', true);
    leave();
    expect([view.value, selectedChat.value]).toEqual(['settings', null]);
    confirmLeave();
    expect(view.value).not.toBe('settings');
  });
});
