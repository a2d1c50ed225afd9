import { describe, expect, it } from 'vitest';
import { fireEvent, screen, within } from '@testing-library/preact';
import { start } from '../src/main';
import { modelError } from '../src/screens/RoutingSettings';
import { makeBackend } from './fake-backend';
import { windowRoot } from './window-root';
import { areaTables, describeLocaleTables } from './locale-tables';

const claude = { id: 'c1', alias: 'Claude', method: 'claude-code', provider: 'anthropic', status: 'connected', models: ['claude-opus'] };
const local = { id: 'o1', alias: 'Ollama', method: 'ollama', provider: 'local', status: 'connected', models: ['llama3:8b'] };

const root = windowRoot('settings');

describe('routing settings', () => {
  it('save the mode and each role as account and model, keeping what the record had', async () => {
    const stored = { id: 'routing', mode: 'balanced', roles: { review: 'o1:llama3:8b' }, note: 'kept' };
    const backend = makeBackend({ state: { accounts: [claude, local], settings: [stored] } });
    await start(root());
    const section = within(await screen.findByTestId('routing-settings'));
    expect((section.getByDisplayValue('llama3:8b') as HTMLInputElement).name).toBe('routing-model-review');
    fireEvent.click(section.getByLabelText(/Economy/));
    const planning = within(section.getByRole('group', { name: 'Planning' }));
    fireEvent.change(planning.getByLabelText('Account'), { target: { value: 'c1' } });
    // A model of another vendor is refused beside the field; a typed one of its own is taken.
    fireEvent.input(planning.getByLabelText('Model'), { target: { value: 'gpt-5' } });
    expect(planning.getByRole('alert').textContent).toBe('This model belongs to another provider’s program.');
    expect((section.getByRole('button', { name: 'Save routing' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.input(planning.getByLabelText('Model'), { target: { value: 'claude-custom-1' } });
    fireEvent.click(section.getByRole('button', { name: 'Save routing' }));
    await section.findByText('Saved');
    expect(backend.actions('save').map((m) => m.args.payload)).toEqual([
      { kind: 'settings', value: { id: 'routing', mode: 'economy', roles: { review: 'o1:llama3:8b', planning: 'c1:claude-custom-1' }, note: 'kept' } },
    ]);
  });

  it('check models as the engine does', () => {
    expect(modelError('codex', 'claude-opus')).toBe('otherProvider');
    expect(modelError('gemini-cli', 'o3')).toBe('otherProvider');
    expect(modelError('api', '-x')).toBe('unsafeModel');
    expect(modelError('ollama', 'qwen\u0007')).toBe('unsafeModel');
    expect(modelError('claude-code', '')).toBeNull();
  });
});

describe('business profile', () => {
  it('saves what is filled in, drops what was emptied and keeps the rest of the record', async () => {
    const stored = { id: 'business-profile', name: 'Acme', hours: 'Mon–Fri', logoFile: 'kept.png' };
    const backend = makeBackend({ state: { settings: [stored] } });
    await start(root());
    const section = within(await screen.findByTestId('business-profile'));
    expect((section.getByLabelText('Business') as HTMLInputElement).value).toBe('Acme');
    fireEvent.input(section.getByLabelText('Opening hours and holidays'), { target: { value: '  ' } });
    fireEvent.input(section.getByLabelText('What it does'), { target: { value: 'Roasts coffee' } });
    fireEvent.change(section.getByLabelText('Addressing customers'), { target: { value: 'informal' } });
    fireEvent.click(section.getByRole('button', { name: 'Save profile' }));
    await section.findByText('Saved');
    expect(backend.actions('save').map((m) => m.args.payload)).toEqual([
      { kind: 'settings', value: { id: 'business-profile', name: 'Acme', about: 'Roasts coffee', formality: 'informal', logoFile: 'kept.png' } },
    ]);
  });
});

describeLocaleTables('routing texts', areaTables('routing'));
describeLocaleTables('business profile texts', areaTables('business'));
