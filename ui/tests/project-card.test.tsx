import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { cleanup, fireEvent, screen, waitFor } from '@testing-library/preact';
import { setTransport, type CommandMessage } from '../src/bridge';
import { ProjectCard } from '../src/screens/ProjectCard';

let root: HTMLElement;
let calls: CommandMessage[] = [];

// A stand-in for the card command: one card, one waiting proposal.
function cardBackend() {
  const card: Record<string, string> = { about: 'A shop', decisions: '', now: '', brand: '' };
  let proposals = [{ id: 'project-card-proposal:1', section: 'now', text: 'Beta launch', replace: false, agentName: 'Ada' }];
  setTransport({
    async post(message) {
      calls.push(message);
      const payload = (message.args.payload ?? {}) as Record<string, unknown>;
      if (message.name !== 'project_card_action') throw new Error('unknown command');
      if (message.args.action === 'get') return { card: { ...card }, proposals };
      if (message.args.action === 'save') return Object.assign(card, payload.sections);
      if (message.args.action === 'accept') {
        card.now = 'Beta launch';
        proposals = [];
        return card;
      }
      throw new Error('This proposal is no longer there');
    },
  });
}

beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
  root = document.getElementById('root')!;
  calls = [];
});

afterEach(() => {
  render(null, root);
  cleanup();
  setTransport(null);
});

describe('project card', () => {
  it('saves the edited sections and accepts a proposal', async () => {
    cardBackend();
    render(<ProjectCard id="p1" />, root);
    const about = (await screen.findByLabelText('What the project is about')) as HTMLTextAreaElement;
    expect(about.value).toBe('A shop');
    fireEvent.input(screen.getByLabelText('Brand rules'), { target: { value: 'Lower case' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save the card' }));
    await waitFor(() => expect(calls.some((c) => c.args.action === 'save')).toBe(true));
    const saved = calls.find((c) => c.args.action === 'save')!;
    expect((saved.args.payload as { sections: Record<string, string> }).sections.brand).toBe('Lower case');

    expect(screen.getByText('Ada proposes for “What we are working on now”')).toBeTruthy();
    const accept = screen.getByRole('button', { name: 'Accept' }) as HTMLButtonElement;
    await waitFor(() => expect(accept.disabled).toBe(false)); // the save has finished
    fireEvent.click(accept);
    await waitFor(() => expect(screen.queryByTestId('card-proposal')).toBeNull());
    expect(calls.find((c) => c.args.action === 'accept')!.args.payload).toEqual({ id: 'project-card-proposal:1' });
    expect(((await screen.findByLabelText('What we are working on now')) as HTMLTextAreaElement).value).toBe('Beta launch');
  });

  it('shows a refused dismissal as the computer worded it', async () => {
    cardBackend();
    render(<ProjectCard id="p1" />, root);
    fireEvent.click(await screen.findByRole('button', { name: 'Dismiss' }));
    expect((await screen.findByRole('alert')).textContent).toContain('This proposal is no longer there');
  });
});
