import { House } from 'lucide-preact';
import { appVersion, workspace, type WorkspaceState } from './status';
import { texts } from './locales';
import { version as interfaceVersion } from '../package.json';

const t = texts();

function statusLine(state: WorkspaceState): { tone: string; text: string; detail?: string } {
  switch (state.kind) {
    case 'checking':
      return { tone: 'pending', text: t.workspaceChecking };
    case 'ready':
      return { tone: 'done', text: t.workspaceReady };
    case 'locked':
      return { tone: 'waiting', text: t.workspaceLocked, detail: state.message };
    case 'problem':
      return {
        tone: 'failed',
        text: state.recoverable ? `${t.workspaceProblem} ${t.recoverable}` : t.workspaceProblem,
        detail: state.message,
      };
    case 'unavailable':
      return { tone: 'idle', text: t.workspaceNotConnected, detail: state.message };
  }
}

export function App() {
  const line = statusLine(workspace.value);
  return (
    <div class="shell" data-screen="home" data-workspace={workspace.value.kind}>
      <nav class="rail" aria-label={t.navigation}>
        <img class="rail-mark" src="/brand/velmar-symbol.svg" alt={t.appName} width={32} height={32} />
        <button type="button" class="rail-item" aria-current="page" aria-label={t.home} title={t.home}>
          <House size={20} strokeWidth={1.75} aria-hidden="true" />
        </button>
      </nav>
      <main class="main">
        <section class="welcome" aria-labelledby="welcome-title">
          <img class="welcome-mark" src="/brand/velmar-symbol.svg" alt="" width={56} height={56} />
          <h1 id="welcome-title">{t.welcomeTitle}</h1>
          <p class="lead">{t.tagline}</p>
          <p class="secondary">{t.welcomeBody}</p>
          <dl class="card" aria-live="polite">
            <div class="row">
              <dt>{t.workspace}</dt>
              <dd>
                <span class="status">
                  <span class={`dot tone-${line.tone}`} aria-hidden="true" />
                  <span data-testid="workspace-status">{line.text}</span>
                </span>
                {line.detail ? (
                  <span class="detail" title={t.backendSaid}>
                    {line.detail}
                  </span>
                ) : null}
              </dd>
            </div>
            <div class="row">
              <dt>{t.appVersion}</dt>
              <dd data-testid="app-version">{appVersion.value ?? t.unknown}</dd>
            </div>
            <div class="row">
              <dt>{t.interfaceVersion}</dt>
              <dd>{interfaceVersion}</dd>
            </div>
          </dl>
        </section>
      </main>
    </div>
  );
}
