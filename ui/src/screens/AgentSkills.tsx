import { useEffect, useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { t } from '../locales';
import { refreshWorkspace, saveEntity, workspaceData } from '../lib/workspace';
import type { Agent } from '../lib/types';
import { ErrorLine, Field } from '../components/bits';
import { notify } from '../components/Toasts';
import { useBusyRun } from '../lib/busy';
import { srt } from '../locales/skillReuse';
import { engineText } from '../locales/engineTexts';

// The built-in work procedures, in the order the skills server lists them.
export const builtinSkills = [
  'code-review', 'security-review', 'bug-fix', 'web-qa', 'release-notes', 'accessibility-audit', 'daily-brief',
  'spend-audit', 'invoice-check', 'offer-writing', 'customer-reply', 'meeting-notes', 'contract-review', 'data-quality',
];

interface PackageFile {
  path: string;
  content: string;
  digest: string;
}
interface Preview {
  name: string;
  digest: string;
  canApply: boolean;
  reasons: string[];
  blockedFiles: string[];
  files: PackageFile[];
}

const environment = (action: string, payload: Record<string, unknown>) => invoke('environment_action', { action, payload });
const bytes = (text: string) => new TextEncoder().encode(text).length;

// The enabled native skill bindings of the agent, from the workspace settings.
function boundSkills(agentId: string) {
  return workspaceData.value.settings.filter(
    (s) => s.kind === 'environment-binding' && s.mode === 'native-skill' && s.agentId === agentId && s.enabled === true,
  ) as { id: string; name?: string | null; accountId: string }[];
}

// The files of a skill package as its preview shows them.
function PackageFileList({ files }: { files: PackageFile[] }) {
  return (
    <ul>
      {files.map((f) => (
        <li key={f.path}>
          <code>{f.path}</code> · {bytes(f.content)} B
        </li>
      ))}
    </ul>
  );
}

interface StoredBinding {
  id: string;
  name?: string | null;
  accountId: string;
  agentId: string;
  projectId?: string;
}

interface ReusePreview {
  name?: string | null;
  files?: PackageFile[] | null;
  notice: string;
  digest: string;
}

// Every reviewed native skill of the workspace, enabled or not: a stored
// version can be given to another agent, account or project as it is.
function reviewedSkills(): StoredBinding[] {
  return workspaceData.value.settings.filter((s) => s.kind === 'environment-binding' && s.mode === 'native-skill' && typeof s.accountId === 'string') as unknown as StoredBinding[];
}

// A reviewed skill of another agent or account, reused for this agent on
// the chosen account and project after its preview: the version stored at
// its review, never its folder.
function ReuseSkill({ agent, accountId, projectId }: { agent: Agent; accountId: string; projectId: string }) {
  const sources = reviewedSkills().filter((b) => b.agentId !== agent.id || b.accountId !== accountId || (b.projectId ?? '') !== projectId);
  const [sourceId, setSourceId] = useState('');
  const [preview, setPreview] = useState<ReusePreview | null>(null);
  const { busy, error, run } = useBusyRun();
  const source = sources.find((b) => b.id === (sourceId || sources[0]?.id));
  useEffect(() => setPreview(null), [sourceId, accountId, projectId]);
  const nameOf = (list: { id: string; name?: string; alias?: string }[], id: string) => {
    const found = list.find((x) => x.id === id);
    return found?.alias ?? found?.name ?? id;
  };
  const payload = () => ({ accountId, sourceBindingId: source?.id, sourceAccountId: source?.accountId, agentId: agent.id, projectId });
  return (
    <fieldset class="field" data-section="reuse-skill">
      <legend>{srt('reuse')}</legend>
      <p class="hint">{srt('reuseHint')}</p>
      {sources.length && source ? (
        <>
          <Field id="reuse-skill-source" label={srt('reuseSource')}>
            <select id="reuse-skill-source" value={source.id} onChange={(e) => setSourceId(e.currentTarget.value)}>
              {sources.map((b) => (
                <option key={b.id} value={b.id}>
                  {srt('reuseSourceLabel', { name: b.name ?? '?', agent: nameOf(workspaceData.value.agents, b.agentId), account: nameOf(workspaceData.value.accounts, b.accountId) })}
                </option>
              ))}
            </select>
          </Field>
          <button type="button" class="button small" disabled={busy || !accountId} data-action="preview-reuse-skill"
            onClick={() => run(async () => setPreview((await environment('preview-reuse-native', payload())) as ReusePreview))}>
            {srt('reusePreview')}
          </button>
        </>
      ) : (
        <p class="hint">{srt('reuseNone')}</p>
      )}
      {preview ? (
        <div class="skill-preview" data-reuse-preview>
          <strong>{preview.name ?? '?'}</strong> <span class="secondary">{srt('reuseFiles', { count: Array.isArray(preview.files) ? preview.files.length : 0 })}</span>
          <PackageFileList files={Array.isArray(preview.files) ? preview.files : []} />
          <p class="hint">{engineText(preview.notice)}</p>
          <button type="button" class="button primary small" disabled={busy} data-action="reuse-skill"
            onClick={() => run(async () => {
              await environment('reuse-native', { ...payload(), confirmed: true, digest: preview.digest });
              setPreview(null);
              notify(srt('reused'));
              await refreshWorkspace();
            })}>
            {srt('reuseConfirm')}
          </button>
        </div>
      ) : null}
      <ErrorLine text={error} />
    </fieldset>
  );
}

// An agent's skills: the built-in procedures it may read, and reviewed
// skill packages from folders bound to one of its agent-program accounts.
export function AgentSkills({ agent }: { agent: Agent }) {
  const [chosen, setChosen] = useState<string[]>(Array.isArray(agent.velmarSkills) ? (agent.velmarSkills as string[]) : []);
  const accounts = workspaceData.value.accounts.filter((a) => a.method === 'codex' || a.method === 'claude-code');
  const [accountId, setAccountId] = useState(accounts[0]?.id ?? '');
  const [folder, setFolder] = useState('');
  // A skill may be limited to one project; empty: every project.
  const [projectId, setProjectId] = useState('');
  const [preview, setPreview] = useState<Preview | null>(null);
  const { busy, error, run } = useBusyRun();

  useEffect(() => setChosen(Array.isArray(agent.velmarSkills) ? (agent.velmarSkills as string[]) : []), [agent.id]);
  const bound = boundSkills(agent.id);
  const where = () => ({ accountId, directory: folder.trim(), path: `${folder.trim().replace(/\/+$/, '')}/SKILL.md`, confirmed: true });

  const toggle = (name: string, on: boolean) => setChosen(on ? [...chosen, name] : chosen.filter((n) => n !== name));
  const saveChoice = () =>
    run(async () => {
      const record: Agent = { ...agent, velmarSkills: builtinSkills.filter((n) => chosen.includes(n)) };
      await saveEntity('agents', record);
      notify(t('saved'));
    });
  const accountName = (id: string) => workspaceData.value.accounts.find((a) => a.id === id)?.alias ?? id;

  return (
    <section class="form-grid" aria-labelledby="agent-skills">
      <h2 id="agent-skills">{t('skillsTitle')}</h2>
      <fieldset class="field">
        <legend>{t('skillsTitle')}</legend>
        <p class="hint">{t('builtinSkillsHint')}</p>
        <div class="choice-list" data-list="builtin-skills">
          {builtinSkills.map((name) => (
            <label key={name} class="check">
              <input type="checkbox" checked={chosen.includes(name)} onChange={(e) => toggle(name, e.currentTarget.checked)} />
              <span>{name}</span>
            </label>
          ))}
        </div>
        <button type="button" class="button small" disabled={busy} data-action="save-skills" onClick={saveChoice}>
          {t('saveSkills')}
        </button>
      </fieldset>

      <fieldset class="field">
        <legend>{t('nativeSkills')}</legend>
        <p class="hint">{t('nativeSkillsHint')}</p>
        {accounts.length ? (
          <>
            <div class="field-row">
              <Field id="native-skill-account" label={t('nativeSkillAccount')}>
                <select id="native-skill-account" value={accountId} onChange={(e) => { setAccountId(e.currentTarget.value); setPreview(null); }}>
                  {accounts.map((a) => (
                    <option key={a.id} value={a.id}>
                      {a.alias}
                    </option>
                  ))}
                </select>
              </Field>
              <Field id="native-skill-folder" label={t('nativeSkillFolder')}>
                <input id="native-skill-folder" value={folder} placeholder="/home/me/skills/writer" onInput={(e) => { setFolder(e.currentTarget.value); setPreview(null); }} />
              </Field>
              <Field id="native-skill-project" label={srt('project')}>
                <select id="native-skill-project" value={projectId} onChange={(e) => setProjectId(e.currentTarget.value)}>
                  <option value="">{srt('everyProject')}</option>
                  {workspaceData.value.projects.map((p) => (
                    <option key={p.id} value={p.id}>
                      {p.name}
                    </option>
                  ))}
                </select>
              </Field>
            </div>
            <button type="button" class="button small" disabled={busy || !folder.trim()} data-action="preview-skill"
              onClick={() => run(async () => setPreview((await environment('preview-native', where())) as Preview))}>
              {t('nativeSkillPreview')}
            </button>
          </>
        ) : (
          <p class="hint">{t('nativeSkillNoAccount')}</p>
        )}
        {preview ? (
          <div class="skill-preview" data-skill-preview>
            <strong>{preview.name}</strong>
            <PackageFileList files={preview.files} />
            {preview.reasons.map((r) => (
              <p key={r} class="warning">{r}</p>
            ))}
            {preview.blockedFiles.length ? <p class="warning">{t('nativeSkillBlocked', { files: preview.blockedFiles.join(', ') })}</p> : null}
            <p class="hint"><code>{t('nativeSkillDigest', { digest: preview.digest })}</code></p>
            <button type="button" class="button primary small" disabled={busy || !preview.canApply} data-action="apply-skill"
              onClick={() => run(async () => {
                await environment('apply-native', { ...where(), digest: preview.digest, agentId: agent.id, projectId });
                setPreview(null);
                await refreshWorkspace();
              })}>
              {t('nativeSkillApply')}
            </button>
          </div>
        ) : null}
        <ul class="plain-list" data-list="bound-skills">
          {bound.length ? bound.map((b) => (
            <li key={b.id}>
              <span>{t('nativeSkillOn', { name: b.name ?? '?', account: accountName(b.accountId) })}</span>
              <button type="button" class="button small" disabled={busy} data-action="remove-skill"
                onClick={() => run(async () => { await environment('disable', { accountId: b.accountId, id: b.id }); await refreshWorkspace(); })}>
                {t('nativeSkillRemove')}
              </button>
            </li>
          )) : <li class="hint">{t('nativeSkillNone')}</li>}
        </ul>
      </fieldset>
      {accounts.length ? <ReuseSkill agent={agent} accountId={accountId} projectId={projectId} /> : null}
      <ErrorLine text={error} />
    </section>
  );
}
