import { useState } from 'preact/hooks';
import { PackagePlus } from 'lucide-preact';
import { t } from '../locales';
import { call, refreshWorkspace, workspaceData } from '../lib/workspace';
import { approvedSkillNames, rolePackRequest, rolePacks } from '../lib/rolePacks';
import type { Agent } from '../lib/types';
import { useBusyRun } from '../lib/busy';
import { ErrorLine } from '../components/bits';
import { notify } from '../components/Toasts';

const kMaxSkills = 8;

// "Apply role pack": choose a pack, see what it adds, apply it in one go.
export function RolePackApply({ agent }: { agent: Agent }) {
  const [packId, setPackId] = useState(rolePacks[0].id);
  const [request, setRequest] = useState<ReturnType<typeof rolePackRequest> | null>(null);
  const { busy, error, run } = useBusyRun();
  const pack = rolePacks.find((p) => p.id === packId) ?? rolePacks[0];
  const have = approvedSkillNames(workspaceData.value.settings, agent.id);
  const adds = pack.skills.filter((s) => !have.includes(s.name));
  const room = adds.length === 0 || have.length + adds.length <= kMaxSkills;

  const apply = () =>
    run(async () => {
      if (!request) return;
      const answer = await call<{ added: number; agentName: string }>('applyRolePack', request);
      notify(t('rolePackApplied', { count: answer.added, name: answer.agentName }));
      setRequest(null);
      await refreshWorkspace();
    });

  return (
    <section class="subsection role-packs" aria-labelledby="role-packs-title" data-section="role-packs">
      <h3 id="role-packs-title">{t('rolePackTitle')}</h3>
      <p class="secondary">{t('rolePackIntro')}</p>
      <div class="field">
        <label for="role-pack">{t('rolePackChoose')}</label>
        <select
          id="role-pack"
          value={packId}
          onChange={(e) => {
            setPackId(e.currentTarget.value);
            setRequest(null);
          }}
        >
          {rolePacks.map((p) => (
            <option key={p.id} value={p.id}>
              {t(p.label)}
            </option>
          ))}
        </select>
      </div>
      {request ? (
        <div class="role-pack-preview" data-testid="role-pack-preview">
          <ul>
            {pack.skills.map((s) => (
              <li key={s.name}>
                {have.includes(s.name) ? t('rolePackHasIt', { name: s.name }) : <strong>{s.name}</strong>}
                {' — '}
                <span class="secondary">{s.description}</span>
              </li>
            ))}
          </ul>
          <p class="secondary">{t('rolePackRoom', { count: have.length, adds: adds.length })}</p>
          {room ? null : <p class="hint">{t('rolePackNoRoom')}</p>}
          <div class="storage-actions">
            <button type="button" class="button" onClick={() => setRequest(null)}>
              {t('cancel')}
            </button>
            <button type="button" class="button primary" data-action="apply-role-pack" disabled={busy || !room} onClick={() => void apply()}>
              {t('rolePackApply')}
            </button>
          </div>
        </div>
      ) : (
        <button type="button" class="button" data-action="preview-role-pack" onClick={() => setRequest(rolePackRequest(pack, agent.id))}>
          <PackagePlus size={16} aria-hidden="true" /> {t('rolePackApply')}
        </button>
      )}
      <ErrorLine text={error} />
    </section>
  );
}
