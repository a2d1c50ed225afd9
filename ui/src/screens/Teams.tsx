import { useEffect, useState } from 'preact/hooks';
import { Users } from 'lucide-preact';
import { invoke, listen } from '../bridge';
import { tt } from '../locales/teams';
import { t } from '../locales';
import { Dialog, Confirm } from '../components/Dialog';
import { ErrorLine, StatusDot, type Tone } from '../components/bits';
import { notify, notifyError } from '../components/Toasts';
import { refreshWorkspace, workspaceData } from '../lib/workspace';
import { messageOf } from '../lib/format';

type Json = Record<string, unknown>;

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const obj = (value: unknown): Json => (value && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : {});
const arr = (value: unknown): unknown[] => (Array.isArray(value) ? value : []);

export const maxWorkers = 3;

// The team runs started from a chat, newest first.
export function teamRunsOf(settings: Json[], chatId: string): Json[] {
  return settings
    .filter((r) => r.kind === 'team-run' && r.originConversation === chatId)
    .sort((a, b) => (Number(b.createdAt) || 0) - (Number(a.createdAt) || 0));
}

export type WorkerState = 'waiting' | 'working' | 'handedIn' | 'failed';

// Each worker's state from the run record: its handed-in result, or the
// step the run waits for.
export function workerStates(run: Json): { name: string; state: WorkerState }[] {
  const workers = arr(obj(run.snapshot).workers);
  const outputs = arr(run.workerOutputs).map(obj);
  return workers.map((w, index) => {
    const agent = obj(obj(w).agent);
    const out = outputs.find((o) => o.agentId === agent.id);
    let state: WorkerState = 'waiting';
    if (out) state = out.failed === true ? 'failed' : 'handedIn';
    if (run.status === 'running' && run.stage === 'worker' && run.workerIndex === index) state = 'working';
    return { name: text(agent.name) || text(agent.id), state };
  });
}

type StageState = 'done' | 'now' | 'later';

export function stageStates(run: Json): Record<'planning' | 'worker' | 'review', StageState> {
  const order = ['planning', 'worker', 'review'];
  const at = order.indexOf(text(run.stage));
  const ended = run.status === 'completed';
  const of = (i: number): StageState => (ended || i < at ? 'done' : i === at && run.status === 'running' ? 'now' : 'later');
  return { planning: of(0), worker: of(1), review: of(2) };
}

function toneOf(status: string): Tone {
  if (status === 'running') return 'running';
  if (status === 'completed') return 'done';
  if (status === 'blocked' || status === 'interrupted') return 'failed';
  return 'idle';
}

function statusText(status: string): string {
  if (status === 'running' || status === 'completed' || status === 'blocked' || status === 'cancelled' || status === 'interrupted')
    return tt(status);
  return status;
}

// Keeps the team panel fresh: the command's updates and the stage tasks' ends.
function useTeamEvents(): void {
  useEffect(() => {
    let stop: (() => Promise<void>) | null = null;
    void listen<{ status?: string }>('halyx:task-progress', (event) => {
      const status = event?.status;
      if (status === 'team-updated' || status === 'completed' || status === 'failed' || status === 'cancelled') void refreshWorkspace();
    })
      .then((unlisten) => (stop = unlisten))
      .catch(() => undefined);
    return () => void stop?.();
  }, []);
}

function StartTeamDialog(props: { chatId: string; projectId: string; defaultLead: string; attachments: string[]; onStarted: () => void; onClose: () => void }) {
  const { chatId, projectId, defaultLead, attachments, onClose } = props;
  const agents = workspaceData.value.agents;
  const [objective, setObjective] = useState('');
  const [lead, setLead] = useState(defaultLead);
  const [workers, setWorkers] = useState<string[]>([]);
  const [scope, setScope] = useState<Json | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const payload = () => ({ objective, projectId, leadAgentId: lead, workerAgentIds: workers, conversationId: chatId, attachments });
  const edited = () => setScope(null);
  const toggle = (id: string) => {
    edited();
    setWorkers((list) => (list.includes(id) ? list.filter((w) => w !== id) : list.length < maxWorkers ? [...list, id] : list));
  };
  const preview = async () => {
    setBusy(true);
    setError(null);
    try {
      setScope(obj(await invoke('team_action', { action: 'preview', payload: payload() })));
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };
  const confirm = async () => {
    if (!scope) return;
    setBusy(true);
    setError(null);
    try {
      await invoke('team_action', { action: 'start', payload: { ...payload(), confirmed: true, digest: scope.digest } });
      await refreshWorkspace();
      notify(tt('started'));
      // The chat's files went with the team.
      props.onStarted();
      onClose();
    } catch (e) {
      setError(messageOf(e));
      setScope(null);
    } finally {
      setBusy(false);
    }
  };
  const members = scope ? [obj(scope.lead), ...arr(scope.workers).map(obj)] : [];
  return (
    <Dialog
      title={tt('startTeam')}
      onClose={onClose}
      wide
      footer={
        <>
          <button type="button" class="button" onClick={onClose}>
            {t('cancel')}
          </button>
          {scope ? (
            <button type="button" class="button primary" data-action="team-confirm" disabled={busy} onClick={confirm}>
              {tt('confirm')}
            </button>
          ) : (
            <button
              type="button"
              class="button primary"
              data-action="team-preview"
              disabled={busy || !objective.trim() || !lead || workers.length === 0}
              onClick={preview}
            >
              {tt('preview')}
            </button>
          )}
        </>
      }
    >
      <div class="field">
        <label for="team-objective">{tt('objective')}</label>
        <textarea
          id="team-objective"
          rows={4}
          value={objective}
          data-autofocus
          aria-describedby="team-objective-hint"
          onInput={(e) => {
            edited();
            setObjective(e.currentTarget.value);
          }}
        />
        <p class="hint" id="team-objective-hint">
          {tt('objectiveHint')}
        </p>
      </div>
      <div class="field">
        <label for="team-lead">{tt('lead')}</label>
        <select
          id="team-lead"
          value={lead}
          onChange={(e) => {
            edited();
            const next = e.currentTarget.value;
            setLead(next);
            setWorkers((list) => list.filter((w) => w !== next));
          }}
        >
          <option value="">{tt('chooseLead')}</option>
          {agents.map((a) => (
            <option key={a.id} value={a.id}>
              {a.name}
            </option>
          ))}
        </select>
      </div>
      <fieldset class="field team-workers">
        <legend>{tt('workers')}</legend>
        <p class="hint">{tt('pickWorkers')}</p>
        {agents
          .filter((a) => a.id !== lead)
          .map((a) => (
            <label key={a.id} class="check">
              <input
                type="checkbox"
                checked={workers.includes(a.id)}
                disabled={!workers.includes(a.id) && workers.length >= maxWorkers}
                onChange={() => toggle(a.id)}
                data-worker={a.id}
              />
              <span>{a.name}</span>
            </label>
          ))}
      </fieldset>
      <ErrorLine text={error} />
      {scope ? (
        <section class="team-preview" aria-label={tt('preview')} data-testid="team-preview">
          <p class="secondary">{tt('previewNote')}</p>
          <h3>{tt('members')}</h3>
          <ul>
            {members.map((m, i) => (
              <li key={i}>
                {tt('memberLine', { role: i === 0 ? tt('roleLead') : tt('roleWorker'), name: text(obj(m.agent).name) || text(obj(m.agent).id), model: text(m.model) })}
              </li>
            ))}
          </ul>
          <p>{tt('limits', { runs: Number(scope.maxRuns) || 0, chars: Number(scope.maxWorkerOutputChars) || 0 })}</p>
          <p>{scope.permission === 'work' ? tt('mayWork', { folder: text(scope.workFolder) }) : tt('textOnly')}</p>
          {arr(scope.attachments).length ? <p data-testid="team-files">{tt('teamFiles', { names: arr(scope.attachments).map(text).join(', ') })}</p> : null}
          <h3>{tt('sees')}</h3>
          <p>{text(scope.contextPolicy)}</p>
          {text(scope.planBrief) ? (
            <details class="team-brief">
              <summary>{tt('planBrief')}</summary>
              <pre data-testid="team-brief">{text(scope.planBrief)}</pre>
            </details>
          ) : null}
        </section>
      ) : null}
    </Dialog>
  );
}

// The chat header's button that opens the team form.
// `attachments` are the files waiting in the chat's composer; a started team takes them.
export function TeamButton(props: { chatId: string; projectId: string; leadId: string; attachments?: string[]; onStarted?: () => void }) {
  const { chatId, projectId, leadId } = props;
  const [open, setOpen] = useState(false);
  if (workspaceData.value.agents.length < 2) return null;
  return (
    <>
      <button type="button" class="icon-button" aria-label={tt('startTeam')} title={tt('startTeam')} onClick={() => setOpen(true)} data-action="start-team">
        <Users size={18} aria-hidden="true" />
      </button>
      {open ? (
        <StartTeamDialog
          chatId={chatId}
          projectId={projectId}
          defaultLead={leadId}
          attachments={props.attachments ?? []}
          onStarted={() => props.onStarted?.()}
          onClose={() => setOpen(false)}
        />
      ) : null}
    </>
  );
}

function TeamCard({ run }: { run: Json }) {
  const [asking, setAsking] = useState(false);
  const status = text(run.status);
  const stages = stageStates(run);
  const objective = text(obj(run.snapshot).objective);
  return (
    <article class="team-card" data-testid="team-card" data-status={status} aria-label={`${tt('team')}: ${objective}`}>
      <header class="team-card-head">
        <StatusDot tone={toneOf(status)} pulse={status === 'running'} />
        <strong>{tt('team')}</strong>
        <span class="secondary team-objective">{objective}</span>
        <span class="badge">{statusText(status)}</span>
        {status === 'running' ? (
          <button type="button" class="button small" data-action="team-cancel" onClick={() => setAsking(true)}>
            {tt('cancelTeam')}
          </button>
        ) : null}
      </header>
      <ol class="team-stages">
        {(['planning', 'worker', 'review'] as const).map((stage) => (
          <li key={stage} data-state={stages[stage]}>
            {tt(stage === 'planning' ? 'stagePlanning' : stage === 'worker' ? 'stageWorkers' : 'stageReview')}
          </li>
        ))}
      </ol>
      <ul class="team-workers-state">
        {workerStates(run).map((w, i) => (
          <li key={i} data-state={w.state}>
            <span>{w.name}</span> <span class="secondary">{tt(w.state)}</span>
          </li>
        ))}
      </ul>
      {status === 'blocked' || status === 'interrupted' ? <ErrorLine text={text(run.error)} /> : null}
      {asking ? (
        <Confirm
          title={tt('cancelTeam')}
          text={tt('cancelText')}
          confirm={tt('cancelTeam')}
          onClose={() => setAsking(false)}
          onConfirm={async () => {
            try {
              await invoke('team_action', { action: 'cancel', payload: { id: run.id } });
              await refreshWorkspace();
              notify(tt('cancelledNote'));
            } catch (e) {
              notifyError(e);
            }
          }}
        />
      ) : null}
    </article>
  );
}

// The team panel of a chat: its team runs with their stages and workers.
export function TeamPanel({ chatId }: { chatId: string }) {
  useTeamEvents();
  const runs = teamRunsOf(workspaceData.value.settings as Json[], chatId).slice(0, 3);
  if (!runs.length) return null;
  return (
    <section class="team-panel" aria-label={tt('team')}>
      {runs.map((run) => (
        <TeamCard key={text(run.id)} run={run} />
      ))}
    </section>
  );
}
