import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { setTransport } from '../src/bridge';
import { answeringBackend } from './fake-backend';
import { chatFilters, noFilters, normalTags, searchChats, searchRequest } from '../src/lib/conversations';
import { ChatFilterPanel, TagEditor, lastChatEntry, lastChatFrom, useLastOpenChat } from '../src/screens/ChatOrganize';
import { selectedChat } from '../src/lib/nav';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';
import { areaTables, describeLocaleTables } from './locale-tables';

afterEach(() => {
  cleanup();
  setTransport(null);
  chatFilters.value = noFilters;
  selectedChat.value = null;
  workspaceData.value = emptyWorkspace;
});

describeLocaleTables('chat list texts', areaTables('chatExtras'));

describe('the chat search with its filters', () => {
  it('sends only the filters that are set, and dates only as dates', () => {
    expect(searchRequest('  ', 0, noFilters)).toEqual({ offset: 0 });
    expect(searchRequest('otter', 100, { agent: 'a1', project: 'p1', kind: 'imported', archived: true, from: '2026-01-01', to: '2026-13' })).toEqual({
      offset: 100,
      query: 'otter',
      agent: 'a1',
      project: 'p1',
      kind: 'imported',
      archived: true,
      from: '2026-01-01',
    });
  });

  it('searches again when a filter changes and says how many are on', async () => {
    const sent = answeringBackend(({ args }) => (args.action === 'search' ? { total: 0, items: [] } : {}));
    workspaceData.value = { ...emptyWorkspace, loaded: true, agents: [{ id: 'a1', name: 'Writer' }], projects: [{ id: 'p1', name: 'Travel' }] };
    render(<ChatFilterPanel />);
    fireEvent.click(screen.getByRole('button', { name: 'Filters' }));
    fireEvent.change(screen.getByLabelText('Agent'), { target: { value: 'a1' } });
    fireEvent.click(screen.getByLabelText('Archived chats'));
    await waitFor(() => expect(sent.filter((m) => m.args.action === 'search')).toHaveLength(2));
    expect(sent.filter((m) => m.args.action === 'search').at(-1)!.args.payload).toEqual({ offset: 0, agent: 'a1', archived: true });
    expect(screen.getByRole('button', { name: '2 filters on' })).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Clear filters' }));
    expect(chatFilters.value).toEqual(noFilters);
    await searchChats('');
  });
});

describe('tags of a chat', () => {
  it('keeps tags trimmed and without repeats, adds on Enter and removes one', async () => {
    expect(normalTags([' trip ', 'Trip', '', 'a  b'])).toEqual(['trip', 'a b']);
    expect(normalTags(Array.from({ length: 60 }, (_, i) => `t${i}`))).toHaveLength(50);
    const sent = answeringBackend(({ args }) => (args.action === 'search' ? { total: 0, items: [] } : true));
    let done = 0;
    render(<TagEditor id="c1" tags={['trip']} onDone={() => done++} />);
    const field = screen.getByLabelText('Add a tag');
    fireEvent.input(field, { target: { value: 'Trip ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.input(field, { target: { value: 'beach' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.click(screen.getByRole('button', { name: 'Remove tag trip' }));
    await waitFor(() => expect(done).toBe(2));
    expect(sent.filter((m) => m.args.action === 'organize').map((m) => m.args.payload)).toEqual([
      { id: 'c1', patch: { tags: ['trip', 'beach'] } },
      { id: 'c1', patch: { tags: [] } },
    ]);
  });
});

function Remember() {
  useLastOpenChat();
  return null;
}

describe('the last open chat', () => {
  it('reads only its own stored form', () => {
    expect(lastChatFrom(lastChatEntry('c9'))).toBe('c9');
    for (const bad of [undefined, '', '{', '{"version":2,"value":{"lastOpen":"c9"}}', '{"version":1,"value":{"lastOpen":3}}']) expect(lastChatFrom(bad)).toBeNull();
  });

  it('opens the chat open at the last close when it still exists, then remembers each chat opened', async () => {
    const sent = answeringBackend(({ name, args }) => {
      if (name === 'load_state') return { conversations: lastChatEntry('c1') };
      if (name === 'workspace_call' && args.action === 'conversation') return { header: { id: 'c1' }, messages: [] };
      return null;
    });
    render(<Remember />);
    expect(selectedChat.value).toBeNull();
    workspaceData.value = { ...emptyWorkspace, loaded: true };
    await waitFor(() => expect(selectedChat.value).toBe('c1'));
    selectedChat.value = 'new';
    selectedChat.value = 'c2';
    await waitFor(() => expect(sent.filter((m) => m.name === 'save_entry')).toHaveLength(1));
    expect(sent.find((m) => m.name === 'save_entry')!.args).toEqual({ key: 'conversations', value: lastChatEntry('c2') });
  });

  it('leaves the list without a chat when the last one was deleted', async () => {
    answeringBackend(({ name }) => {
      if (name === 'load_state') return { conversations: lastChatEntry('gone') };
      if (name === 'workspace_call') throw new Error('Conversation not found');
      return null;
    });
    workspaceData.value = { ...emptyWorkspace, loaded: true };
    render(<Remember />);
    await new Promise((r) => setTimeout(r, 20));
    expect(selectedChat.value).toBeNull();
  });
});
