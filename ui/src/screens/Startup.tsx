import { Lock, TriangleAlert } from 'lucide-preact';
import { invoke } from '../bridge';
import { t } from '../locales';
import { workspace } from '../status';
import { DamagedWorkspaceActions } from './DamagedWorkspace';

// What a start-up failure is about: the data key (keyring or key file) or
// the database itself.
export function causeOf(message: string): 'dataKey' | 'database' {
  return /\bkey(ring)?\b|VELMAR_DATA_KEY_FILE|encrypted data/i.test(message) ? 'dataKey' : 'database';
}

// Shown instead of the workspace when it cannot be used this run.
export function StartupScreen() {
  const state = workspace.value;
  const locked = state.kind === 'locked';
  const message = state.kind === 'locked' || state.kind === 'problem' ? state.message : '';
  return (
    <main class="startup" data-screen="startup" data-workspace={state.kind}>
      <section class="startup-card" role="alert" aria-labelledby="startup-title">
        <div class={`startup-icon ${locked ? 'waiting' : 'failed'}`}>{locked ? <Lock size={28} aria-hidden="true" /> : <TriangleAlert size={28} aria-hidden="true" />}</div>
        <h1 id="startup-title" data-testid="workspace-status">
          {locked ? t('workspaceLocked') : t('workspaceProblem')}
        </h1>
        <p class="lead">{locked ? t('workspaceLockedHint') : t('workspaceProblemHint')}</p>
        {state.kind === 'problem' ? (
          <p class="cause" data-cause={causeOf(message)}>
            {causeOf(message) === 'dataKey' ? t('causeDataKey') : t('causeDatabase')}
          </p>
        ) : null}
        {state.kind === 'problem' && state.recoverable ? <p class="secondary">{t('recoverable')}</p> : null}
        {message ? (
          <p class="detail-box">
            <span class="detail-label">{t('backendSaid')}</span>
            {message}
          </p>
        ) : null}
        {state.kind === 'problem' && state.recoverable ? <DamagedWorkspaceActions /> : null}
        <button type="button" class="button" onClick={() => invoke('window:close').catch(() => window.close())}>
          {t('quit')}
        </button>
      </section>
    </main>
  );
}
