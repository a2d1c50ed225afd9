import { useEffect, useState } from 'preact/hooks';
import { X } from 'lucide-preact';
import { invoke } from '../bridge';
import { messageOf } from '../lib/format';
import { newId } from '../lib/ids';
import { jt } from '../locales/jobs';

// How long a job the window waits for has run, and a way to stop it.
export function JobProgress(props: { started: number; text: (seconds: number) => string; note?: string; stopping: boolean; stopLabel: string; stoppingLabel: string; onStop: () => void; field?: string; action?: string }) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  const seconds = Math.max(0, Math.floor((now - props.started) / 1000));
  return (
    <span class="check-progress" role="status" aria-busy="true" data-field={props.field ?? 'job-progress'}>
      <span>{props.text(seconds)}</span>
      {props.note ? <span class="secondary">{props.note}</span> : null}
      <button type="button" class="button small" disabled={props.stopping} onClick={props.onStop} data-action={props.action ?? 'stop-job'}>
        <X size={14} aria-hidden="true" />
        {props.stopping ? props.stoppingLabel : props.stopLabel}
      </button>
    </span>
  );
}

// One stoppable command at a time: `start` runs it with the arguments that
// name it, `stop` sends the same command with `cancel: true`. A job the
// engine says was stopped (`stoppedMessage`) resolves to null, not an error.
export function useStoppableCommand(command: string, stoppedMessage: string) {
  const [job, setJob] = useState<{ started: number; args: Record<string, unknown> } | null>(null);
  const [stopping, setStopping] = useState(false);
  const [stopped, setStopped] = useState(false);
  const start = async <T,>(args: Record<string, unknown>, withId = false): Promise<T | null> => {
    const named = withId ? { ...args, testId: newId() } : args;
    setJob({ started: Date.now(), args: named });
    setStopping(false);
    setStopped(false);
    try {
      return await invoke<T>(command, named);
    } catch (e) {
      if (messageOf(e) === stoppedMessage) {
        setStopped(true);
        return null;
      }
      throw e;
    } finally {
      setJob(null);
    }
  };
  const stop = async () => {
    if (!job) return;
    setStopping(true);
    try {
      await invoke(command, { ...job.args, cancel: true });
    } catch {
      setStopping(false);
    }
  };
  return { running: job !== null, started: job?.started ?? 0, stopping, stopped, start, stop };
}

// The engine's words for a draft the user stopped.
export const draftStoppedMessage = 'The draft was stopped';

// A stoppable job's time and its Stop while it runs, or what a stop left.
export function StoppableJob({ job, running, stopped, testId }: { job: ReturnType<typeof useStoppableCommand>; running: (seconds: number) => string; stopped: string; testId: string }) {
  if (job.running)
    return (
      <JobProgress
        started={job.started}
        text={running}
        stopping={job.stopping}
        stopLabel={jt('stop')}
        stoppingLabel={jt('stopping')}
        onStop={() => void job.stop()}
      />
    );
  return <StoppedNote shown={job.stopped} text={stopped} testId={testId} />;
}

export function DraftProgress({ job }: { job: ReturnType<typeof useStoppableCommand> }) {
  return <StoppableJob job={job} running={(seconds) => jt('draftRunning', { seconds })} stopped={jt('draftStopped')} testId="draft-stopped" />;
}

// A job whose size is known: a bar, how far it came, and its Stop. Without
// a value the bar only shows that the job runs.
export function ProgressBar(props: { value?: number; max?: number; label: string; text: string; stopping: boolean; onStop: () => void; testId: string; action: string }) {
  return (
    <div class="update-progress" role="status" data-testid={props.testId}>
      <progress max={props.max} value={props.value} aria-label={props.label} />
      <span>{props.text}</span>
      <button type="button" class="button small" disabled={props.stopping} onClick={props.onStop} data-action={props.action}>
        {props.stopping ? jt('stopping') : jt('stop')}
      </button>
    </div>
  );
}

// What a stop left, once the job has ended.
export function StoppedNote(props: { shown: boolean; text: string; testId: string }) {
  return props.shown ? (
    <p class="detail" role="status" data-testid={props.testId}>
      {props.text}
    </p>
  ) : null;
}
