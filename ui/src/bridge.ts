// The page's side of the command bridge: named commands answered once, and
// named events delivered by the window through a dispatch function.
import { messageOf } from './lib/format';

export type CommandArgs = Record<string, unknown>;

export interface CommandMessage {
  name: string;
  args: CommandArgs;
}

// How a message reaches the backend; the real one is WebKit's script
// message handler "velmar", whose postMessage answers a promise.
export interface Transport {
  post(message: CommandMessage): Promise<unknown>;
}

export class CommandError extends Error {
  readonly command: string;
  constructor(command: string, message: string) {
    super(message);
    this.name = 'CommandError';
    this.command = command;
  }
}

type Handler = (payload: unknown) => void;

interface WebKitWindow {
  webkit?: { messageHandlers?: { velmar?: { postMessage(message: unknown): Promise<unknown> } } };
  __velmarDispatch?: (event: string, payload: unknown) => void;
}

function windowTransport(): Transport | null {
  const handler = (globalThis as unknown as WebKitWindow).webkit?.messageHandlers?.velmar;
  if (!handler) return null;
  return { post: (message) => handler.postMessage(message) };
}

let transport: Transport | null = windowTransport();
const handlers = new Map<string, Set<Handler>>();

export function setTransport(next: Transport | null): void {
  transport = next;
}

export function hasBridge(): boolean {
  return transport !== null;
}

interface EarlyWindow {
  __velmarEarly?: Partial<Record<string, Promise<unknown>>>;
}

// An answer the page asked for before its code ran (public/startup-requests.js),
// given once, to the first call with the same name and arguments.
function takeEarly(name: string, args: CommandArgs): Promise<unknown> | undefined {
  const early = (globalThis as unknown as EarlyWindow).__velmarEarly;
  if (!early) return undefined;
  const key = `${name} ${JSON.stringify(args)}`;
  const answer = early[key];
  if (answer) delete early[key];
  return answer;
}

export async function invoke<T = unknown>(name: string, args: CommandArgs = {}): Promise<T> {
  if (!transport) throw new CommandError(name, 'Velmar’s backend is not reachable from this page');
  try {
    return (await (takeEarly(name, args) ?? transport.post({ name, args }))) as T;
  } catch (error) {
    throw new CommandError(name, messageOf(error));
  }
}

export function dispatch(event: string, payload: unknown): void {
  const set = handlers.get(event);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`Listener of ${event} failed`, error);
    }
  }
}

(globalThis as unknown as WebKitWindow).__velmarDispatch = dispatch;

export type Unlisten = () => Promise<void>;

// Subscribes to a named event; the answer removes the subscription.
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const id = await invoke<number>('event:listen', { event });
  const wrapped: Handler = (payload) => handler(payload as T);
  let set = handlers.get(event);
  if (!set) handlers.set(event, (set = new Set()));
  set.add(wrapped);
  let active = true;
  return async () => {
    if (!active) return;
    active = false;
    set!.delete(wrapped);
    if (set!.size === 0) handlers.delete(event);
    await invoke('event:unlisten', { event, id });
  };
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invoke<void>('event:emit', { event, payload: payload ?? null });
}
