import { useEffect, useRef } from 'preact/hooks';
import { RunOptionFacts } from './RunOptions';
import { X } from 'lucide-preact';
import { t } from '../locales';
import { drawerTask } from '../lib/nav';
import { effectiveStatus, formatCount, progress, tokenTotal } from '../lib/progress';
import { workspaceData } from '../lib/workspace';
import type { TokenUsage } from '../lib/types';
import { StatusDot } from '../components/bits';
import { focusBack } from '../lib/focus';
import { kindText, statusText, toneOf } from './RunCard';

function UsageTable({ usage }: { usage: TokenUsage | null | undefined }) {
  if (!usage) return <p class="secondary">—</p>;
  const rows: [string, number | null | undefined][] = [
    [t('inputTokens'), usage.inputTokens ?? usage.promptTokens],
    [t('outputTokens'), usage.outputTokens ?? usage.completionTokens],
    [t('cacheTokens'), usage.cacheReadTokens],
    [t('reasoningTokens'), usage.reasoningTokens],
    // The same total the answer's footer shows, also where only parts are reported.
    [t('totalTokens'), tokenTotal(usage)],
  ];
  return (
    <dl class="facts numbers">
      {rows
        .filter(([, n]) => typeof n === 'number')
        .map(([label, n]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>{formatCount(n as number)}</dd>
          </div>
        ))}
    </dl>
  );
}

// What had focus when the drawer opened, to go back to when it closes.
let opener: Element | null = null;

export function closeDrawer(): void {
  drawerTask.value = null;
  focusBack(opener, () => document.querySelector<HTMLElement>('.composer textarea'));
  opener = null;
}

// The right-hand drawer with one run's activity, plan, usage and log.
export function RunDrawer() {
  const id = drawerTask.value;
  const ref = useRef<HTMLElement>(null);
  useEffect(() => {
    if (!id) return;
    if (!ref.current?.contains(document.activeElement)) opener = document.activeElement;
    ref.current?.querySelector<HTMLElement>('button')?.focus();
  }, [id]);
  if (!id) return null;
  const task = workspaceData.value.tasks[id];
  const live = progress.value.runs[id];
  if (!task) return null;
  const status = effectiveStatus(task, live);
  const activity = live?.activity.length ? live.activity : Array.isArray(task.activity) ? task.activity : [];
  return (
    <aside ref={ref} class="drawer" aria-labelledby="drawer-title" onKeyDown={(e) => {
        if (e.key === 'Escape') {
          e.stopPropagation();
          closeDrawer();
        }
      }}>
      <header class="drawer-head">
        <h2 id="drawer-title">{t('runDetails')}</h2>
        <button type="button" class="icon-button" aria-label={t('close')} title={t('close')} onClick={closeDrawer}>
          <X size={18} aria-hidden="true" />
        </button>
      </header>
      <div class="drawer-body">
        <p class="status-line">
          <StatusDot tone={toneOf(status)} />
          {statusText(status)}
        </p>
        {task.error ? <p class="failure-text">{task.error}</p> : null}
        <RunOptionFacts task={task} />
        <h3>{t('usage')}</h3>
        <UsageTable usage={task.usage} />
        {Array.isArray(task.plan) && task.plan.length ? (
          <>
            <h3>{t('plan')}</h3>
            <ol class="plan">
              {task.plan.map((s, i) => (
                <li key={i} class={`step-${s.status}`}>
                  {s.text}
                </li>
              ))}
            </ol>
          </>
        ) : null}
        <h3>{t('activity')}</h3>
        {activity.length ? (
          <ul class="activity-full">
            {activity.map((entry, i) => (
              <li key={i}>
                <span class={`kind kind-${entry.kind}`}>{kindText(entry.kind)}</span>
                <span class="line">{entry.text}</span>
              </li>
            ))}
          </ul>
        ) : (
          <p class="secondary">—</p>
        )}
        {Array.isArray(task.logs) && task.logs.length ? (
          <>
            <h3>{t('logs')}</h3>
            <ul class="log-lines">
              {task.logs.map((line, i) => (
                <li key={i}>{line}</li>
              ))}
            </ul>
          </>
        ) : null}
      </div>
    </aside>
  );
}
