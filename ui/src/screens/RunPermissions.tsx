import { useEffect, useState } from 'preact/hooks';
import { Check, ShieldQuestion, X } from 'lucide-preact';
import { invoke } from '../bridge';
import { t } from '../locales';
import { has } from '../lib/capabilities';
import { notifyError } from '../components/Toasts';
import { focusSoon } from '../lib/focus';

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
