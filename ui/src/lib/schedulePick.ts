import { signal } from '@preact/signals';

// What the other screens need of schedules (the one picked, a draft to open,
// the records), apart from the schedules screen's own
// code so that they do not load it.
export interface Schedule {
  id: string;
  name?: string;
  prompt?: string;
  agentId?: string;
  time?: string;
  moreTimes?: string[];
  days?: number[];
  watch?: boolean;
  until?: string;
  everyMinutes?: number;
  watchUrls?: string[];
  news?: boolean;
  newsFeeds?: string[];
  newsHours?: number;
  enabled?: boolean;
  ended?: boolean;
  endAt?: number | null;
  effort?: string | null;
  model?: string;
  accountId?: string;
  briefing?: boolean;
  suggest?: boolean;
  includeIdeas?: boolean;
  autoApprove?: boolean;
  scopeChanged?: boolean;
  lastRunAt?: number | null;
  lastResult?: string | null;
  lastError?: string | null;
  [key: string]: unknown;
}

export const selectedSchedule = signal<string | null>(null);
// An unsaved schedule to open in the editor (a proposal the user edits).
export const scheduleDraft = signal<Schedule | null>(null);

export function scheduleRecords(settings: Record<string, unknown>[]): Schedule[] {
  return settings.filter(
    (s): s is Schedule => typeof s.id === 'string' && (s.kind === 'schedule' || (s.id as string).startsWith('schedule:')),
  );
}
