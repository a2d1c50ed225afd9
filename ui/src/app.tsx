import { useEffect, useRef } from 'preact/hooks';
import { BarChart3, Bot, CalendarClock, LayoutDashboard, FolderKanban, Files, Images, KeyRound, LifeBuoy, Megaphone, MessagesSquare, NotebookPen, Settings, Telescope, TriangleAlert, X, type LucideIcon } from 'lucide-preact';
import { t, type TextKey } from './locales';
import { bt } from './locales/boards';
import { globalKeyAction } from './lib/keys';
import { keepFocus } from './lib/focus';
import { availableViews, drawerTask, go, listOpen, searchFocus, startNewChat, wantedView, type View } from './lib/nav';
import { useNotificationTargets } from './lib/notifications';
import { preferences } from './lib/prefs';
import { progress } from './lib/progress';
import { workspaceError } from './lib/workspace';
import { Toasts } from './components/Toasts';
import { LockScreen, useAppLock } from './components/LockScreen';
import { Confirm } from './components/Dialog';
import { confirmLeave, pendingLeave, requestLeave, stayOnForm } from './lib/leave';
import { pubt } from './locales/publishing';
import { closeDrawer, RunDrawer } from './screens/RunDrawer';
import { useWindowMemoryNotes } from './lib/windowMemory';
import { useLastOpenChat } from './screens/ChatOrganize';
import { ht } from './locales/helpScreen';
import './styles/workflows.css';
import './styles/teams.css';
import './styles/dashboard.css';
import { closeListWhenNarrow } from './components/ListToggle';
import { useScheduleEvents, useVisionEvents, useWorkflowEvents } from './lib/appEvents';
import { loadScreen, screenFailures, screenParts } from './screenParts';
import { ErrorLine } from './components/bits';
import './styles/insights.css';

const railItems: Record<View, { label: TextKey | (() => string); Icon: LucideIcon }> = {
  dashboard: { label: 'navDashboard', Icon: LayoutDashboard },
  chats: { label: 'navChats', Icon: MessagesSquare },
  agents: { label: 'navAgents', Icon: Bot },
  projects: { label: 'navProjects', Icon: FolderKanban },
  automation: { label: 'navAutomation', Icon: CalendarClock },
  organiser: { label: 'navOrganiser', Icon: NotebookPen },
  vision: { label: () => bt('navVision'), Icon: Telescope },
  files: { label: 'navFiles', Icon: Files },
  stats: { label: 'navStats', Icon: BarChart3 },
  media: { label: 'navMedia', Icon: Images },
  publishing: { label: () => pubt('pubTitle'), Icon: Megaphone },
  accounts: { label: 'navAccounts', Icon: KeyRound },
  help: { label: () => ht('nav'), Icon: LifeBuoy },
  settings: { label: 'navSettings', Icon: Settings },
};

function railLabel(item: View): string {
  const label = railItems[item].label;
  return typeof label === 'function' ? label() : t(label);
}

function Rail({ current }: { current: View }) {
  return (
    <nav class="rail" aria-label={t('navigation')}>
      <img class="rail-mark" src="/brand/velmar-symbol.svg" alt={t('appName')} width={28} height={28} />
      {availableViews.value.map((item) => {
        const { Icon } = railItems[item];
        const name = railLabel(item);
        return (
          <button
            key={item}
            type="button"
            class={`rail-item ${item === 'settings' ? 'bottom' : ''}`}
            aria-current={current === item ? 'page' : undefined}
            aria-label={name}
            title={name}
            data-view={item}
            onClick={() => go(item)}
          >
            <Icon size={20} strokeWidth={1.75} aria-hidden="true" />
            <span class="rail-label" aria-hidden="true">
              {name}
            </span>
          </button>
        );
      })}
    </nav>
  );
}

// A screen whose code is still loading keeps the one shown before (a few
// milliseconds from the embedded files); only the very first shows the
// loading line, and a failed load says why and may be tried again.
function ScreenLoading({ current }: { current: View }) {
  const failure = screenFailures.value[current];
  if (!failure) {
    return (
      <p class="hint screen-loading" role="status" aria-busy="true" data-testid="screen-loading">
        {t('loading')}
      </p>
    );
  }
  return (
    <div class="screen-loading">
      <ErrorLine text={failure} />
      <button type="button" class="button" onClick={() => void loadScreen(current)}>
        {t('retry')}
      </button>
    </div>
  );
}

function Banners() {
  const queueError = progress.value.queueError;
  const storeError = workspaceError.value;
  if (!queueError && !storeError) return null;
  return (
    <div class="banner" role="alert">
      <TriangleAlert size={16} aria-hidden="true" />
      <span>{queueError ? t('queueError', { error: queueError }) : storeError}</span>
      {queueError ? (
        <button type="button" class="icon-button small" aria-label={t('dismiss')} onClick={() => (progress.value = { ...progress.value, queueError: null })}>
          <X size={14} aria-hidden="true" />
        </button>
      ) : null}
    </div>
  );
}

function isNarrow(): boolean {
  return typeof matchMedia === 'function' && matchMedia('(max-width: 960px)').matches;
}

export function useGlobalKeys(): void {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const action = globalKeyAction(event);
      if (action && availableViews.value.includes('chats')) {
        event.preventDefault();
        if (action === 'search') go('chats', () => (searchFocus.value += 1));
        else requestLeave(() => {
          startNewChat();
          closeListWhenNarrow();
        });
        return;
      }
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      // Escape closes the top layer: the run drawer, then the folded list.
      if (drawerTask.value) closeDrawer();
      else if (listOpen.value && isNarrow()) listOpen.value = false;
    };
    // The web view never navigates: stray links and dropped files stay put.
    const stopLinks = (event: MouseEvent) => {
      const link = (event.target as Element | null)?.closest?.('a[href]');
      if (link) event.preventDefault();
    };
    const stopDrop = (event: DragEvent) => event.preventDefault();
    window.addEventListener('keydown', onKey);
    document.addEventListener('click', stopLinks);
    window.addEventListener('dragover', stopDrop);
    window.addEventListener('drop', stopDrop);
    return () => {
      window.removeEventListener('keydown', onKey);
      document.removeEventListener('click', stopLinks);
      window.removeEventListener('dragover', stopDrop);
      window.removeEventListener('drop', stopDrop);
    };
  }, []);
}

// The list column folds away when the window becomes small, and comes back
// when it grows.
function useNarrowWindow(): void {
  useEffect(() => {
    if (typeof matchMedia !== 'function') return;
    const query = matchMedia('(max-width: 960px)');
    const onChange = () => (listOpen.value = !query.matches);
    query.addEventListener?.('change', onChange);
    return () => query.removeEventListener?.('change', onChange);
  }, []);
}

export function App() {
  useGlobalKeys();
  useEffect(() => keepFocus(), []);
  useNarrowWindow();
  const locked = useAppLock();
  useScheduleEvents();
  useWindowMemoryNotes();
  useLastOpenChat();
  useWorkflowEvents();
  useVisionEvents();
  useNotificationTargets();
  const shownBefore = useRef<View | null>(null);
  if (locked) return <LockScreen />;
  const wanted = wantedView();
  const loaded = screenParts.value;
  if (!loaded[wanted]) void loadScreen(wanted);
  // Until the wanted screen's code is there, the screen shown before stays.
  const before = shownBefore.current;
  const current = loaded[wanted] || screenFailures.value[wanted] || !before || !loaded[before] ? wanted : before;
  const parts = loaded[current];
  if (parts) shownBefore.current = current;
  const hasColumn = current !== 'settings' && current !== 'dashboard' && current !== 'stats' && current !== 'publishing';
  return (
    <div
      class="shell"
      data-screen="home"
      data-view={current}
      data-compact={preferences.value.compactDock ? 'true' : 'false'}
      data-list-open={listOpen.value ? 'true' : 'false'}
      data-drawer={drawerTask.value ? 'open' : 'closed'}
    >
      <Rail current={current} />
      {hasColumn ? (
        <aside class="column" aria-label={railLabel(current)}>
          {parts?.Column ? <parts.Column /> : null}
        </aside>
      ) : null}
      {hasColumn ? <div class="column-scrim" aria-hidden="true" onClick={() => (listOpen.value = false)} /> : null}
      <main class="main">
        <Banners />
        {parts ? <parts.Pane /> : <ScreenLoading current={current} />}
      </main>
      <RunDrawer />
      <Toasts />
      {pendingLeave.value ? (
        <Confirm title={t('leaveTitle')} text={t('leaveText')} confirm={t('leave')} cancel={t('stay')} onConfirm={confirmLeave} onClose={stayOnForm} />
      ) : null}
    </div>
  );
}
