import { useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { t } from '../locales';
import { refreshWorkspace, workspaceData } from '../lib/workspace';
import type { Agent } from '../lib/types';
import { ErrorLine, Field } from '../components/bits';
import { useBusyRun } from '../lib/busy';

interface InventoryItem {
  name: string;
  path: string;
  kind: string;
  state: string;
  detail: string;
}
interface Inventory {
  root: string;
  items: InventoryItem[];
  truncated: boolean;
  limitations: string[];
}
interface Review {
  name: string;
  path: string;
  kind: string;
  digest: string;
  content: string;
  canApply: boolean;
  requirements: string[];
  notice: string;
}

const environment = (action: string, payload: Record<string, unknown>) => invoke('environment_action', { action, payload });

// An agent's reviewed instructions: a folder of the user's own Claude Code
// or Codex setup listed from its metadata, one instruction file or skill
// read for review, and its exact text bound to this agent's runs.
export function AgentInstructions({ agent }: { agent: Agent }) {
  const accounts = workspaceData.value.accounts.filter((a) => a.method === 'codex' || a.method === 'claude-code');
  const projects = workspaceData.value.projects;
  const [accountId, setAccountId] = useState(accounts[0]?.id ?? '');
  const [folder, setFolder] = useState('');
  const [inventory, setInventory] = useState<Inventory | null>(null);
  const [review, setReview] = useState<Review | null>(null);
  const [projectId, setProjectId] = useState('');
  const [agreed, setAgreed] = useState(false);
  const { busy, error, run } = useBusyRun();
  const bound = workspaceData.value.settings.filter(
    (s) => s.kind === 'environment-binding' && s.mode === 'reviewed-instructions' && s.agentId === agent.id && s.enabled === true,
  ) as { id: string; name?: string; accountId: string; projectId?: string }[];

  const where = (path: string) => ({ accountId, directory: folder.trim(), path, confirmed: true });
  const inspect = () =>
    run(async () => {
      setReview(null);
      setInventory(await invoke<Inventory>('inspect_environment', { accountId, directory: folder.trim(), confirmed: true }));
    });
  const open = (item: InventoryItem) =>
    run(async () => {
      setAgreed(false);
      setReview((await environment('preview', where(item.path))) as Review);
    });
  const apply = (current: Review) =>
    run(async () => {
      await environment('apply', { ...where(current.path), digest: current.digest, agentId: agent.id, projectId, confirmed: agreed });
      setReview(null);
      await refreshWorkspace();
    });

  return (
    <section class="form-grid" aria-labelledby="agent-instructions" data-testid="agent-instructions" aria-busy={busy}>
      <h2 id="agent-instructions">{t('reviewedInstructions')}</h2>
      <p class="hint">{t('reviewedInstructionsHint')}</p>
      {accounts.length ? (
        <>
          <div class="field-row">
            <Field id="instructions-account" label={t('nativeSkillAccount')}>
              <select id="instructions-account" value={accountId} onChange={(e) => { setAccountId(e.currentTarget.value); setInventory(null); setReview(null); }}>
                {accounts.map((a) => (
                  <option key={a.id} value={a.id}>
                    {a.alias}
                  </option>
                ))}
              </select>
            </Field>
            <Field id="instructions-folder" label={t('reviewedInstructionsFolder')}>
              <input id="instructions-folder" value={folder} placeholder="/home/me/.claude" onInput={(e) => { setFolder(e.currentTarget.value); setInventory(null); setReview(null); }} />
            </Field>
          </div>
          <button type="button" class="button small" disabled={busy || !folder.trim() || !accountId} data-action="inspect-setup" onClick={inspect}>
            {t('reviewedInstructionsInspect')}
          </button>
        </>
      ) : (
        <p class="hint">{t('nativeSkillNoAccount')}</p>
      )}
      {inventory ? (
        <div data-testid="setup-inventory">
          {inventory.items.length ? (
            <ul class="plain-list">
              {inventory.items.map((item) => (
                <li key={item.path} class="settings-row">
                  <span>
                    <strong>{item.name}</strong> <span class="detail">{item.detail}</span>
                  </span>
                  <span class="spacer" />
                  <button type="button" class="button small" disabled={busy} onClick={() => open(item)} aria-label={t('reviewedInstructionsReviewNamed', { name: item.name })}>
                    {t('reviewedInstructionsReview')}
                  </button>
                </li>
              ))}
            </ul>
          ) : (
            <p class="detail">{t('pluginsNone')}</p>
          )}
          {inventory.truncated ? <p class="detail">{t('reviewedInstructionsTruncated')}</p> : null}
          {inventory.limitations.map((line) => (
            <p key={line} class="hint">{line}</p>
          ))}
        </div>
      ) : null}
      {review ? (
        <div class="skill-preview" data-testid="instruction-review">
          <strong>{review.name}</strong>
          <pre class="plan-text">{review.content}</pre>
          {review.requirements.length ? <p class="warning">{t('reviewedInstructionsNeeds', { list: review.requirements.join(', ') })}</p> : null}
          <p class="hint">{review.notice}</p>
          <p class="hint"><code>{t('nativeSkillDigest', { digest: review.digest })}</code></p>
          {review.canApply ? (
            <>
              <Field id="instructions-project" label={t('reviewedInstructionsProject')}>
                <select id="instructions-project" value={projectId} onChange={(e) => setProjectId(e.currentTarget.value)}>
                  <option value="">{t('reviewedInstructionsEveryProject')}</option>
                  {projects.map((p) => (
                    <option key={p.id} value={p.id}>
                      {p.name}
                    </option>
                  ))}
                </select>
              </Field>
              <label class="check">
                <input type="checkbox" checked={agreed} onChange={(e) => setAgreed(e.currentTarget.checked)} />
                <span>{t('reviewedInstructionsConfirm')}</span>
              </label>
              <button type="button" class="button primary small" disabled={busy || !agreed} data-action="bind-instructions" onClick={() => apply(review)}>
                {t('reviewedInstructionsBind')}
              </button>
            </>
          ) : null}
        </div>
      ) : null}
      <ul class="plain-list" data-list="bound-instructions">
        {bound.length ? (
          bound.map((b) => (
            <li key={b.id}>
              <span>{t('nativeSkillOn', { name: b.name ?? '?', account: workspaceData.value.accounts.find((a) => a.id === b.accountId)?.alias ?? b.accountId })}</span>
              <button type="button" class="button small" disabled={busy}
                onClick={() => run(async () => { await environment('disable', { accountId: b.accountId, id: b.id }); await refreshWorkspace(); })}>
                {t('nativeSkillRemove')}
              </button>
            </li>
          ))
        ) : (
          <li class="hint">{t('reviewedInstructionsNone')}</li>
        )}
      </ul>
      <ErrorLine text={error} />
    </section>
  );
}
