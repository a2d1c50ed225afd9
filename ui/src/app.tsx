import { useEffect } from 'preact/hooks';
import { BarChart3, Bot, CalendarClock, LayoutDashboard, FolderKanban, Files, Images, KeyRound, LifeBuoy, Megaphone, MessagesSquare, NotebookPen, Settings, Telescope, TriangleAlert, X, type LucideIcon } from 'lucide-preact';
import { t, type TextKey } from './locales';
import { bt } from './locales/boards';
import { globalKeyAction } from './lib/keys';
import { keepFocus } from './lib/focus';
import { availableViews, drawerTask, go, listOpen, searchFocus, startNewChat, view, type View } from './lib/nav';
import { useNotificationTargets } from './lib/notifications';
import { preferences } from './lib/prefs';
import { progress } from './lib/progress';
import { workspaceError } from './lib/workspace';
import { Toasts } from './components/Toasts';
import { LockScreen, useAppLock } from './components/LockScreen';
import { Confirm } from './components/Dialog';
import { confirmLeave, pendingLeave, requestLeave, stayOnForm } from './lib/leave';
import { AccountColumn, AccountPane } from './screens/Accounts';
import { AgentColumn, AgentPane } from './screens/Agents';
import { ChatColumn, ChatPane, closeListWhenNarrow } from './screens/Chats';
import { OrganiserColumn, OrganiserPane } from './screens/Organiser';
import { FilesColumn, FilesPane } from './screens/Files';
import { useVisionEvents, VisionColumn, VisionPane } from './screens/Vision';
import { MediaColumn, MediaPane } from './screens/Media';
import { PublishingPane } from './screens/Publishing';
import { pubt } from './locales/publishing';
import { ProjectColumn, ProjectPane } from './screens/Projects';
import { closeDrawer, RunDrawer } from './screens/RunDrawer';
import { ScheduleColumn, SchedulePane, useScheduleEvents } from './screens/Schedules';
import { useWindowMemoryNotes } from './lib/windowMemory';
import { useLastOpenChat } from './screens/ChatOrganize';
import { HelpColumn, HelpPane } from './screens/Help';
import { ht } from './locales/helpScreen';
import './styles/workflows.css';
import './styles/teams.css';
import './styles/dashboard.css';
import { AutomationTabs, WorkflowColumn, WorkflowPane, automationTab, useWorkflowEvents } from './screens/Workflows';
import { SettingsPane } from './screens/Settings';
import { DashboardPane } from './screens/Dashboard';
import { StatisticsPane } from './screens/Statistics';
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

function Column({ current }: { current: View }) {
  switch (current) {
    case 'chats':
      return <ChatColumn />;
    case 'agents':
      return <AgentColumn />;
    case 'projects':
      return <ProjectColumn />;
    case 'automation':
      return (
        <>
          <AutomationTabs />
          {automationTab.value === 'workflows' ? <WorkflowColumn /> : <ScheduleColumn />}
        </>
      );
    case 'organiser':
      return <OrganiserColumn />;
    case 'vision':
      return <VisionColumn />;
    case 'files':
      return <FilesColumn />;
    case 'media':
      return <MediaColumn />;
    case 'accounts':
      return <AccountColumn />;
    case 'help':
      return <HelpColumn />;
    default:
      return null;
  }
}

function Pane({ current }: { current: View }) {
  switch (current) {
    case 'dashboard':
      return <DashboardPane />;
    case 'chats':
      return <ChatPane />;
    case 'agents':
      return <AgentPane />;
    case 'projects':
      return <ProjectPane />;
    case 'automation':
      return automationTab.value === 'workflows' ? <WorkflowPane /> : <SchedulePane />;
    case 'organiser':
      return <OrganiserPane />;
    case 'vision':
      return <VisionPane />;
    case 'files':
      return <FilesPane />;
    case 'media':
      return <MediaPane />;
    case 'accounts':
      return <AccountPane />;
    case 'stats':
      return <StatisticsPane />;
    case 'help':
      return <HelpPane />;
    case 'publishing':
      return <PublishingPane />;
    default:
      return <SettingsPane />;
  }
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
  if (locked) return <LockScreen />;
  const views = availableViews.value;
  // A screen whose commands are not there falls back to what is.
  const current = views.includes(view.value) ? view.value : views[0];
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
          <Column current={current} />
        </aside>
      ) : null}
      {hasColumn ? <div class="column-scrim" aria-hidden="true" onClick={() => (listOpen.value = false)} /> : null}
      <main class="main">
        <Banners />
        <Pane current={current} />
      </main>
      <RunDrawer />
      <Toasts />
      {pendingLeave.value ? (
        <Confirm title={t('leaveTitle')} text={t('leaveText')} confirm={t('leave')} cancel={t('stay')} onConfirm={confirmLeave} onClose={stayOnForm} />
      ) : null}
    </div>
  );
}
