import { describe, expect, it } from 'vitest';
import { fireEvent, screen, waitFor } from '@testing-library/preact';
import { start } from '../src/main';
import { selectedAgent } from '../src/lib/nav';
import { agentAddressTables } from '../src/locales/agentAddress';
import { makeBackend } from './fake-backend';
import { windowRoot } from './window-root';
import { describeLocaleTables } from './locale-tables';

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

describeLocaleTables('agent address texts', agentAddressTables);
