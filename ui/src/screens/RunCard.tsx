import { useState } from 'preact/hooks';
import { Check, CircleStop, PanelRightOpen, ShieldQuestion, TriangleAlert, X } from 'lucide-preact';
import { t, type TextKey } from '../locales';
import { en } from '../locales/en';
import { has } from '../lib/capabilities';
import { drawerTask } from '../lib/nav';
import { effectiveStatus, formatCount, formatElapsed, progress, tokenTotal, type LiveRun } from '../lib/progress';
import { cancelRun, decideRun, now, runStarts } from '../lib/runs';
import { agentById } from '../lib/workspace';
import { markdown } from '../lib/markdown-loader';
import { requestWords } from '../lib/timeline';
import type { Task } from '../lib/types';
import { StatusDot, messageOf, type Tone } from '../components/bits';
import { notifyError } from '../components/Toasts';

// The label of an activity line's kind; an unknown kind shows as it came.
export function kindText(kind: string): string {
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
        <dt>{t('approvalModel')}</dt>
        <dd>{task.model || t('accountDefault')}</dd>
        <dt>{t('approvalRequest')}</dt>
        <dd class="request-text">{requestText(task)}</dd>
      </dl>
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

function Stats({ task }: { task: Task }) {
  const started = runStarts.value[task.id];
  const elapsed = started !== undefined && task.status === 'running' ? now.value - started : null;
  const tokens = tokenTotal(task.usage);
  return (
    <span class="run-stats">
      <span aria-label={t('elapsed')} title={t('elapsed')}>
        {elapsed !== null ? formatElapsed(elapsed) : '–:––'}
      </span>
      <span aria-label={t('tokens')} title={t('tokens')}>
        {tokens !== null ? t('tokensValue', { count: formatCount(tokens) }) : '—'}
      </span>
    </span>
  );
}

function ActiveCard({ task, live }: { task: Task; live: LiveRun | undefined }) {
  const [stopping, setStopping] = useState(false);
  const activity = live?.activity.length ? live.activity : Array.isArray(task.activity) ? task.activity : [];
  const recent = activity.slice(-3);
  const text = live?.text || (typeof task.partialOutput === 'string' ? task.partialOutput : '');
  const plan = live?.plan.length ? live.plan : Array.isArray(task.plan) ? task.plan : [];
  const stop = async () => {
    setStopping(true);
    try {
      await cancelRun(task.id);
    } catch (error) {
      setStopping(false);
      notifyError(error);
    }
  };
  return (
    <article class="card run-card active" aria-label={statusText(task.status)} aria-busy="true" data-task={task.id} data-status={task.status}>
      <header class="run-head">
        <StatusDot tone="running" pulse />
        <h3>{stopping ? t('stopping') : statusText(task.status)}</h3>
        <Stats task={task} />
        <span class="spacer" />
        <button type="button" class="icon-button" aria-label={t('showDetails')} title={t('showDetails')} onClick={() => (drawerTask.value = task.id)}>
          <PanelRightOpen size={16} aria-hidden="true" />
        </button>
        {has('cancel_run') && task.status !== 'cancelling' ? (
          <button type="button" class="button small" onClick={stop} disabled={stopping} data-action="stop">
            <CircleStop size={16} aria-hidden="true" />
            {t('stop')}
          </button>
        ) : null}
      </header>
      {plan.length ? (
        <ol class="plan" aria-label={t('plan')}>
          {plan.slice(0, 8).map((step, i) => (
            <li key={i} class={`step-${step.status}`}>
              {step.text}
            </li>
          ))}
        </ol>
      ) : null}
      <ul class="activity-lines" aria-label={t('activity')} aria-live="polite">
        {recent.length ? (
          recent.map((entry, i) => (
            <li key={`${activity.length - recent.length + i}`}>
              <span class={`kind kind-${entry.kind}`}>{kindText(entry.kind)}</span>
              <span class="line">{entry.text}</span>
            </li>
          ))
        ) : (
          <li class="muted">{t('noActivityYet')}</li>
        )}
      </ul>
      {text ? (
        markdown.value ? (
          <div class="markdown streaming" dangerouslySetInnerHTML={{ __html: markdown.value(text) }} />
        ) : (
          <p class="markdown streaming plain-answer">{text}</p>
        )
      ) : null}
    </article>
  );
}

function FailureCard({ task, status }: { task: Task; status: string }) {
  const text = typeof task.error === 'string' && task.error ? task.error : Array.isArray(task.logs) ? task.logs[task.logs.length - 1] : '';
  return (
    <article class="card run-card failed" role="group" aria-label={statusText(status)} data-task={task.id} data-status={status}>
      <header class="run-head">
        <TriangleAlert size={18} aria-hidden="true" class="tone-text-failed" />
        <h3>{statusText(status)}</h3>
        <span class="spacer" />
        <button type="button" class="icon-button" aria-label={t('showDetails')} title={t('showDetails')} onClick={() => (drawerTask.value = task.id)}>
          <PanelRightOpen size={16} aria-hidden="true" />
        </button>
      </header>
      {text ? <p class="failure-text">{text}</p> : null}
    </article>
  );
}

export function RunCard({ task }: { task: Task }) {
  const live = progress.value.runs[task.id];
  const status = effectiveStatus(task, live);
  if (status === 'waiting-approval') return <ApprovalCard task={task} />;
  if (status === 'running' || status === 'queued' || status === 'preparing-attachments' || status === 'cancelling') {
    return <ActiveCard task={{ ...task, status }} live={live} />;
  }
  if (status === 'cancelled' || status === 'rejected') {
    return (
      <p class="run-note" data-task={task.id} data-status={status}>
        <StatusDot tone="idle" />
        {statusText(status)}
      </p>
    );
  }
  if (status === 'completed') return null;
  return <FailureCard task={task} status={status} />;
}

export { messageOf };
