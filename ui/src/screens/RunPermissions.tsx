import { useEffect, useState } from 'preact/hooks';
import { Check, ShieldQuestion, X } from 'lucide-preact';
import { invoke } from '../bridge';
import { t } from '../locales';
import { has } from '../lib/capabilities';
import { notifyError } from '../components/Toasts';
import { focusSoon } from '../lib/focus';
import { gt } from '../locales/approvalGuard';
import '../styles/approval-guard.css';

// One option an agent offers for its request (ACP agents name their own).
export interface RequestOption {
  optionId: string;
  name: string;
  kind: string;
}

// A request of a running agent that waits for the user.
export interface ToolRequest {
  id: string;
  tool: string;
  input: unknown;
  at?: number;
  options?: RequestOption[];
}

// The approvals server sends the input already rendered; anything else is shown as JSON.
function inputText(input: unknown): string {
  if (typeof input === 'string') return input;
  return input === undefined ? '' : (JSON.stringify(input, null, 2) ?? '').slice(0, 2000);
}

function parsedInput(request: ToolRequest): unknown {
  if (typeof request.input !== 'string') return request.input;
  try {
    return JSON.parse(request.input);
  } catch {
    return null;
  }
}

const fileMembers = ['file_path', 'notebook_path', 'path'] as const;
const shownFiles = 20;

function recordOf(value: unknown): Record<string, unknown> | null {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

function commandOf(value: unknown): string | null {
  if (typeof value === 'string') return value.trim() ? value : null;
  if (Array.isArray(value) && value.length && value.every((part) => typeof part === 'string')) return value.join(' ');
  return null;
}

// What the request will do, as Velmar froze it: the command it runs and the
// files it names (each once, in the order named). An ACP agent's request
// carries its tool's own input and the locations it touches.
export function requestFacts(request: ToolRequest): { command: string | null; files: string[] } {
  const record = recordOf(parsedInput(request));
  if (!record) return { command: null, files: [] };
  const sources = [record, recordOf(record.input)].filter((r): r is Record<string, unknown> => r !== null);
  const files: string[] = [];
  const add = (value: unknown) => {
    if (typeof value === 'string' && value && !files.includes(value)) files.push(value);
  };
  let command: string | null = null;
  for (const source of sources) {
    command ??= commandOf(source.command);
    for (const key of fileMembers) add(source[key]);
    for (const list of [source.paths, source.edits]) {
      if (!Array.isArray(list)) continue;
      for (const item of list) add(recordOf(item)?.file_path ?? item);
    }
  }
  if (Array.isArray(record.locations)) for (const location of record.locations) add(recordOf(location)?.path);
  return { command, files };
}

export function requestTitle(request: ToolRequest): string {
  try {
    const input = (typeof request.input === 'string' ? JSON.parse(request.input) : request.input) as { title?: unknown };
    if (input && typeof input.title === 'string' && input.title) return input.title;
  } catch {
    // The input stays as it came.
  }
  return request.tool;
}

type PlainChoice = 'allow' | 'always' | 'deny';

// What the buttons send: an agent's own option, or plain allow, allow always and deny.
export function answerOf(option: RequestOption | PlainChoice): { allow: boolean; always: boolean; option?: string } {
  if (option === 'allow') return { allow: true, always: false };
  if (option === 'always') return { allow: true, always: true };
  if (option === 'deny') return { allow: false, always: false };
  return { allow: option.kind.startsWith('allow'), always: option.kind === 'allow_always', option: option.optionId };
}

function RequestFacts({ request }: { request: ToolRequest }) {
  const { command, files } = requestFacts(request);
  if (!command && !files.length) return null;
  return (
    <dl class="run-permission-facts" data-testid="request-facts">
      {command ? (
        <>
          <dt>{gt('command')}</dt>
          <dd>
            <code data-testid="request-command">{command}</code>
          </dd>
        </>
      ) : null}
      {files.length ? (
        <>
          <dt>{gt('files')}</dt>
          <dd>
            <ul data-testid="request-files">
              {files.slice(0, shownFiles).map((file) => (
                <li key={file}>
                  <code>{file}</code>
                </li>
              ))}
              {files.length > shownFiles ? <li class="secondary">…</li> : null}
            </ul>
          </dd>
        </>
      ) : null}
    </dl>
  );
}

const pollMs = 1500;

// The requests of a running run, answered here. Looked up again while the
// run works, and at once when the run says a request waits (`signal`).
export function RunPermissions(props: { taskId: string; signal?: string | null }) {
  const [requests, setRequests] = useState<ToolRequest[]>([]);
  const [busy, setBusy] = useState<string | null>(null);
  const enabled = has('tool_requests');
  const load = async () => {
    try {
      const list = await invoke<ToolRequest[]>('tool_requests', { id: props.taskId });
      setRequests(Array.isArray(list) ? list.filter((r) => r && typeof r.id === 'string') : []);
    } catch {
      setRequests([]);
    }
  };
  useEffect(() => {
    if (!enabled) return;
    void load();
    const timer = setInterval(() => void load(), pollMs);
    return () => clearInterval(timer);
  }, [props.taskId, enabled, props.signal]);
  if (!enabled || requests.length === 0) return null;
  const answer = async (request: ToolRequest, choice: RequestOption | PlainChoice) => {
    setBusy(request.id);
    const next = requests.find((r) => r.id !== request.id)?.id;
    let answered = false;
    try {
      await invoke('answer_tool_request', { id: props.taskId, request: request.id, ...answerOf(choice) });
      setRequests((list) => list.filter((r) => r.id !== request.id));
      answered = true;
    } catch (error) {
      notifyError(error);
      void load();
    } finally {
      setBusy(null);
      // The answered card goes: on to the next request, else back to the
      // composer; a refused answer stays on its card.
      const card = answered ? next : request.id;
      focusSoon(
        () =>
          (card ? document.querySelector<HTMLElement>(`[data-request="${CSS.escape(card)}"] .actions button`) : null) ??
          document.querySelector<HTMLElement>('.composer textarea'),
      );
    }
  };
  return (
    <div class="run-permissions">
      {requests.map((request) => {
        const options = Array.isArray(request.options) ? request.options : [];
        const canAnswer = has('answer_tool_request');
        return (
          <section key={request.id} class="run-permission" role="group" aria-label={t('permissionTitle')} data-request={request.id}>
            <header class="run-permission-head">
              <ShieldQuestion size={16} aria-hidden="true" class="tone-text-waiting" />
              <strong>{t('permissionTitle')}</strong>
              <span class="secondary">{t('permissionAction', { tool: request.tool })}</span>
            </header>
            <p class="run-permission-title">{requestTitle(request)}</p>
            <RequestFacts request={request} />
            <details>
              <summary>{t('permissionDetails')}</summary>
              <pre class="run-permission-input">{inputText(request.input)}</pre>
            </details>
            {canAnswer ? (
              <div class="actions">
                {options.length > 0 ? (
                  options.map((option) => (
                    <button
                      key={option.optionId}
                      type="button"
                      class={`button small ${option.kind === 'allow_once' ? 'primary' : ''}`}
                      disabled={busy !== null}
                      data-option={option.optionId}
                      onClick={() => answer(request, option)}
                    >
                      {option.kind.startsWith('allow') ? <Check size={14} aria-hidden="true" /> : <X size={14} aria-hidden="true" />}
                      {option.name || option.kind}
                    </button>
                  ))
                ) : (
                  <>
                    <button type="button" class="button small" disabled={busy !== null} onClick={() => answer(request, 'deny')} data-action="deny">
                      <X size={14} aria-hidden="true" />
                      {t('permissionDeny')}
                    </button>
                    <button type="button" class="button small" disabled={busy !== null} onClick={() => answer(request, 'always')} data-action="allow-always">
                      <Check size={14} aria-hidden="true" />
                      {t('allowAlways')}
                    </button>
                    <button type="button" class="button small primary" disabled={busy !== null} onClick={() => answer(request, 'allow')} data-action="allow">
                      <Check size={14} aria-hidden="true" />
                      {t('allowOnce')}
                    </button>
                  </>
                )}
              </div>
            ) : null}
          </section>
        );
      })}
    </div>
  );
}
