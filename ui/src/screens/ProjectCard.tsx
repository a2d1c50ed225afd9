import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { ErrorLine, Field } from '../components/bits';
import { notify } from '../components/Toasts';
import { messageOf } from '../lib/format';
import { pc, type ProjectCardTextKey } from '../locales/projectCard';

type Section = 'about' | 'decisions' | 'now' | 'brand';
const SECTIONS: Section[] = ['about', 'decisions', 'now', 'brand'];
type Card = Partial<Record<Section, string>>;
type Proposal = { id: string; section?: string; text?: string; replace?: boolean; agentName?: unknown; agentId?: unknown };

const sectionName = (section: unknown) =>
  pc((SECTIONS as string[]).includes(String(section)) ? (section as ProjectCardTextKey) : 'about');

// The project's card with the four sections, and the agents' proposals for
// it, each accepted or dismissed here.
export function ProjectCard({ id }: { id: string }) {
  const [card, setCard] = useState<Card | null>(null);
  const [proposals, setProposals] = useState<Proposal[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const load = async () => {
    try {
      const answer = await invoke<{ card?: Card; proposals?: Proposal[] }>('project_card_action', { action: 'get', payload: { projectId: id } });
      setCard(answer?.card ?? {});
      setProposals(Array.isArray(answer?.proposals) ? answer.proposals : []);
      setError(null);
    } catch (e) {
      setCard({});
      setError(messageOf(e));
    }
  };
  useEffect(() => {
    void load();
  }, [id]);
  if (!card) return null;
  const act = async (work: () => Promise<unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
      await load();
    } catch (e) {
      setError(messageOf(e));
    } finally {
      setBusy(false);
    }
  };
  const save = () =>
    act(async () => {
      await invoke('project_card_action', { action: 'save', payload: { projectId: id, sections: card } });
      notify(pc('saved'));
    });
  return (
    <section class="subsection" aria-labelledby="project-card" data-testid="project-card">
      <div class="subsection-head">
        <h2 id="project-card">{pc('title')}</h2>
      </div>
      <p class="secondary">{pc('intro')}</p>
      {SECTIONS.map((section) => (
        <Field key={section} id={`project-card-${section}`} label={pc(section)}>
          <textarea
            id={`project-card-${section}`}
            rows={3}
            maxLength={4000}
            value={card[section] ?? ''}
            onInput={(e) => setCard({ ...card, [section]: e.currentTarget.value })}
          />
        </Field>
      ))}
      <ErrorLine text={error} />
      <div class="row-actions">
        <button type="button" class="button small primary" disabled={busy} onClick={() => void save()} data-action="save-project-card">
          {pc('save')}
        </button>
      </div>
      {proposals.length ? (
        <>
          <h3>{pc('proposals')}</h3>
          <ul class="plain-list">
            {proposals.map((proposal) => (
              <li class="proposal" key={proposal.id} data-testid="card-proposal">
                <strong>
                  {pc('proposal', { agent: String(proposal.agentName ?? proposal.agentId ?? ''), section: sectionName(proposal.section) })}
                </strong>{' '}
                <span class="secondary">{pc(proposal.replace === true ? 'replaces' : 'appends')}</span>
                <p>{String(proposal.text ?? '')}</p>
                <div class="row-actions">
                  <button type="button" class="button small" disabled={busy} onClick={() => void act(() => invoke('project_card_action', { action: 'dismiss', payload: { id: proposal.id } }))}>
                    {pc('dismiss')}
                  </button>
                  <button type="button" class="button small primary" disabled={busy} onClick={() => void act(() => invoke('project_card_action', { action: 'accept', payload: { id: proposal.id } }))}>
                    {pc('accept')}
                  </button>
                </div>
              </li>
            ))}
          </ul>
        </>
      ) : null}
    </section>
  );
}
