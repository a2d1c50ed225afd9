import { afterEach, describe, expect, it } from 'vitest';
import earlyScript from '../public/startup-requests.js?raw';
import { CommandError, dispatch, emit, invoke, listen, setTransport, type CommandMessage } from '../src/bridge';

function recordingTransport(answer: (m: CommandMessage) => unknown) {
  const sent: CommandMessage[] = [];
  setTransport({
    post: async (message) => {
      sent.push(message);
      return answer(message);
    },
  });
  return sent;
}

afterEach(() => setTransport(null));

describe('invoke', () => {
  it('sends the name with an argument object and answers the result', async () => {
    const sent = recordingTransport(() => ({ ok: true }));
    await expect(invoke('app_version')).resolves.toEqual({ ok: true });
    await invoke('save_entry', { key: 'k', value: 1 });
    expect(sent).toEqual([
      { name: 'app_version', args: {} },
      { name: 'save_entry', args: { key: 'k', value: 1 } },
    ]);
  });

  it('rejects with the backend text, whether it arrives as an Error or a string', async () => {
    setTransport({ post: () => Promise.reject(new Error('Storage unavailable')) });
    await expect(invoke('load_state')).rejects.toMatchObject({ name: 'CommandError', command: 'load_state', message: 'Storage unavailable' });
    setTransport({ post: () => Promise.reject('Command x is not allowed') });
    await expect(invoke('x')).rejects.toThrow('Command x is not allowed');
  });

  it('rejects calmly when there is no bridge', async () => {
    await expect(invoke('app_version')).rejects.toBeInstanceOf(CommandError);
  });
});

describe('start-up answers asked before the code loads', () => {
  type Early = { webkit?: unknown; __velmarEarly?: unknown };

  // Runs the page's early script against a handler that answers by name.
  async function startWith(answers: Record<string, () => Promise<unknown>>) {
    const asked: CommandMessage[] = [];
    (window as unknown as Early).webkit = {
      messageHandlers: {
        velmar: {
          postMessage: (message: CommandMessage) => {
            asked.push(message);
            return answers[message.name]?.() ?? Promise.resolve(null);
          },
        },
      },
    };
    new Function(earlyScript)();
    await new Promise((resolve) => setTimeout(resolve, 0));
    return asked;
  }

  afterEach(() => {
    delete (window as unknown as Early).webkit;
    delete (window as unknown as Early).__velmarEarly;
  });

  it('asks the first questions at once, and each answer is taken once by the same call', async () => {
    const asked = await startWith({
      app_version: async () => '1.2.3',
      workspace_call: async () => ({ chats: [] }),
      load_state: () => Promise.reject(new Error('Storage unavailable')),
    });
    expect(asked).toEqual([
      { name: 'startup_database_status', args: {} },
      { name: 'app_version', args: {} },
      { name: 'load_state', args: {} },
      { name: 'workspace_call', args: { action: 'bootstrap', payload: {} } },
    ]);
    const sent = recordingTransport(() => 'asked again');
    await expect(invoke('app_version')).resolves.toBe('1.2.3');
    await expect(invoke('workspace_call', { action: 'search', payload: {} })).resolves.toBe('asked again');
    await expect(invoke('workspace_call', { action: 'bootstrap', payload: {} })).resolves.toEqual({ chats: [] });
    await expect(invoke('load_state')).rejects.toMatchObject({ name: 'CommandError', message: 'Storage unavailable' });
    await expect(invoke('app_version')).resolves.toBe('asked again');
    expect(sent.map((m) => m.name)).toEqual(['workspace_call', 'app_version']);
  });
});

describe('events', () => {
  it('delivers dispatched payloads until unlistened, and unlistens once', async () => {
    let nextId = 7;
    const sent = recordingTransport((m) => (m.name === 'event:listen' ? nextId++ : null));
    const seen: unknown[] = [];
    const unlisten = await listen<{ n: number }>('halyx:task-progress', (p) => seen.push(p.n));
    dispatch('halyx:task-progress', { n: 1 });
    dispatch('other', { n: 2 });
    await unlisten();
    await unlisten();
    dispatch('halyx:task-progress', { n: 3 });
    expect(seen).toEqual([1]);
    expect(sent.map((m) => m.name)).toEqual(['event:listen', 'event:unlisten']);
    expect(sent[1].args).toEqual({ event: 'halyx:task-progress', id: 7 });
  });

  it('keeps other listeners when one throws', async () => {
    recordingTransport(() => 1);
    const seen: string[] = [];
    await listen('e', () => {
      throw new Error('boom');
    });
    await listen('e', () => seen.push('second'));
    dispatch('e', null);
    expect(seen).toEqual(['second']);
  });

  it('exposes the dispatch function the window calls', () => {
    expect((globalThis as unknown as { __velmarDispatch: unknown }).__velmarDispatch).toBe(dispatch);
  });

  it('emits with a null payload by default', async () => {
    const sent = recordingTransport(() => null);
    await emit('velmar:ping');
    expect(sent[0]).toEqual({ name: 'event:emit', args: { event: 'velmar:ping', payload: null } });
  });
});
