import { secondsOf } from './conversations';
import type { Message, Task } from './types';

export type TimelineItem = { kind: 'message'; key: string; message: Message } | { kind: 'task'; key: string; task: Task };

// Tasks shown as cards in the chat: everything not yet answered as a
// message. A completed run's answer is a stored message, so its card goes;
// hidden runs stay out.
export function cardTasks(tasks: Iterable<Task>, conversationId: string): Task[] {
  const out: Task[] = [];
  for (const task of tasks) {
    if (task.conversationId !== conversationId || task.hidden === true) continue;
    if (task.status === 'completed') continue;
    out.push(task);
  }
  return out.sort((a, b) => (a.createdAt ?? 0) - (b.createdAt ?? 0));
}

// Messages in their stored order, each task card after the messages of its
// second or earlier (the user's request is stored as the task is made).
export function buildTimeline(messages: readonly Message[], tasks: readonly Task[]): TimelineItem[] {
  const items: TimelineItem[] = [];
  let next = 0;
  for (const message of messages) {
    const at = secondsOf(message.timestamp);
    while (next < tasks.length && at > 0 && (tasks[next].createdAt ?? 0) < Math.floor(at)) {
      items.push({ kind: 'task', key: `task:${tasks[next].id}`, task: tasks[next] });
      next++;
    }
    items.push({ kind: 'message', key: `msg:${message.id}`, message });
  }
  for (; next < tasks.length; next++) items.push({ kind: 'task', key: `task:${tasks[next].id}`, task: tasks[next] });
  return items;
}
