import { language } from './index';

// The Automation screen's texts. English first; a language without its own
// table here shows English.
const en = {
  title: 'Schedules',
  newSchedule: 'New schedule',
  none: 'No schedules yet. A schedule starts an agent at set times, or watches web pages for changes.',
  name: 'Name',
  agent: 'Agent',
  chooseAgent: 'Choose an agent',
  task: 'Task for the agent',
  kind: 'When',
  kindTimes: 'At set times',
  kindWatch: 'Check at an interval',
  times: 'Times of day',
  timesHint: 'Up to 12, separated by commas, like 07:00, 19:00',
  from: 'From',
  until: 'Until',
  every: 'Every (minutes)',
  days: 'Days',
  pages: 'Watched pages',
  pagesHint: 'One address per line; the agent starts only when a page changed',
  enabled: 'Switched on',
  autoApprove: 'Start runs without asking',
  autoApproveHint: 'Bound to what {agent} may do now ({permission}); if that changes, runs wait for you again.',
  confirm: 'I confirm this schedule, including whether its runs start without asking',
  save: 'Save schedule',
  saved: 'Schedule saved',
  runNow: 'Run now',
  started: 'The run was started',
  remove: 'Delete',
  removeTitle: 'Delete this schedule?',
  removeText: 'Its runs stay in their conversations.',
  lastRun: 'Last run',
  nextRun: 'Next run',
  never: 'Not yet',
  off: 'Switched off',
  ended: 'Ended',
  scopeChanged: 'Waits for your approval: the agent changed since you allowed starting without asking',
  history: 'History',
  noHistory: 'No runs yet.',
  notStarted: '“{name}” did not start: {error}',
  fired: '“{name}” started',
} as const;

export type ScheduleTextKey = keyof typeof en;
const tables: Record<string, Partial<Record<ScheduleTextKey, string>>> = { en };

export function st(key: ScheduleTextKey, values?: Record<string, string | number>): string {
  const text = tables[language.value]?.[key] ?? en[key];
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
}
