import type { ComponentType } from 'preact';
import { signal } from '@preact/signals';
import { automationTab } from './lib/appEvents';
import { messageOf } from './lib/format';
import type { View } from './lib/nav';

// Each screen's code is a chunk of its own, loaded when the screen is first
// shown: the page parses and keeps only what the user opens.
export interface ScreenParts {
  Column?: ComponentType;
  Pane: ComponentType;
}

const loaders: Record<View, () => Promise<ScreenParts>> = {
  dashboard: () => import('./screens/Dashboard').then((m) => ({ Pane: m.DashboardPane })),
  chats: () => import('./screens/Chats').then((m) => ({ Column: m.ChatColumn, Pane: m.ChatPane })),
  agents: () => import('./screens/Agents').then((m) => ({ Column: m.AgentColumn, Pane: m.AgentPane })),
  projects: () => import('./screens/Projects').then((m) => ({ Column: m.ProjectColumn, Pane: m.ProjectPane })),
  automation: () =>
    Promise.all([import('./screens/Workflows'), import('./screens/Schedules')]).then(([w, s]) => ({
      Column: () => (
        <>
          <w.AutomationTabs />
          {automationTab.value === 'workflows' ? <w.WorkflowColumn /> : <s.ScheduleColumn />}
        </>
      ),
      Pane: () => (automationTab.value === 'workflows' ? <w.WorkflowPane /> : <s.SchedulePane />),
    })),
  organiser: () => import('./screens/Organiser').then((m) => ({ Column: m.OrganiserColumn, Pane: m.OrganiserPane })),
  vision: () => import('./screens/Vision').then((m) => ({ Column: m.VisionColumn, Pane: m.VisionPane })),
  files: () => import('./screens/Files').then((m) => ({ Column: m.FilesColumn, Pane: m.FilesPane })),
  media: () => import('./screens/Media').then((m) => ({ Column: m.MediaColumn, Pane: m.MediaPane })),
  publishing: () => import('./screens/Publishing').then((m) => ({ Pane: m.PublishingPane })),
  stats: () => import('./screens/Statistics').then((m) => ({ Pane: m.StatisticsPane })),
  accounts: () => import('./screens/Accounts').then((m) => ({ Column: m.AccountColumn, Pane: m.AccountPane })),
  help: () => import('./screens/Help').then((m) => ({ Column: m.HelpColumn, Pane: m.HelpPane })),
  settings: () => import('./screens/Settings').then((m) => ({ Pane: m.SettingsPane })),
};

// The screens whose code is in the page, and why one could not be loaded.
export const screenParts = signal<Partial<Record<View, ScreenParts>>>({});
export const screenFailures = signal<Partial<Record<View, string>>>({});
const pending = new Map<View, Promise<void>>();

// Loads a screen's code once; a failed load may be asked for again.
export function loadScreen(view: View): Promise<void> {
  if (screenParts.value[view]) return Promise.resolve();
  let load = pending.get(view);
  if (!load) {
    load = loaders[view]()
      .then((parts) => {
        screenParts.value = { ...screenParts.value, [view]: parts };
        const { [view]: _, ...others } = screenFailures.value;
        screenFailures.value = others;
      })
      .catch((error: unknown) => {
        screenFailures.value = { ...screenFailures.value, [view]: messageOf(error) };
      })
      .finally(() => pending.delete(view));
    pending.set(view, load);
  }
  return load;
}
