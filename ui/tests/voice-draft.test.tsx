import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/preact';
import { setTransport } from '../src/bridge';
import { capabilities } from '../src/lib/capabilities';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';
import { language, loadTable } from '../src/locales';
import { workspace } from '../src/status';
import { BusinessProfileSettings } from '../src/screens/BusinessProfileSettings';
import { answeringBackend } from './fake-backend';

afterEach(() => {
  cleanup();
  setTransport(null);
  capabilities.value = {};
  workspaceData.value = emptyWorkspace;
  workspace.value = { kind: 'checking' };
  language.value = 'en';
});

const claude = { id: 'k1', alias: 'Claude', method: 'claude-code', provider: 'anthropic', status: 'connected' };
const profile = { id: 'business-profile', name: 'Acme', tone: 'My own tone', voiceSamples: 'Hi folks! Fresh beans today, come by.' };

function open(accounts: Record<string, unknown>[], answer: (args: Record<string, unknown>) => unknown) {
  capabilities.value = { draft: true, workspace_call: true };
  workspace.value = { kind: 'ready' };
  workspaceData.value = { ...emptyWorkspace, loaded: true, accounts: accounts as never, settings: [profile] as never };
  const sent = answeringBackend(({ name, args }) => {
    if (name === 'draft') return answer(args);
    if (name === 'workspace_call' && args.action === 'save') return true;
    return { agents: [], projects: [], accounts, settings: [profile], tasks: [] };
  });
  render(<BusinessProfileSettings />);
  return { sent, section: within(screen.getByTestId('business-profile')) };
}

const value = (section: ReturnType<typeof within>, label: string) => (section.getByLabelText(label) as HTMLInputElement).value;

describe('the voice draft in the business profile', () => {
  it('sends the samples in the chosen language and fills the voice fields, keeping one the model left empty', async () => {
    await loadTable('de');
    language.value = 'de';
    const { sent, section } = open([claude], () => ({ tone: '', voiceWords: 'frisch, Bohnen', voiceAvoid: 'Fachjargon', formality: 'informal' }));
    fireEvent.click(section.getByRole('button', { name: 'Stil aus den Beispielen beschreiben' }));
    await section.findByText(/Aus den Beispielen ausgefüllt/);
    expect(sent.filter((m) => m.name === 'draft').map((m) => m.args)).toEqual([{ kind: 'voice', input: profile.voiceSamples, language: 'de' }]);
    expect(value(section, 'Wie es schreibt: Ton')).toBe('My own tone');
    expect(value(section, 'Wie es schreibt: Wörter und Wendungen, die es nutzt')).toBe('frisch, Bohnen');
    expect(value(section, 'Wie es schreibt: Wörter und Gewohnheiten, die es meidet')).toBe('Fachjargon');
    expect(value(section, 'Kundenanrede')).toBe('informal');
    // Nothing is stored until the profile is saved.
    expect(sent.some((m) => m.args.action === 'save')).toBe(false);
    fireEvent.click(section.getByRole('button', { name: 'Vorherigen Text zurückholen' }));
    expect(value(section, 'Wie es schreibt: Wörter und Wendungen, die es nutzt')).toBe('');
    expect(value(section, 'Kundenanrede')).toBe('');
  });

  it("saves the drafted fields with the profile, and shows the engine's refusal as worded", async () => {
    let refuse = true;
    const { sent, section } = open([claude], () => (refuse ? Promise.reject(new Error('The draft took too long; try again')) : { tone: 'Warm and short.', voiceWords: '', voiceAvoid: '', formality: '' }));
    fireEvent.click(section.getByRole('button', { name: 'Describe the voice from the samples' }));
    expect(await section.findByText('The draft took too long; try again')).toBeTruthy();
    expect(value(section, 'How it writes: tone')).toBe('My own tone');
    refuse = false;
    fireEvent.click(section.getByRole('button', { name: 'Describe the voice from the samples' }));
    await waitFor(() => expect(value(section, 'How it writes: tone')).toBe('Warm and short.'));
    expect(section.queryByText('The draft took too long; try again')).toBeNull();
    fireEvent.click(section.getByRole('button', { name: 'Save profile' }));
    await section.findByText('Saved');
    expect(sent.filter((m) => m.args.action === 'save').map((m) => m.args.payload)).toEqual([{ kind: 'settings', value: { ...profile, tone: 'Warm and short.' } }]);
  });

  it('lets the user choose which account reads the samples when there are several', async () => {
    const codex = { id: 'k2', alias: 'Codex', method: 'codex', provider: 'openai', status: 'connected' };
    const { sent, section } = open([claude, codex], () => ({ tone: 'Plain.', voiceWords: '', voiceAvoid: '', formality: '' }));
    fireEvent.change(section.getByLabelText('Account that reads the samples'), { target: { value: 'k2' } });
    fireEvent.click(section.getByRole('button', { name: 'Describe the voice from the samples' }));
    await waitFor(() => expect(value(section, 'How it writes: tone')).toBe('Plain.'));
    expect(sent.filter((m) => m.name === 'draft').map((m) => m.args)).toEqual([{ kind: 'voice', input: profile.voiceSamples, language: 'en', accountId: 'k2' }]);
  });

  it('is offered only with samples and a connected Claude Code or Codex account', () => {
    const { section } = open([{ ...claude, status: 'disconnected' }, { id: 'k2', alias: 'Key', method: 'api', provider: 'openai-api', status: 'connected' }], () => null);
    expect(section.queryByRole('button', { name: 'Describe the voice from the samples' })).toBeNull();
    cleanup();
    const again = open([claude], () => null).section;
    // One usable account: nothing to choose.
    expect(again.queryByLabelText('Account that reads the samples')).toBeNull();
    fireEvent.input(again.getByLabelText('How it writes: samples of its own texts'), { target: { value: '  ' } });
    expect(again.getByRole('button', { name: 'Describe the voice from the samples' }).hasAttribute('disabled')).toBe(true);
  });
});
