import { useEffect, useState } from 'preact/hooks';
import { ArrowUpRight, ClipboardList, Inbox } from 'lucide-preact';
import { invoke } from '../bridge';
import { t } from '../locales';
import { openChat } from '../lib/nav';
import { agentById, refreshWorkspace, workspaceData } from '../lib/workspace';
import type { Task } from '../lib/types';
import { Dialog } from '../components/Dialog';
import { ErrorLine } from '../components/bits';
import { notifyError } from '../components/Toasts';
import { messageOf } from '../lib/format';
import { formatDateTime } from '../lib/dates';

type Json = Record<string, unknown>;

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}
function object(value: unknown): Json | null {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Json) : null;
}
function agentName(id: unknown, fallback = ''): string {
  return agentById(text(id))?.name ?? (fallback || t('assistant'));
}
function when(seconds: unknown): string {
  return typeof seconds === 'number' && seconds > 0 ? formatDateTime(seconds) : '';
}

// ---- Asks between agents ---------------------------------------------------

export interface AgentLink {
  key: string;
  kind: 'asked' | 'from' | 'answer';
  agent: string;
  status: string;
  words: string;
  target: string; // the conversation the card opens
}

// The cards of one chat: what its agent asked others (their tasks elsewhere),
// requests that reached it from another agent, and answers that came back.
export function agentLinks(tasks: Record<string, Task>, chatId: string): AgentLink[] {
  const links: AgentLink[] = [];
  const all = Object.values(tasks).sort((a, b) => (a.createdAt ?? 0) - (b.createdAt ?? 0));
  for (const task of all) {
    const origin = object(task.askedBy);
    const prompt = text(task.chatPrompt) || text(task.prompt);
    const words = prompt.split('\n\n').slice(1).join('\n\n') || prompt;
    if (origin && text(origin.conversationId) === chatId && task.conversationId !== chatId) {
      links.push({ key: `asked:${task.id}`, kind: 'asked', agent: agentName(task.agentId), status: task.status, words, target: text(task.conversationId) });
    }
    if (task.conversationId !== chatId) continue;
    if (origin) {
      links.push({ key: `from:${task.id}`, kind: 'from', agent: text(origin.agentName) || agentName(origin.agentId), status: task.status, words, target: text(origin.conversationId) });
    }
    const asked = tasks[text(task.answerOf)];
    if (asked) {
      links.push({ key: `answer:${task.id}`, kind: 'answer', agent: agentName(asked.agentId), status: task.status, words, target: text(asked.conversationId) });
    }
  }
  return links;
}

export function AgentLinks({ chatId }: { chatId: string }) {
  const links = agentLinks(workspaceData.value.tasks, chatId);
  if (!links.length) return null;
  return (
    <section class="agent-links" aria-label={t('agentLinks')}>
      {links.map((link) => (
        <article key={link.key} class={`agent-link ${link.kind}`} data-testid="agent-link" data-kind={link.kind}>
          <header>
            <strong>{t(link.kind === 'asked' ? 'askedAgent' : link.kind === 'from' ? 'askFrom' : 'answerFrom', { agent: link.agent })}</strong>
            <span class="badge">{link.status}</span>
          </header>
          <p class="secondary">{link.words.slice(0, 240)}</p>
          {link.target ? (
            <button type="button" class="link-button" onClick={() => openChat(link.target as string)}>
              <ArrowUpRight size={14} aria-hidden="true" />
              {t('openChat')}
            </button>
          ) : null}
        </article>
      ))}
    </section>
  );
}

// ---- Plans -------------------------------------------------------------------

interface Plan {
  id: string;
  title: string;
  text: string;
  updatedAt?: number;
  updatedBy?: string;
  versions?: { at?: number; by?: string; text?: string }[];
}

function planAction<T>(action: string, payload: Json): Promise<T> {
  return invoke<T>('plan_action', { action, payload });
}

function who(by: unknown): string {
  return by === 'agent' ? t('planByAgent') : t('planByUser');
}

function PlansDialog({ agentId, onClose }: { agentId: string; onClose: () => void }) {
  const [plans, setPlans] = useState<Plan[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState<string | null>(null);
  const [draft, setDraft] = useState<{ id?: string; title: string; text: string } | null>(null);
  const load = async () => {
    try {
      setPlans(await planAction<Plan[]>('list', { agentId }));
      setError(null);
    } catch (e) {
      setError(messageOf(e));
    }
  };
  useEffect(() => {
    void load();
  }, [agentId]);
  const run = async (action: string, payload: Json) => {
    try {
      await planAction(action, { agentId, ...payload });
      await load();
      return true;
    } catch (e) {
      setError(messageOf(e));
      return false;
    }
  };
  return (
    <Dialog title={t('plansOf', { agent: agentName(agentId) })} onClose={onClose} wide>
      <ErrorLine text={error} />
      {draft ? (
        <form
          class="plan-form"
          onSubmit={async (e) => {
            e.preventDefault();
            if (await run('save', draft)) setDraft(null);
          }}
        >
          <label>
            <span>{t('planTitle')}</span>
            <input value={draft.title} maxLength={80} onInput={(e) => setDraft({ ...draft, title: e.currentTarget.value })} data-autofocus />
          </label>
          <label>
            <span>{t('planText')}</span>
            <textarea rows={10} value={draft.text} onInput={(e) => setDraft({ ...draft, text: e.currentTarget.value })} />
          </label>
          <div class="row-actions">
            <button type="button" class="button" onClick={() => setDraft(null)}>
              {t('cancel')}
            </button>
            <button type="submit" class="button primary" disabled={!draft.title.trim()}>
              {t('planSave')}
            </button>
          </div>
        </form>
      ) : (
        <button type="button" class="button small" onClick={() => setDraft({ title: '', text: '' })} data-action="new-plan">
          {t('planNew')}
        </button>
      )}
      {plans === null ? (
        <p class="secondary" aria-busy="true">{t('loadingChat')}</p>
      ) : plans.length === 0 ? (
        <p class="secondary">{t('plansEmpty')}</p>
      ) : (
        <ul class="plan-list">
          {plans.map((plan) => (
            <li key={plan.id} data-testid="plan">
              <button type="button" class="plan-head" aria-expanded={open === plan.id} onClick={() => setOpen(open === plan.id ? null : plan.id)}>
                <strong>{plan.title}</strong>
                <span class="secondary">{t('planUpdated', { when: when(plan.updatedAt), who: who(plan.updatedBy) })}</span>
              </button>
              {open === plan.id ? (
                <div class="plan-body">
                  <pre class="plan-text">{plan.text}</pre>
                  <div class="row-actions">
                    <button type="button" class="button small" onClick={() => setDraft({ id: plan.id, title: plan.title, text: plan.text })}>
                      {t('planEdit')}
                    </button>
                    <button type="button" class="button small danger" onClick={() => void run('delete', { id: plan.id })}>
                      {t('planDelete')}
                    </button>
                  </div>
                  {plan.versions?.length ? (
                    <details>
                      <summary>{t('planVersions', { count: plan.versions.length })}</summary>
                      <ol class="plan-versions">
                        {plan.versions.map((version, index) => (
                          <li key={index}>
                            <span class="secondary">{t('planVersionBy', { when: when(version.at), who: who(version.by) })}</span>
                            <pre class="plan-text">{text(version.text)}</pre>
                            <button type="button" class="button small" onClick={() => void run('restore', { id: plan.id, version: index })} data-action="restore-version">
                              {t('planRestore')}
                            </button>
                          </li>
                        ))}
                      </ol>
                    </details>
                  ) : null}
                </div>
              ) : null}
            </li>
          ))}
        </ul>
      )}
    </Dialog>
  );
}

export function PlansButton({ agentId }: { agentId: string }) {
  const [open, setOpen] = useState(false);
  if (!agentId) return null;
  return (
    <>
      <button type="button" class="icon-button" aria-label={t('plans')} title={t('plans')} onClick={() => setOpen(true)} data-action="plans">
        <ClipboardList size={18} aria-hidden="true" />
      </button>
      {open ? <PlansDialog agentId={agentId} onClose={() => setOpen(false)} /> : null}
    </>
  );
}

// ---- Proposals waiting for the user -----------------------------------------

export function pendingProposals(settings: Json[]): Json[] {
  return settings.filter((record) => {
    const id = text(record.id);
    if (record.kind === 'schedule-proposal' || id.startsWith('skill-proposal:')) return record.status === 'pending';
    return record.kind === 'project-card-proposal' && (record.status === undefined || record.status === 'pending');
  });
}

function ProposalRow({ proposal }: { proposal: Json }) {
  const [autoApprove, setAutoApprove] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const id = text(proposal.id);
  const agent = text(proposal.agentName) || agentName(proposal.agentId);
  const schedule = proposal.kind === 'schedule-proposal';
  const skill = !schedule && id.startsWith('skill-proposal:');
  const decide = async (accept: boolean) => {
    setError(null);
    try {
      if (!schedule && !skill) {
        await invoke('project_card_action', { action: accept ? 'accept' : 'dismiss', payload: { id } });
      } else if (skill) {
        await invoke('skill_proposal_action', { action: accept ? 'approve' : 'reject', payload: { id } });
      } else {
        await invoke('schedule_proposal_action', {
          action: accept ? 'confirm' : 'dismiss',
          payload: accept ? { id, confirmed: true, autoApprove } : { id },
        });
      }
      await refreshWorkspace();
    } catch (e) {
      setError(messageOf(e));
    }
  };
  const title = schedule
    ? t('proposalSchedule', { agent, name: text(proposal.name) })
    : skill
      ? t('proposalSkill', { agent, name: text(proposal.name) })
      : t('proposalCard', { agent, section: text(proposal.section) });
  return (
    <li class="proposal" data-testid="proposal">
      <strong>{title}</strong>
      <p class="secondary">{text(proposal.prompt) || text(proposal.text) || text(proposal.description)}</p>
      <ErrorLine text={error} />
      <div class="row-actions">
        {schedule ? (
          <label class="check">
            <input type="checkbox" checked={autoApprove} onChange={(e) => setAutoApprove(e.currentTarget.checked)} />
            {t('proposalAutoApprove')}
          </label>
        ) : null}
        <button type="button" class="button small" onClick={() => void decide(false).catch(notifyError)}>
          {t('proposalReject')}
        </button>
        <button type="button" class="button small primary" onClick={() => void decide(true).catch(notifyError)} data-action="accept-proposal">
          {t('proposalAccept')}
        </button>
      </div>
    </li>
  );
}

export function ProposalsButton() {
  const [open, setOpen] = useState(false);
  const pending = pendingProposals(workspaceData.value.settings);
  return (
    <>
      <button
        type="button"
        class="icon-button with-count"
        aria-label={t('inboxCount', { count: pending.length })}
        title={t('inboxCount', { count: pending.length })}
        onClick={() => setOpen(true)}
        data-action="proposals"
      >
        <Inbox size={18} aria-hidden="true" />
        {pending.length ? <span class="count" aria-hidden="true">{pending.length}</span> : null}
      </button>
      {open ? (
        <Dialog title={t('inbox')} onClose={() => setOpen(false)} wide>
          {pending.length ? (
            <ul class="proposal-list">
              {pending.map((proposal) => (
                <ProposalRow key={text(proposal.id)} proposal={proposal} />
              ))}
            </ul>
          ) : (
            <p class="secondary">{t('inboxEmpty')}</p>
          )}
        </Dialog>
      ) : null}
    </>
  );
}
