import { useState } from 'preact/hooks';
import { invoke } from '../bridge';
import { t } from '../locales';
import { useBusyRun } from '../lib/busy';
import { ErrorLine } from '../components/bits';

export interface GitState {
  repo: boolean;
  branch?: string;
  ahead?: number | null;
  behind?: number | null;
  changes?: { status: string; path: string }[];
  commits?: { hash: string; subject: string; when: string }[];
}

// A project's developer shortcuts: its folder in a terminal, the file
// manager or VS Code, and the folder's git state.
export function ProjectDevTools(props: { folder: string }) {
  const [git, setGit] = useState<GitState | null>(null);
  const { busy, error, run } = useBusyRun();
  const act = (action: string) =>
    run(async () => {
      const answer = await invoke<GitState | { ok: boolean }>('dev_tools', { action, folder: props.folder });
      if (action === 'git') setGit(answer as GitState);
    });
  return (
    <section class="subsection" aria-labelledby="project-dev-tools" data-testid="project-dev-tools" aria-busy={busy}>
      <div class="subsection-head">
        <h2 id="project-dev-tools">{t('devTools')}</h2>
      </div>
      <div class="settings-row">
        <button type="button" class="button small" disabled={busy} onClick={() => act('terminal')}>
          {t('devToolsTerminal')}
        </button>
        <button type="button" class="button small" disabled={busy} onClick={() => act('explorer')}>
          {t('devToolsFiles')}
        </button>
        <button type="button" class="button small" disabled={busy} onClick={() => act('vscode')}>
          {t('devToolsVscode')}
        </button>
        <button type="button" class="button small" disabled={busy} onClick={() => act('git')} data-action="project-git-status">
          {t('devToolsGit')}
        </button>
      </div>
      <ErrorLine text={error} />
      {git ? (
        git.repo ? (
          <div role="status" data-testid="project-git-state">
            <p class="detail">
              {[
                t('devToolsBranch', { branch: git.branch ?? '' }),
                git.ahead == null || git.behind == null ? t('devToolsNoUpstream') : t('devToolsAheadBehind', { ahead: String(git.ahead), behind: String(git.behind) }),
                git.changes?.length ? t('devToolsChanges', { count: String(git.changes.length) }) : t('devToolsClean'),
              ].join(' · ')}
            </p>
            {git.changes?.length ? (
              <ul class="plain-list">
                {git.changes.slice(0, 50).map((c, i) => (
                  <li key={`${c.path}-${i}`}>
                    <code>{c.status}</code> {c.path}
                  </li>
                ))}
              </ul>
            ) : null}
            {git.commits?.length ? (
              <>
                <h3>{t('devToolsCommits')}</h3>
                <ul class="plain-list">
                  {git.commits.map((c) => (
                    <li key={c.hash}>
                      <code>{c.hash}</code> {c.subject} <span class="detail">{c.when}</span>
                    </li>
                  ))}
                </ul>
              </>
            ) : null}
          </div>
        ) : (
          <p class="detail" role="status">{t('devToolsNotRepo')}</p>
        )
      ) : null}
    </section>
  );
}
