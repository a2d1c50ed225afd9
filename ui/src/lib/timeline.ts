import { secondsOf } from './conversations';
import { activeStatuses } from './progress';
import type { Message, Task } from './types';

export type TimelineItem =
  | { kind: 'message'; key: string; message: Message; pending?: boolean }
  | { kind: 'task'; key: string; task: Task };

function metadataText(message: Message, key: string): string | null {
  const meta = message.metadata;
  if (!meta || typeof meta !== 'object' || Array.isArray(meta)) return null;
  const value = (meta as Record<string, unknown>)[key];
  return typeof value === 'string' && value ? value : null;
}

// The words of a request as the user wrote them: the chat prompt when set,
// else the prompt, without the hand-over text a continuation adds.
export function requestWords(task: Task): string {
  if (typeof task.chatPrompt === 'string' && task.chatPrompt.trim()) return task.chatPrompt;
  const prompt = typeof task.prompt === 'string' ? task.prompt : '';
  if (prompt.startsWith('[Continuation ')) {
    const original = 'Original request:';
    const at = prompt.indexOf(original);
    if (at >= 0) {
      const start = at + original.length;
      const end = prompt.indexOf('What the previous run reported:', start);
      return prompt.slice(start, end < 0 ? undefined : end).trim();
    }
  }
  return prompt;
}

// The user's message a task stores when its run starts, or null where the
// engine stores none (summaries, and runs that repeat an earlier request).
export function taskPrompt(task: Task): string | null {
  if (typeof task.memorySummary === 'string') return null;
  if (task.switchedForTask === true || task.continued === true || task.resumeRetry === true) return null;
  const words = requestWords(task);
  return words.trim() ? words : null;
}

// Tasks shown in the chat: everything not yet answered as a message. A
// completed run's answer is a stored message, so its card goes; one listed
// in `held` (it finished after the shown messages were read) stays until
// its answer is among them. Hidden runs stay out.
export function cardTasks(tasks: Iterable<Task>, conversationId: string, held: ReadonlySet<string> = new Set()): Task[] {
  const out: Task[] = [];
  for (const task of tasks) {
    if (task.conversationId !== conversationId || task.hidden === true) continue;
    if (task.status === 'completed' && !held.has(task.id)) continue;
    out.push(task);
  }
  return out.sort((a, b) => (a.createdAt ?? 0) - (b.createdAt ?? 0));
}

// Messages in their stored order. A task whose user message is stored
// follows that message (and any message passed into it while it ran);
// the others come by time, after the messages of their second or earlier,
// each led by its request as the user's bubble until the stored message
// replaces it. Both forms share one key, so the row stays in place.
// (Tasks come sorted by creation, as cardTasks gives them.)
export function buildTimeline(messages: readonly Message[], tasks: readonly Task[]): TimelineItem[] {
  const ids = new Set(tasks.map((task) => task.id));
  const userMessage = new Map<string, string>();
  const lastLinked = new Map<string, number>();
  const answered = new Set<string>();
  messages.forEach((message, index) => {
    const own = metadataText(message, 'taskId');
    const followed = metadataText(message, 'followUpOf');
    if (own && message.role === 'user' && !userMessage.has(own)) userMessage.set(own, message.id);
    if (own && message.role !== 'user') answered.add(own);
    if (message.role === 'user') for (const id of [own, followed]) if (id && ids.has(id)) lastLinked.set(id, index);
  });
  // Follow-ups alone place nothing: the task's own message comes first.
  for (const id of lastLinked.keys()) if (!userMessage.has(id)) lastLinked.delete(id);
  // A run whose answer is stored is shown by that message; one still at work
  // keeps its own row.
  const shown = tasks.filter((task) => !answered.has(task.id) || activeStatuses.has(task.status));
  // Each task goes after one message (-1: before all): a stored request's
  // task after it; another by time, but never above a task made before it,
  // so a request that gets stored does not reorder the ones sent after.
  const after = new Map<number, Task[]>();
  let floor = -1;
  for (const task of shown) {
    let slot = lastLinked.get(task.id);
    if (slot === undefined) {
      const created = task.createdAt ?? 0;
      const first = messages.findIndex((message) => {
        const at = secondsOf(message.timestamp);
        return at > 0 && created < Math.floor(at);
      });
      slot = Math.max(first < 0 ? messages.length - 1 : first - 1, floor);
    }
    floor = Math.max(floor, slot);
    after.set(slot, [...(after.get(slot) ?? []), task]);
  }

  const items: TimelineItem[] = [];
  const seenAnswer = new Set<string>(shown.map((task) => task.id));
  const pushTask = (task: Task) => {
    // A review's request is Velmar's own, not the user's words.
    const prompt = userMessage.has(task.id) || reviewOf(task) ? null : taskPrompt(task);
    if (prompt !== null) {
      items.push({ kind: 'message', key: `user:${task.id}`, message: { id: `prompt:${task.id}`, role: 'user', text: prompt, metadata: { taskId: task.id } } });
    }
    // The run's answer row: streaming, stopped or failed, or (held until its
    // stored answer arrives) completed. The stored answer takes the same key,
    // so the row stays where it is when the stream ends.
    items.push({ kind: 'task', key: `answer:${task.id}`, task });
  };
  for (const task of after.get(-1) ?? []) pushTask(task);
  messages.forEach((message, index) => {
    const own = metadataText(message, 'taskId');
    const key =
      own && message.role === 'user' && userMessage.get(own) === message.id
        ? `user:${own}`
        : own && message.role === 'assistant' && !seenAnswer.has(own) && seenAnswer.add(own)
          ? `answer:${own}`
          : `msg:${message.id}`;
    items.push({ kind: 'message', key, message });
    for (const task of after.get(index) ?? []) pushTask(task);
  });
  return placeReviews(items, new Map(tasks.map((task) => [task.id, task])));
}

export function reviewOf(task: Task | undefined): string | null {
  return task && typeof task.reviewOf === 'string' && task.reviewOf ? task.reviewOf : null;
}

function itemTask(item: TimelineItem, byId: ReadonlyMap<string, Task>): Task | undefined {
  if (item.kind === 'task') return item.task;
  const own = metadataText(item.message, 'taskId');
  return own ? byId.get(own) : undefined;
}

// Advisor reviews stand right under the answer they review, whatever was
// said in between.
export function placeReviews(items: TimelineItem[], byId: ReadonlyMap<string, Task>): TimelineItem[] {
  const reviews = new Map<string, TimelineItem[]>();
  const rest: TimelineItem[] = [];
  for (const item of items) {
    const of = reviewOf(itemTask(item, byId));
    if (of && items.some((other) => other.key === `answer:${of}`)) reviews.set(of, [...(reviews.get(of) ?? []), item]);
    else rest.push(item);
  }
  if (!reviews.size) return items;
  const placed: TimelineItem[] = [];
  for (const item of rest) {
    placed.push(item);
    const reviewed = item.key.startsWith('answer:') ? item.key.slice('answer:'.length) : null;
    if (reviewed) placed.push(...(reviews.get(reviewed) ?? []));
  }
  return placed;
}
