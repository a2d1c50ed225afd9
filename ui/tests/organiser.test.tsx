import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { setTransport, type CommandMessage } from '../src/bridge';
import { answeringBackend } from './fake-backend';
import { OrganiserPane, organiserSection } from '../src/screens/Organiser';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';
import { selectedChat, view } from '../src/lib/nav';

afterEach(() => {
  cleanup();
  setTransport(null);
  workspaceData.value = emptyWorkspace;
  selectedChat.value = null;
  view.value = 'chats';
});

const backend = answeringBackend;

const actions = (sent: CommandMessage[], name: string) =>
  sent.filter((m) => m.name === name).map((m) => [m.args.action, m.args.payload]);

describe('organiser', () => {
  it('checks off a to-do and assigns it to an agent through the todo command', async () => {
    let items = [{ id: 'todo-1', title: 'Buy stamps', status: 'open', owner: 'user' }];
    const sent = backend(({ name, args }) => {
      if (name !== 'todo_action') throw new Error(`unexpected ${name}`);
      if (args.action === 'directory') return { agents: [{ id: 'ag1', name: 'Ada' }], projects: [] };
      if (args.action === 'save') {
        const p = args.payload as Record<string, string>;
        items = items.map((i) => (i.id === p.id ? { ...i, ...p } : i));
        return items[0];
      }
      return items;
    });
    organiserSection.value = 'todos';
    render(<OrganiserPane />);
    const box = await screen.findByRole('checkbox', { name: 'Buy stamps' });
    fireEvent.change(screen.getByRole('combobox', { name: 'Assign Buy stamps' }), { target: { value: 'ag1' } });
    await waitFor(() => expect(actions(sent, 'todo_action')).toContainEqual(['save', { id: 'todo-1', owner: 'ag1' }]));
    fireEvent.click(box);
    await waitFor(() => expect(actions(sent, 'todo_action')).toContainEqual(['save', { id: 'todo-1', status: 'done' }]));
    await waitFor(() => expect(screen.getByRole('checkbox', { name: 'Buy stamps' })).toHaveProperty('checked', true));
  });

  it('shows the backend message when a to-do is refused', async () => {
    backend(({ args }) => {
      if (args.action === 'save') throw new Error('Use a due day like 2026-11-20');
      return args.action === 'directory' ? { agents: [], projects: [] } : [];
    });
    organiserSection.value = 'todos';
    render(<OrganiserPane />);
    fireEvent.input(await screen.findByLabelText('Task'), { target: { value: 'Pay rent' } });
    fireEvent.click(screen.getByRole('button', { name: 'Add to-do' }));
    expect(await screen.findByRole('alert')).toHaveProperty('textContent', 'Use a due day like 2026-11-20');
  });

  it('lists the chats schedules report into by their schedule and opens one', async () => {
    workspaceData.value = {
      ...emptyWorkspace,
      settings: [{ id: 'schedule:m', kind: 'schedule', name: 'Morning news', conversationId: 'c-own' }],
      tasks: { t1: { id: 't1', status: 'completed', conversationId: 'c-ran', scheduleId: 'schedule:m' } },
    };
    const sent = backend(({ args }) => {
      if (args.action === 'reportChats') return ['c-own', 'c-unknown', 'c-ran'];
      return args.action === 'directory' ? { agents: [], projects: [] } : [];
    });
    organiserSection.value = 'todos';
    view.value = 'organiser';
    render(<OrganiserPane />);
    const list = await screen.findByRole('list', { name: 'Schedule report chats' });
    expect([...list.querySelectorAll('[data-report-chat]')].map((b) => [b.getAttribute('data-report-chat'), b.textContent])).toEqual([
      ['c-own', 'Morning news'],
      ['c-ran', 'Morning news'],
      ['c-unknown', 'Report chat'],
    ]);
    expect(actions(sent, 'todo_action')).toContainEqual(['reportChats', {}]);
    fireEvent.click(list.querySelector('[data-report-chat=c-ran]')!);
    expect(selectedChat.value).toBe('c-ran');
    expect(view.value).toBe('chats');
  });

  it('opens a journal day and saves its note', async () => {
    const view = { day: '2026-04-01', done: 2, failed: 1, agents: [{ name: 'Ada', runs: 3 }], projects: [], plans: [], items: [{ at: 1, status: 'failed', agent: 'Ada', project: '', title: 'Fix the shop' }], note: '' };
    const sent = backend(({ args }) => {
      if (args.action === 'days') return [{ day: '2026-04-01', runs: 3, note: false }];
      if (args.action === 'day') return view;
      return true;
    });
    organiserSection.value = 'journal';
    render(<OrganiserPane />);
    expect(await screen.findByText('Fix the shop')).toBeTruthy();
    expect(screen.getByText('Done: 2 · Failed: 1')).toBeTruthy();
    fireEvent.input(screen.getByLabelText('Note for the day'), { target: { value: 'Calm day' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(actions(sent, 'journal_action')).toContainEqual(['save', { day: '2026-04-01', note: 'Calm day' }]));
  });
});
