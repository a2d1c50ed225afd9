import { useState } from 'preact/hooks';
import { CalendarClock } from 'lucide-preact';
import { t } from '../locales';
import { openChat } from '../lib/nav';
import { workspaceData } from '../lib/workspace';
import type { Message } from '../lib/types';

export interface ReportLink {
  conversation: string;
  name: string;
}

function scheduleName(id: unknown): string {
  if (typeof id !== 'string') return '';
  const schedule = workspaceData.value.settings.find((s) => s.id === id);
  return schedule && typeof schedule.name === 'string' ? schedule.name : '';
}

// The report conversations this chat's pointer messages lead to, newest
// first, each once.
export function reportLinks(messages: Message[], self: string): ReportLink[] {
  const seen = new Set<string>();
  const out: ReportLink[] = [];
  for (let i = messages.length - 1; i >= 0; i--) {
    const meta = messages[i].metadata;
    if (!meta || typeof meta !== 'object' || Array.isArray(meta)) continue;
    const { reportConversation, scheduleId } = meta as Record<string, unknown>;
    if (typeof reportConversation !== 'string' || !reportConversation || reportConversation === self) continue;
    if (seen.has(reportConversation)) continue;
    seen.add(reportConversation);
    out.push({ conversation: reportConversation, name: scheduleName(scheduleId) });
  }
  return out;
}

// The calendar icon in the chat's header that the report pointers name:
// it opens the report, or lists them when schedules report from several chats.
export function ReportButton(props: { messages: Message[]; chatId: string }) {
  const [open, setOpen] = useState(false);
  const links = reportLinks(props.messages, props.chatId);
  if (!links.length) return null;
  const label = links.length === 1 && links[0].name ? t('scheduleReportOf', { name: links[0].name }) : t('scheduleReport');
  const go = (link: ReportLink) => {
    setOpen(false);
    openChat(link.conversation);
  };
  return (
    <div class="report-menu" onKeyDown={(e) => e.key === 'Escape' && open && (e.stopPropagation(), setOpen(false))}>
      <button
        type="button"
        class="icon-button"
        aria-label={label}
        title={label}
        data-action="open-report"
        aria-haspopup={links.length > 1 ? 'menu' : undefined}
        aria-expanded={links.length > 1 ? open : undefined}
        onClick={() => (links.length === 1 ? go(links[0]) : setOpen(!open))}
      >
        <CalendarClock size={18} aria-hidden="true" />
      </button>
      {open && links.length > 1 ? (
        <ul class="report-menu-list" role="menu" aria-label={t('scheduleReport')}>
          {links.map((link, i) => (
            <li key={link.conversation} role="none">
              <button type="button" role="menuitem" class="link-button" data-report={link.conversation} onClick={() => go(link)}>
                {link.name ? t('scheduleReportOf', { name: link.name }) : t('scheduleReportNumber', { number: i + 1 })}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
