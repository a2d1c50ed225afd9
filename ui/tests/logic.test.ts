import { describe, expect, it } from 'vitest';
import { emptyWorkspace, mergeSnapshot, snapshotRequest } from '../src/lib/workspace';
import { activityLimit, emptyProgress, effectiveStatus, formatElapsed, reduceProgress, tokenTotal } from '../src/lib/progress';
import { composerKeyAction, globalKeyAction } from '../src/lib/keys';
import { workspaceLine } from '../src/screens/Settings';
import { causeOf } from '../src/screens/Startup';
import { pinnedFirst, secondsOf, titleOf } from '../src/lib/conversations';
import { buildTimeline, cardTasks, requestWords } from '../src/lib/timeline';
import { visibleRange } from '../src/components/VirtualList';
import { accountIdFor, newId } from '../src/lib/ids';
import { en } from '../src/locales/en';
import { preferencesFrom } from '../src/lib/prefs';
import { t } from '../src/locales';
import type { Task } from '../src/lib/types';

const task = (id: string, extra: Partial<Task> = {}): Task => ({ id, status: 'queued', ...extra });

describe('workspace snapshot deltas', () => {
  const full = {
    agents: [{ id: 'a1', name: 'Ada' }],
    projects: [],
    accounts: [{ id: 'k1', alias: 'Key' }],
    settings: [{ id: 'agent-order', ids: ['a1'] }],
    tasks: [task('t1'), task('t2')],
    taskIds: ['t1', 't2'],
    taskEpoch: 'e1',
    taskGeneration: 3,
    tasksDelta: false,
    restDigest: '00ff',
  };

  it('takes a full answer, then asks with what it has', () => {
    const data = mergeSnapshot(emptyWorkspace, full);
    expect(data.agents.map((a) => a.id)).toEqual(['a1']);
    expect(Object.keys(data.tasks)).toEqual(['t1', 't2']);
    expect(snapshotRequest(emptyWorkspace)).toEqual({});
    expect(snapshotRequest(data)).toEqual({ taskEpoch: 'e1', taskGeneration: 3, restDigest: '00ff' });
  });

  it('keeps the lists on restSame, folds changed tasks and drops removed ones', () => {
    const data = mergeSnapshot(emptyWorkspace, full);
    const next = mergeSnapshot(data, { restSame: true, restDigest: '00ff', tasks: [task('t2', { status: 'running' }), task('t3')], taskIds: ['t2', 't3'], tasksDelta: true, taskEpoch: 'e1', taskGeneration: 4 });
    expect(next.agents).toBe(data.agents);
    expect(Object.keys(next.tasks).sort()).toEqual(['t2', 't3']);
    expect(next.tasks.t2.status).toBe('running');
    expect(next.taskGeneration).toBe(4);
  });

  it('keeps the id list on taskIdsSame and replaces everything after a restart', () => {
    const data = mergeSnapshot(emptyWorkspace, full);
    const same = mergeSnapshot(data, { restSame: true, tasks: [], tasksDelta: true, taskIdsSame: true, taskEpoch: 'e1', taskGeneration: 3 });
    expect(Object.keys(same.tasks)).toEqual(['t1', 't2']);
    const restarted = mergeSnapshot(data, { ...full, tasks: [task('t9')], taskIds: ['t9'], taskEpoch: 'e2', taskGeneration: 0 });
    expect(Object.keys(restarted.tasks)).toEqual(['t9']);
    expect(restarted.taskEpoch).toBe('e2');
  });

  it('keeps the very same copy when the answer changes nothing, and a new one for any change', () => {
    const data = mergeSnapshot(emptyWorkspace, full);
    const unchanged = { restSame: true, restDigest: '00ff', tasks: [], tasksDelta: true, taskIdsSame: true, taskEpoch: 'e1', taskGeneration: 3 };
    expect(mergeSnapshot(data, unchanged)).toBe(data);
    for (const change of [{ ...full, restSame: false, restDigest: '0100' }, { taskGeneration: 4 }, { taskEpoch: 'e2' }, { tasks: [task('t1', { status: 'running' })] }]) {
      const next = mergeSnapshot(data, { ...unchanged, ...change });
      expect(next).not.toBe(data);
    }
    expect(mergeSnapshot(emptyWorkspace, unchanged)).not.toBe(emptyWorkspace);
  });
});

describe('progress events', () => {
  it('streams text, activity and plan per task, and marks records stale on a final status', () => {
    let s = reduceProgress(emptyProgress, { id: 't1', delta: 'Hel' });
    s = reduceProgress(s, { id: 't1', delta: 'lo' });
    s = reduceProgress(s, { id: 't1', activity: [{ at: 1, kind: 'terminal', text: 'ls' }, { bad: true }] });
    s = reduceProgress(s, { id: 't1', plan: [{ text: 'Read', status: 'completed' }, { text: 'Write' }] });
    expect(s.runs.t1.text).toBe('Hello');
    expect(s.runs.t1.activity).toEqual([{ at: 1, kind: 'terminal', text: 'ls' }]);
    expect(s.runs.t1.plan).toEqual([{ text: 'Read', status: 'completed' }, { text: 'Write', status: 'pending' }]);
    expect(s.stale).toBe(0);
    s = reduceProgress(s, { id: 't1', status: 'completed' });
    expect(s.runs.t1.status).toBe('completed');
    expect(s.stale).toBe(1);
    expect(effectiveStatus(task('t1', { status: 'running' }), s.runs.t1)).toBe('completed');
  });

  it('keeps the counts a running task reports, without reading the records again', () => {
    const s = reduceProgress(emptyProgress, { id: 't1', usage: { inputTokens: 10, outputTokens: 5 } });
    expect(s.runs.t1.usage).toEqual({ inputTokens: 10, outputTokens: 5 });
    expect(s.stale).toBe(0);
    expect(reduceProgress(s, { id: 't1', usage: 'many' }).runs.t1.usage).toEqual({ inputTokens: 10, outputTokens: 5 });
  });

  it('reads the records again when a run asks for a tool or its card is answered', () => {
    let s = reduceProgress(emptyProgress, { id: 't1', toolRequest: 'r1' });
    expect(s.runs.t1.toolRequest).toBe('r1');
    expect(s.stale).toBe(1);
    s = reduceProgress(s, { id: 't1', toolRequest: null });
    expect(s.runs.t1.toolRequest).toBeNull();
    expect(s.stale).toBe(2);
  });

  it('keeps the newest activity lines up to the limit', () => {
    let s = emptyProgress;
    for (let i = 0; i < activityLimit + 5; i++) s = reduceProgress(s, { id: 't', activity: [{ at: i, kind: 'tool', text: `line ${i}` }] });
    expect(s.runs.t.activity).toHaveLength(activityLimit);
    expect(s.runs.t.activity.at(-1)!.text).toBe(`line ${activityLimit + 4}`);
  });

  it('takes the queue error without a task id, and ignores what it cannot read', () => {
    const s = reduceProgress(emptyProgress, { status: 'queue-error', error: 'Task manager unavailable' });
    expect(s.queueError).toBe('Task manager unavailable');
    expect(reduceProgress(s, null)).toBe(s);
    expect(reduceProgress(s, { id: 7, delta: 'x' })).toBe(s);
    const team = reduceProgress(s, { id: 'x', status: 'team-updated' });
    expect(team.runs.x.status).toBeNull();
    expect(team.stale).toBe(s.stale + 1);
  });

  it('counts tokens of both usage shapes and formats time', () => {
    expect(tokenTotal({ totalTokens: 1200, inputTokens: 1 })).toBe(1200);
    expect(tokenTotal({ promptTokens: 10, completionTokens: 5 })).toBe(15);
    expect(tokenTotal(null)).toBeNull();
    expect(tokenTotal({ totalTokens: null })).toBeNull();
    expect(formatElapsed(0)).toBe('0:00');
    expect(formatElapsed(75.9)).toBe('1:15');
    expect(formatElapsed(3725)).toBe('1:02:05');
  });
});

describe('keys', () => {
  it.each([
    [{ key: 'Enter', shiftKey: false }, 'send'],
    [{ key: 'Enter', shiftKey: true }, 'newline'],
    [{ key: 'Enter', shiftKey: false, isComposing: true }, null],
    [{ key: 'Enter', shiftKey: false, altKey: true }, null],
    [{ key: 'a', shiftKey: false }, null],
  ])('composer %o → %s', (event, action) => {
    expect(composerKeyAction(event)).toBe(action);
  });

  it('maps Ctrl+K and Ctrl+N only', () => {
    expect(globalKeyAction({ key: 'k', ctrlKey: true, shiftKey: false })).toBe('search');
    expect(globalKeyAction({ key: 'N', ctrlKey: true, shiftKey: false })).toBe('new-chat');
    expect(globalKeyAction({ key: 'k', ctrlKey: false, shiftKey: false })).toBeNull();
    expect(globalKeyAction({ key: 'k', ctrlKey: true, shiftKey: true })).toBeNull();
  });
});

describe('conversations', () => {
  it('puts pinned first and keeps the order otherwise', () => {
    const items = [
      { id: 'a' },
      { id: 'b', organization: { pinned: true } },
      { id: 'c', organization: { pinned: false } },
      { id: 'd', organization: { pinned: true } },
    ];
    expect(pinnedFirst(items).map((i) => i.id)).toEqual(['b', 'd', 'a', 'c']);
  });

  it('shows the own title, then the header title, then the fallback', () => {
    expect(titleOf({ id: 'x', title: 'Header', organization: { title: 'Mine' } }, 'New')).toBe('Mine');
    expect(titleOf({ id: 'x', title: 'Header', organization: { title: '  ' } }, 'New')).toBe('Header');
    expect(titleOf(undefined, 'New')).toBe('New');
  });

  it('reads times in seconds, milliseconds and RFC 3339', () => {
    expect(secondsOf(1_700_000_000)).toBe(1_700_000_000);
    expect(secondsOf(1_700_000_000_000)).toBe(1_700_000_000);
    expect(secondsOf('2024-01-01T00:00:00Z')).toBe(1_704_067_200);
    expect(secondsOf('nonsense')).toBe(0);
  });

  it('places each run\'s answer row after its request and leaves completed and hidden runs out', () => {
    const tasks = cardTasks(
      [
        task('done', { conversationId: 'c', status: 'completed', createdAt: 5 }),
        task('hid', { conversationId: 'c', status: 'failed', hidden: true, createdAt: 5 }),
        task('other', { conversationId: 'x', status: 'running', createdAt: 5 }),
        task('late', { conversationId: 'c', status: 'running', createdAt: 30 }),
        task('wait', { conversationId: 'c', status: 'waiting-approval', createdAt: 10 }),
      ],
      'c',
    );
    expect(tasks.map((x) => x.id)).toEqual(['wait', 'late']);
    const messages = [
      { id: 'm1', role: 'user', text: 'q1', timestamp: 10 },
      { id: 'm2', role: 'assistant', text: 'a1', timestamp: 20 },
      { id: 'm3', role: 'user', text: 'q2', timestamp: 30 },
    ];
    expect(buildTimeline(messages, tasks).map((i) => i.key)).toEqual(['msg:m1', 'answer:wait', 'msg:m2', 'msg:m3', 'answer:late']);
  });
});

describe('the user\'s own message in the timeline', () => {
  const req = (id: string, extra: Partial<Task> = {}) => task(id, { conversationId: 'c', status: 'waiting-approval', createdAt: 40, prompt: `ask ${id}`, ...extra });
  const before = [
    { id: 'm1', role: 'user', text: 'q1', timestamp: 10 },
    { id: 'm2', role: 'assistant', text: 'a1', timestamp: 20 },
  ];
  const stored = (id: string, at = 60) => ({ id: `s-${id}`, role: 'user', text: `ask ${id}`, timestamp: at, metadata: { taskId: id } });
  const shape = (items: ReturnType<typeof buildTimeline>) => items.map((i) => (i.kind === 'message' ? `${i.key}=${i.message.text}` : i.key));

  it.each(['waiting-approval', 'queued', 'running', 'failed', 'cancelled', 'rejected'])('shows the request of a %s task before its card until it is stored', (status) => {
    const t1 = req('t1', { status });
    expect(shape(buildTimeline(before, cardTasks([t1], 'c')))).toEqual(['msg:m1=q1', 'msg:m2=a1', 'user:t1=ask t1', 'answer:t1']);
    // Stored (with a later time than the task): the stored copy takes the
    // same row, never both, and the card stays after it.
    const after = buildTimeline([...before, stored('t1')], cardTasks([t1], 'c'));
    expect(shape(after)).toEqual(['msg:m1=q1', 'msg:m2=a1', 'user:t1=ask t1', 'answer:t1']);
    expect(after.filter((i) => i.kind === 'message' && i.message.role === 'user' && i.message.text === 'ask t1')).toHaveLength(1);
    expect(after[2].kind === 'message' && after[2].message.id).toBe('s-t1');
  });

  it('keeps several pending requests in order, with the chat prompt and a follow-up in place', () => {
    const tasks = cardTasks([req('t2', { createdAt: 50, chatPrompt: 'second words' }), req('t1', { status: 'running', userMessageFor: 't1' })], 'c');
    const follow = { id: 'f', role: 'user', text: 'also this', timestamp: 70, metadata: { followUpOf: 't1' } };
    expect(shape(buildTimeline([...before, stored('t1'), follow], tasks))).toEqual([
      'msg:m1=q1', 'msg:m2=a1', 'user:t1=ask t1', 'msg:f=also this', 'answer:t1', 'user:t2=second words', 'answer:t2',
    ]);
  });

  it('shows no request for runs that repeat an earlier one', () => {
    for (const flag of [{ continued: true }, { switchedForTask: true }, { resumeRetry: true }, { memorySummary: 'sum' }]) {
      expect(shape(buildTimeline([], cardTasks([req('t1', flag)], 'c')))).toEqual(['answer:t1']);
    }
    expect(requestWords(req('t1', { prompt: '[Continuation 2]\nOriginal request:\n fix it \nWhat the previous run reported: x' }))).toBe('fix it');
  });

  it('holds a just-completed run until its stored messages arrive', () => {
    const done = req('t1', { status: 'completed', userMessageFor: 't1' });
    const held = new Set(['t1']);
    // Finished after the shown messages were read: the request and the
    // answer row stay; the stored answer then takes that row's key, so the
    // row is the same element before and after.
    expect(shape(buildTimeline(before, cardTasks([done], 'c', held)))).toEqual(['msg:m1=q1', 'msg:m2=a1', 'user:t1=ask t1', 'answer:t1']);
    const answer = { id: 'a', role: 'assistant', text: 'done', timestamp: 80, metadata: { taskId: 't1' } };
    expect(shape(buildTimeline([...before, stored('t1'), answer], cardTasks([done], 'c', held)))).toEqual(['msg:m1=q1', 'msg:m2=a1', 'user:t1=ask t1', 'answer:t1=done']);
    // A stopped run that stored a partial answer: the message shows it, once.
    const stopped = req('t1', { status: 'cancelled', userMessageFor: 't1' });
    expect(shape(buildTimeline([...before, stored('t1'), answer], cardTasks([stopped], 'c')))).toEqual(['msg:m1=q1', 'msg:m2=a1', 'user:t1=ask t1', 'answer:t1=done']);
    // Not held (read after it finished): a completed run adds nothing.
    expect(shape(buildTimeline(before, cardTasks([done], 'c')))).toEqual(['msg:m1=q1', 'msg:m2=a1']);
  });
});

describe('virtual list window', () => {
  it('renders only the rows in view, with overscan', () => {
    const heights = new Array(1000).fill(50);
    const offsets = heights.map((_, i) => i * 50);
    expect(visibleRange(offsets, heights, 0, 500, 2)).toEqual([0, 12]);
    expect(visibleRange(offsets, heights, 5000, 500, 2)).toEqual([98, 112]);
    expect(visibleRange(offsets, heights, 49_900, 500, 2)).toEqual([996, 1000]);
    expect(visibleRange([], [], 0, 500, 2)).toEqual([0, 0]);
  });
});

describe('small helpers', () => {
  it('makes version-4 ids and account ids the store accepts', () => {
    expect(newId()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    const id = accountIdFor('Open AI (api)');
    expect(id).toMatch(/^[A-Za-z0-9_-]{1,80}$/);
    expect(id.startsWith('open-ai-api-')).toBe(true);
  });

  it('reads stored preferences and ignores values it does not know', () => {
    expect(preferencesFrom({ theme: 'dark', lang: 'en', compactDock: '1', nameDayCountry: 'cz' })).toEqual({ theme: 'dark', lang: 'en', compactDock: true, nameDayCountry: 'cz' });
    expect(preferencesFrom({ theme: 'ocean', lang: 'xx', nameDayCountry: 'xx' })).toEqual({ theme: 'system', lang: 'en', compactDock: false, nameDayCountry: null });
    expect(preferencesFrom({ nameDayCountry: 'off' }).nameDayCountry).toBe('off');
  });

  it('fills text slots and leaves unknown ones', () => {
    expect(t('composerPlaceholder', { agent: 'Ada' })).toBe('Message Ada…');
    expect(t('todoOpenCount', {})).toBe('Open: {count}');
    expect(t('tokensValue', {})).toBe(en.tokensValue);
  });
});

describe('what the window says about the workspace', () => {
  it('is ready only while reading it works, and names the cause of a failed start', () => {
    expect(workspaceLine({ kind: 'ready' }).text).toBe('Your workspace is open and ready.');
    const failing = workspaceLine({ kind: 'ready' }, 'Local database operation failed; data was not reset');
    expect(failing).toMatchObject({ tone: 'failed', text: 'The workspace is open, but reading it failed.' });
    const causes: [string, string][] = [
      ['Velmar cannot reach the keyring (no Secret Service is running), so it cannot read its key.', 'dataKey'],
      ['The Velmar key is missing from the key file, but this workspace holds data sealed with it', 'dataKey'],
      ['Invalid encrypted data', 'dataKey'],
      ['database disk image is malformed', 'database'],
      ['Local database operation failed; data was not reset', 'database'],
    ];
    for (const [message, cause] of causes) expect(causeOf(message), message).toBe(cause);
  });
});

describe('advisor reviews in the timeline', () => {
  it('stand under the answer they review, without a request of their own', () => {
    const answer = { id: 'a', role: 'assistant', text: 'the answer', timestamp: 20, metadata: { taskId: 't1' } };
    const later = { id: 'u', role: 'user', text: 'meanwhile', timestamp: 30 };
    const review = { id: 'r', role: 'assistant', text: 'OK', timestamp: 40, metadata: { taskId: 'rv' } };
    const tasks = [
      task('t1', { conversationId: 'c', status: 'completed', createdAt: 10, prompt: 'ask' }),
      task('rv', { conversationId: 'c', status: 'completed', createdAt: 25, prompt: 'You are the senior reviewer', reviewOf: 't1' }),
    ];
    const keys = buildTimeline([answer, later, review], tasks).map((item) => item.key);
    expect(keys.indexOf('answer:rv')).toBe(keys.indexOf('answer:t1') + 1);
    expect(keys).not.toContain('user:rv');
  });
});
