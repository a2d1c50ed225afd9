import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { engineText } from '../locales/engineTexts';
import { Check, CircleStop, PanelRightOpen, ShieldAlert, ShieldQuestion, X } from 'lucide-preact';
import { t, type TextKey } from '../locales';
import { en } from '../locales/en';
import { has } from '../lib/capabilities';
import { drawerTask } from '../lib/nav';
import { effectiveStatus, formatCount, formatElapsed, modeName, progress, tokenTotal, type LiveRun } from '../lib/progress';
import { focusComposer } from '../lib/focus';
import { cancelRun, decideRun, finalTexts, now, runStarts } from '../lib/runs';
import { accountById, agentById, workspaceData } from '../lib/workspace';
import { markdown } from '../lib/markdown-loader';
import { requestWords } from '../lib/timeline';
import type { Task } from '../lib/types';
import { StatusDot, type Tone } from '../components/bits';
import { notifyError } from '../components/Toasts';
import { addCodeCopyButtons, CopyButton } from '../components/CopyButton';
import { RunPermissions } from './RunPermissions';
import { RunOutcome } from './RunOutcome';
import { RunBoardChanges } from './VisionRun';
import { ApprovalFrozen, RunOptionEntries } from './RunOptions';
import { GeneratedImages } from './GeneratedImages';
import { HideRun } from './HideRun';
import { forgeriesOf, RunForgeries } from './RunForgeries';
import { gt } from '../locales/approvalGuard';

// The label of an activity line's kind; an unknown kind shows as it came.
export function kindText(kind: string): string {
  if (kind === 'attack') return gt('kindAttack');
  const key = `kind_${kind}` as TextKey;
  return key in en ? t(key) : kind;
}

export function statusText(status: string): string {
  const key: Record<string, TextKey> = {
    'waiting-approval': 'runWaiting',
    queued: 'runQueued',
    'preparing-attachments': 'runPreparing',
    running: 'runRunning',
    cancelling: 'stopping',
    failed: 'runFailed',
    'save-failed': 'runFailed',
    blocked: 'runBlocked',
    cancelled: 'runCancelled',
    rejected: 'runRejected',
    interrupted: 'runInterrupted',
    completed: 'runCompleted',
  };
  return t(key[status] ?? 'runQueued');
}

export function toneOf(status: string): Tone {
  if (status === 'running' || status === 'queued' || status === 'preparing-attachments' || status === 'cancelling') return 'running';
  if (status === 'waiting-approval') return 'waiting';
  if (status === 'failed' || status === 'blocked' || status === 'interrupted' || status === 'save-failed') return 'failed';
  if (status === 'completed') return 'done';
  return 'idle';
}

function modeText(mode: string | undefined): string {
  switch (mode) {
    case 'project-read':
      return t('modeProjectRead');
    case 'work':
      return t('modeWork');
    case 'sandbox':
      return t('modeSandbox');
    default:
      return t('modeChat');
  }
}

export function requestText(task: Task): string {
  return requestWords(task);
}

function ApprovalCard({ task }: { task: Task }) {
  const [busy, setBusy] = useState<'approve' | 'reject' | null>(null);
  const agent = agentById(task.agentId);
  const decide = async (approve: boolean) => {
    setBusy(approve ? 'approve' : 'reject');
    try {
      await decideRun(task.id, approve);
    } catch (error) {
      notifyError(error);
    } finally {
      setBusy(null);
      // The card goes; the writer goes on where they write.
      focusComposer();
    }
  };
  return (
    <article class="card run-card approval" aria-label={t('runWaiting')} data-task={task.id} data-status="waiting-approval">
      <header class="run-head">
        <ShieldQuestion size={18} aria-hidden="true" class="tone-text-waiting" />
        <h3>{t('approveTitle', { agent: agent?.name ?? t('assistant') })}</h3>
      </header>
      <dl class="facts">
        <dt>{t('approvalMode')}</dt>
        <dd>{modeText(task.executionMode)}</dd>
        <dt>{t('approvalAccount')}</dt>
        <dd>{accountById(task.accountId)?.alias ?? (task.accountId && task.accountId !== 'auto' ? task.accountId : t('automatic'))}</dd>
        <dt>{t('approvalModel')}</dt>
        <dd>{task.model || agent?.model || t('accountDefault')}</dd>
        <dt>{t('approvalRequest')}</dt>
        <dd class="request-text">{requestText(task)}</dd>
        <RunOptionEntries task={task} />
      </dl>
      <ApprovalFrozen taskId={task.id} />
      {has('decide_run') ? (
        <div class="actions">
          <button type="button" class="button" disabled={busy !== null} onClick={() => decide(false)}>
            <X size={16} aria-hidden="true" />
            {t('reject')}
          </button>
          <button type="button" class="button primary" disabled={busy !== null} onClick={() => decide(true)} data-action="approve">
            <Check size={16} aria-hidden="true" />
            {busy === 'approve' ? t('sending') : t('approve')}
          </button>
        </div>
      ) : (
        <p class="secondary">{t('decisionUnavailable')}</p>
      )}
    </article>
  );
}

// A token count while the answer streams: the reported usage, else an
// estimate from the streamed text (about four characters a token).
export function liveTokens(task: Task, text: string, live?: LiveRun): { count: number; estimated: boolean } | null {
  const reported = tokenTotal(live?.usage ?? task.usage);
  if (reported !== null) return { count: reported, estimated: false };
  if (!text) return null;
  return { count: Math.ceil(text.length / 4), estimated: true };
}

function answerStatusText(status: string): string {
  if (status === 'cancelled') return t('runStopped');
  return statusText(status);
}

// The words of a run's answer as far as they are known: what streamed, what
// was kept when it stopped, or what the record holds.
function answerText(task: Task, live: LiveRun | undefined): string {
  if (live?.text) return live.text;
  const kept = finalTexts.value[task.id];
  if (kept) return kept;
  for (const key of ['output', 'partialOutput'] as const) {
    const value = task[key];
    if (typeof value === 'string' && value) return value;
  }
  return '';
}

// "Mode: … · Model: …" of an ACP run, from the stream or the stored record.
export function sessionChoiceText(task: Task, live: LiveRun | undefined): string | null {
  const mode = live?.mode ?? modeName(task.acpMode);
  const model = live?.model ?? (typeof task.acpModel === 'string' ? task.acpModel : null);
  const parts = [mode ? t('acpModeLabel', { mode }) : null, model ? t('acpModelLabel', { model }) : null].filter(Boolean);
  return parts.length ? parts.join(' · ') : null;
}

// A stage whose answer stopped its team is not "Done": the team's reason
// shows under it instead.
export function teamStopOf(task: Task, settings: Record<string, unknown>[]): string | null {
  const runId = typeof task.teamRunId === 'string' ? task.teamRunId : '';
  if (!runId) return null;
  const run = settings.find((r) => r.kind === 'team-run' && r.id === runId);
  if (!run || run.status !== 'blocked' || run.activeTaskId !== task.id) return null;
  return typeof run.error === 'string' ? run.error : '';
}

function failureOf(task: Task): string {
  if (typeof task.error === 'string' && task.error) return engineText(task.error);
  return Array.isArray(task.logs) && task.logs.length ? engineText(String(task.logs[task.logs.length - 1])) : '';
}

// One agent answer, the same element from the first streamed word to the
// stored message: only its text and its one-line footer change, so nothing
// moves when the stream ends.
export function AnswerMessage(props: { text: string; task?: Task; live?: LiveRun; status?: string; failure?: string }) {
  const { task, live } = props;
  const [stopping, setStopping] = useState(false);
  const render = markdown.value;
  const html = useMemo(() => (render && props.text ? render(props.text) : null), [props.text, render]);
  const body = useRef<HTMLDivElement>(null);
  useEffect(() => addCodeCopyButtons(body.current), [html]);
  const status = props.status ?? (task ? effectiveStatus(task, live) : 'completed');
  const working = status === 'running' || status === 'queued' || status === 'preparing-attachments' || status === 'cancelling';
  const failed = toneOf(status) === 'failed';
  // Done, but some of its commands failed: said, and not in the green of a clean finish.
  const failedSteps = task && status === 'completed' && typeof task.failedSteps === 'number' ? task.failedSteps : 0;
  const tone = failedSteps > 0 ? 'waiting' : toneOf(status);
  const activity = task ? (live?.activity.length ? live.activity : Array.isArray(task.activity) ? task.activity : []) : [];
  const latest = working ? activity[activity.length - 1] : undefined;
  const started = task ? runStarts.value[task.id] : undefined;
  const elapsed = working && started !== undefined ? now.value - started : null;
  const tokens = task ? liveTokens(task, props.text, live) : null;
  const choice = task ? sessionChoiceText(task, live) : null;
  // Someone tried to answer for the user: the card says so until it goes.
  const forgeries = task ? forgeriesOf(task, live) : [];
  const stop = async () => {
    if (!task) return;
    setStopping(true);
    try {
      await cancelRun(task.id);
    } catch (error) {
      setStopping(false);
      notifyError(error);
    }
  };
  return (
    <div
      class={`message theirs answer ${failed ? 'failed' : ''} ${forgeries.length ? 'attacked' : ''}`}
      data-role="assistant"
      data-task={task?.id}
      data-status={task ? status : undefined}
      data-attack={forgeries.length ? 'true' : undefined}
      aria-busy={working ? 'true' : undefined}
    >
      <RunForgeries forgeries={forgeries} />
      {html !== null ? (
        <div ref={body} class={`markdown ${working ? 'streaming' : ''}`} dangerouslySetInnerHTML={{ __html: html }} />
      ) : props.text ? (
        <p class={`markdown plain-answer ${working ? 'streaming' : ''}`}>{props.text}</p>
      ) : working ? (
        <p class="typing" aria-label={t('runRunning')}>
          <span />
          <span />
          <span />
        </p>
      ) : null}
      {task && working ? <RunPermissions taskId={task.id} signal={live?.toolRequest ?? null} /> : null}
      {failed ? <p class="failure-text">{props.failure || failureOf(task!) || t('runFailed')}</p> : null}
      {task ? <GeneratedImages task={task} /> : null}
      {task ? <RunOutcome task={task} /> : null}
      {task ? <RunBoardChanges task={task} /> : null}
      {task ? (
        <footer class="answer-meta">
          <span class={`answer-status tone-text-${tone}`} data-testid="answer-status">
            <StatusDot tone={tone} pulse={working} />
            {working && stopping ? t('stopping') : failedSteps > 0 ? t('runDoneWithFailures', { count: failedSteps }) : answerStatusText(status)}
          </span>
          {forgeries.length ? (
            <span class="answer-attack tone-text-failed" data-testid="answer-attack">
              <ShieldAlert size={14} aria-hidden="true" />
              {gt('attackBadge')}
            </span>
          ) : null}
          {elapsed !== null ? (
            <span class="numeric" title={t('elapsed')}>
              {formatElapsed(elapsed)}
            </span>
          ) : null}
          {tokens ? (
            <span class="numeric" title={t('tokens')} data-testid="answer-tokens">
              {t(tokens.estimated ? 'tokensAbout' : 'tokensValue', { count: formatCount(tokens.count) })}
            </span>
          ) : null}
          {choice ? (
            <span class="answer-mode" title={choice} data-testid="answer-mode">
              {choice}
            </span>
          ) : null}
          {latest ? (
            <span class="answer-activity" title={latest.text}>
              <span class={`kind kind-${latest.kind}`}>{kindText(latest.kind)}</span> {latest.text}
            </span>
          ) : (
            <span class="spacer" />
          )}
          {props.text && !working ? <CopyButton text={props.text} /> : null}
          <button type="button" class="link-button small" onClick={() => (drawerTask.value = task.id)} aria-label={t('showDetails')}>
            <PanelRightOpen size={14} aria-hidden="true" />
            {t('showDetails')}
          </button>
          {!working ? <HideRun task={task} /> : null}
          {working && has('cancel_run') && status !== 'cancelling' ? (
            <button type="button" class="button small" onClick={stop} disabled={stopping} data-action="stop">
              <CircleStop size={14} aria-hidden="true" />
              {t('stop')}
            </button>
          ) : null}
        </footer>
      ) : null}
    </div>
  );
}

// A run's row in the chat. Called as a function, not as a component, so an
// answer row and the stored answer that replaces it are one AnswerMessage
// element in the same place.
export function runRow(task: Task) {
  const live = progress.value.runs[task.id];
  const status = effectiveStatus(task, live);
  if (status === 'waiting-approval') return <ApprovalCard task={task} />;
  if (status === 'rejected') {
    return (
      <p class="run-note" data-task={task.id} data-status={status}>
        <StatusDot tone="idle" />
        {statusText(status)} <HideRun task={task} />
      </p>
    );
  }
  const teamStop = status === 'completed' ? teamStopOf(task, workspaceData.value.settings) : null;
  if (teamStop !== null) return <AnswerMessage text={answerText(task, live)} task={task} live={live} status="failed" failure={teamStop} />;
  return <AnswerMessage text={answerText(task, live)} task={task} live={live} />;
}

