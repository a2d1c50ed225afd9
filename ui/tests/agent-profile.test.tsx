import { describe, expect, it } from 'vitest';
import { fireEvent, screen, waitFor } from '@testing-library/preact';
import { start } from '../src/main';
import { selectedAgent } from '../src/lib/nav';
import { makeBackend } from './fake-backend';
import { windowRoot } from './window-root';
import { areaTables, describeLocaleTables } from './locale-tables';

const account = { id: 'k1', alias: 'Codex', method: 'codex', provider: 'openai', status: 'connected' };
const root = windowRoot('agents', () => (selectedAgent.value = 'a1'));

describe('how an agent addresses the user', () => {
  it('shows the stored form of address and saves the edited one trimmed', async () => {
    const backend = makeBackend({ state: { agents: [{ id: 'a1', name: 'Ada', accountId: 'k1', permission: 'work', addressAs: 'Jan' }], accounts: [account] } });
    await start(root());
    const field = (await screen.findByLabelText('How it addresses you')) as HTMLInputElement;
    expect(field.value).toBe('Jan');
    fireEvent.input(field, { target: { value: '  Dr. Novak ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(backend.actions('save')).toHaveLength(1));
    expect(backend.actions('save')[0].args.payload).toMatchObject({ kind: 'agents', value: { id: 'a1', addressAs: 'Dr. Novak' } });
  });

  it('leaves no form of address in the record when the field is emptied', async () => {
    const backend = makeBackend({ state: { agents: [{ id: 'a1', name: 'Ada', accountId: 'k1', permission: 'work', addressAs: 'Jan' }], accounts: [account] } });
    await start(root());
    fireEvent.input(await screen.findByLabelText('How it addresses you'), { target: { value: '   ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(backend.actions('save')).toHaveLength(1));
    expect(backend.actions('save')[0].args.payload.value).not.toHaveProperty('addressAs');
  });
});

describe('the projects an agent works in', () => {
  const projects = [
    { id: 'p1', name: 'Shop' },
    { id: 'p2', name: 'Blog' },
    { id: 'p3', name: 'Books' },
  ];
  it('stores the ticked projects in the listed order and keeps ids of projects that are gone', async () => {
    const backend = makeBackend({ state: { agents: [{ id: 'a1', name: 'Ada', accountId: 'k1', permission: 'work', projects: ['p2', 'gone'] }], accounts: [account], projects } });
    await start(root());
    const blog = (await screen.findByLabelText('Blog')) as HTMLInputElement;
    expect(blog.checked).toBe(true);
    expect((screen.getByLabelText('Shop') as HTMLInputElement).checked).toBe(false);
    fireEvent.click(screen.getByLabelText('Shop'));
    fireEvent.click(screen.getByLabelText('Books'));
    fireEvent.click(blog);
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(backend.actions('save')).toHaveLength(1));
    expect(backend.actions('save')[0].args.payload.value.projects).toEqual(['p1', 'p3', 'gone']);
  });

  it('leaves a list the user did not touch as it was stored', async () => {
    const backend = makeBackend({ state: { agents: [{ id: 'a1', name: 'Ada', accountId: 'k1', permission: 'work', projects: 'p1' }], accounts: [account], projects } });
    await start(root());
    fireEvent.input(await screen.findByLabelText('Role'), { target: { value: 'writer' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(backend.actions('save')).toHaveLength(1));
    expect(backend.actions('save')[0].args.payload.value.projects).toBe('p1');
  });

  it('drops the list when every project is unticked', async () => {
    const backend = makeBackend({ state: { agents: [{ id: 'a1', name: 'Ada', accountId: 'k1', permission: 'work', projects: ['p2'] }], accounts: [account], projects } });
    await start(root());
    fireEvent.click(await screen.findByLabelText('Blog'));
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(backend.actions('save')).toHaveLength(1));
    expect(backend.actions('save')[0].args.payload.value).not.toHaveProperty('projects');
  });
});

describeLocaleTables('agent profile texts', areaTables('agentProfile'));
