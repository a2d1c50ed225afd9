import { useEffect, useRef, useState } from 'preact/hooks';
import { Monitor, Moon, Search, Sun } from 'lucide-preact';
import { languages, t } from '../locales';
import { preferences, preferencesError, savePreference, type Theme } from '../lib/prefs';
import { agentsConfined, appVersion, workspace, type WorkspaceState } from '../status';
import { version as interfaceVersion } from '../../package.json';
import { ErrorLine, StatusDot, type Tone } from '../components/bits';
import { ListToggle } from '../components/ListToggle';
import { chatList } from '../lib/conversations';
import { workspaceError } from '../lib/workspace';
import { settingsSections } from './settings/sections';
import { messageOf } from '../lib/format';

// The workspace's state as Settings tells it: open is "ready" only while
// reading it works too.
export function workspaceLine(state: WorkspaceState, readError: string | null = null): { tone: Tone; text: string; detail?: string } {
  switch (state.kind) {
    case 'checking':
      return { tone: 'running', text: t('workspaceChecking') };
    case 'ready':
      if (readError) return { tone: 'failed', text: t('workspaceReadFailed'), detail: readError };
      return { tone: 'done', text: t('workspaceReady') };
    case 'locked':
      return { tone: 'waiting', text: t('workspaceLocked'), detail: state.message };
    case 'problem':
      return { tone: 'failed', text: state.recoverable ? `${t('workspaceProblem')} ${t('recoverable')}` : t('workspaceProblem'), detail: state.message };
    case 'unavailable':
      return { tone: 'idle', text: t('workspaceNotConnected'), detail: state.message };
  }
}

const themes: { value: Theme; label: 'themeSystem' | 'themeLight' | 'themeDark'; Icon: typeof Sun }[] = [
  { value: 'system', label: 'themeSystem', Icon: Monitor },
  { value: 'light', label: 'themeLight', Icon: Sun },
  { value: 'dark', label: 'themeDark', Icon: Moon },
];

interface SectionEntry {
  id: string;
  title: string;
}

// The sections render their own groups, and some appear only once their data
// has come: the index and the filter read what is on the page, and follow it.
function useSectionIndex(body: { current: HTMLElement | null }, query: string): { entries: SectionEntry[]; shown: number } {
  const [state, setState] = useState<{ entries: SectionEntry[]; shown: number }>({ entries: [], shown: -1 });
  useEffect(() => {
    const root = body.current;
    if (!root) return;
    let frame = 0;
    const update = () => {
      frame = 0;
      const wanted = query.trim().toLocaleLowerCase();
      const entries: SectionEntry[] = [];
      let shown = 0;
      root.querySelectorAll<HTMLElement>(':scope > .settings-group').forEach((group, i) => {
        const heading = group.querySelector('h2');
        const hit = !wanted || (group.textContent ?? '').toLocaleLowerCase().includes(wanted);
        group.hidden = !hit;
        if (!hit) return;
        shown += 1;
        if (!heading) return;
        if (!heading.id) heading.id = `settings-section-${i}`;
        entries.push({ id: heading.id, title: heading.textContent ?? '' });
      });
      setState((before) =>
        before.shown === shown && before.entries.length === entries.length && before.entries.every((e, i) => e.id === entries[i].id && e.title === entries[i].title)
          ? before
          : { entries, shown },
      );
    };
    update();
    const observer = new MutationObserver(() => {
      if (!frame) frame = requestAnimationFrame(update);
    });
    observer.observe(root, { childList: true, subtree: true, characterData: true });
    return () => {
      observer.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [query]);
  return state;
}

function jumpTo(id: string): void {
  const heading = document.getElementById(id);
  if (!heading) return;
  heading.scrollIntoView({ block: 'start' });
  heading.tabIndex = -1;
  heading.focus({ preventScroll: true });
}

export function SettingsPane() {
  const prefs = preferences.value;
  const [error, setError] = useState<string | null>(null);
  const save = async <K extends keyof typeof prefs>(key: K, value: (typeof prefs)[K]) => {
    setError(null);
    try {
      await savePreference(key, value);
    } catch (e) {
      setError(messageOf(e));
    }
  };
  const line = workspaceLine(workspace.value, workspaceError.value ?? preferencesError.value ?? chatList.value.error);
  const body = useRef<HTMLDivElement>(null);
  const [query, setQuery] = useState('');
  const index = useSectionIndex(body, query);
  return (
    <section class="pane" aria-labelledby="settings-title">
      <header class="pane-head">
        <ListToggle />
        <div class="pane-title">
          <h1 id="settings-title">{t('settings')}</h1>
        </div>
        <label class="settings-find">
          <Search size={16} aria-hidden="true" />
          <input
            type="search"
            value={query}
            placeholder={t('settingsFind')}
            aria-label={t('settingsFind')}
            data-testid="settings-find"
            onInput={(e) => setQuery(e.currentTarget.value)}
          />
        </label>
      </header>
      <div class="settings-layout">
        <nav class="settings-index" aria-label={t('settingsIndex')}>
          <ul>
            {index.entries.map((entry) => (
              <li key={entry.id}>
                <button type="button" class="link-button" onClick={() => jumpTo(entry.id)}>
                  {entry.title}
                </button>
              </li>
            ))}
          </ul>
        </nav>
        <div class="form settings" ref={body}>
          {index.shown === 0 ? <p class="secondary" data-testid="settings-no-match">{t('settingsNoMatch', { query: query.trim() })}</p> : null}
          {preferencesError.value ? <ErrorLine text={t('preferencesUnavailable', { error: preferencesError.value })} /> : null}
          <ErrorLine text={error} />
          <section class="settings-group" aria-labelledby="appearance-title">
            <h2 id="appearance-title">{t('appearance')}</h2>
            <div class="theme-choices" role="radiogroup" aria-labelledby="appearance-title">
              {themes.map(({ value, label, Icon }) => (
                <label key={value} class={`theme-choice ${prefs.theme === value ? 'checked' : ''}`}>
                  <input type="radio" name="theme" value={value} checked={prefs.theme === value} onChange={() => save('theme', value)} />
                  <span class={`theme-preview preview-${value}`} aria-hidden="true">
                    <Icon size={18} />
                  </span>
                  <span>{t(label)}</span>
                </label>
              ))}
            </div>
            <label class="check">
              <input type="checkbox" checked={prefs.compactDock} onChange={(e) => save('compactDock', e.currentTarget.checked)} />
              <span>{t('compactNavigation')}</span>
            </label>
          </section>
          <section class="settings-group" aria-labelledby="language-title">
            <h2 id="language-title">{t('language')}</h2>
            <select aria-labelledby="language-title" value={prefs.lang} onChange={(e) => save('lang', e.currentTarget.value as typeof prefs.lang)}>
              {languages.map((l) => (
                <option key={l.code} value={l.code} lang={l.code}>
                  {l.name}
                </option>
              ))}
            </select>
          </section>
          {settingsSections.map((Section, i) => (
            <Section key={i} />
          ))}
          <section class="settings-group" aria-labelledby="about-title">
            <h2 id="about-title">{t('about')}</h2>
            <dl class="facts">
              <dt>{t('workspace')}</dt>
              <dd>
                <span class="status-line">
                  <StatusDot tone={line.tone} />
                  <span data-testid="workspace-status">{line.text}</span>
                </span>
                {line.detail ? <span class="detail">{line.detail}</span> : null}
              </dd>
              {agentsConfined.value === false ? (
                <>
                  <dt>{t('agentPrograms')}</dt>
                  <dd>
                    <span class="status-line">
                      <StatusDot tone="waiting" />
                      <span data-testid="agents-not-confined">{t('agentsNotConfined')}</span>
                    </span>
                  </dd>
                </>
              ) : null}
              <dt>{t('appVersion')}</dt>
              <dd data-testid="app-version">{appVersion.value ?? t('unknown')}</dd>
              <dt>{t('interfaceVersion')}</dt>
              <dd>{interfaceVersion}</dd>
            </dl>
          </section>
        </div>
      </div>
    </section>
  );
}
