import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { VirtualList } from '../src/components/VirtualList';
import { Dialog } from '../src/components/Dialog';
import { isNotBuilt, probe } from '../src/lib/capabilities';
import { setTransport } from '../src/bridge';
import { keepFocus } from '../src/lib/focus';
import { useState } from 'preact/hooks';

afterEach(() => {
  cleanup();
  setTransport(null);
});

describe('long lists', () => {
  it('puts only the rows in view into the document', () => {
    const items = Array.from({ length: 5000 }, (_, i) => ({ id: `r${i}` }));
    render(<VirtualList items={items} keyOf={(i) => i.id} estimate={() => 56} label="Rows" role="list" rowRole="listitem" render={(i) => <span>{i.id}</span>} />);
    const rows = screen.getAllByRole('listitem');
    expect(rows.length).toBeGreaterThan(5);
    expect(rows.length).toBeLessThan(40);
    expect(screen.getByRole('list', { name: 'Rows' }).querySelector('.vspace')!.getAttribute('style')).toContain(`${5000 * 56}px`);
  });
});

describe('dialogs', () => {
  it('close on Escape and keep Tab inside', () => {
    let closed = 0;
    render(
      <Dialog title="Add" onClose={() => closed++}>
        <input aria-label="first" data-autofocus />
        <button type="button">last</button>
      </Dialog>,
    );
    const dialog = screen.getByRole('dialog', { name: 'Add' });
    const last = screen.getByRole('button', { name: 'last' });
    last.focus();
    fireEvent.keyDown(last, { key: 'Tab' });
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Close');
    fireEvent.keyDown(dialog, { key: 'Escape' });
    expect(closed).toBe(1);
  });
});

describe('commands that are not built', () => {
  it('are told apart from refusals of a built command', async () => {
    expect(isNotBuilt(new Error('The command create_run is not available: Agent requests and task queue is not built in this version of Velmar'))).toBe(true);
    expect(isNotBuilt(new Error('Missing or invalid argument: conversationId'))).toBe(false);
    setTransport({ post: async () => Promise.reject(new Error('State not managed for "services" of command create_run: the workspace is not open')) });
    expect(await probe('create_run')).toBe(true);
    setTransport({ post: async (m) => Promise.reject(new Error(`The command ${m.name} is not available: x`)) });
    expect(await probe('cancel_run')).toBe(false);
    setTransport(null);
    expect(await probe('decide_run')).toBe(false);
  });
});

describe('focus stays with the user', () => {
  function Card() {
    const [state, setState] = useState<'open' | 'busy' | 'gone'>('open');
    return (
      <section>
        <button type="button">Earlier</button>
        <div class="card">
          {state !== 'gone' ? (
            <button type="button" disabled={state === 'busy'} onClick={() => setState('busy')}>
              Act
            </button>
          ) : null}
          <button type="button" onClick={() => setState('gone')}>
            Dismiss
          </button>
          <button type="button" onClick={() => setState('open')}>
            Done
          </button>
        </div>
      </section>
    );
  }

  it('comes back to a control once its action ends, and goes to the nearest one when it leaves', async () => {
    const stop = keepFocus();
    render(<Card />);
    const act = screen.getByRole('button', { name: 'Act' });
    act.focus();
    fireEvent.click(act);
    // Disabled while its action runs, the control loses focus to the page,
    // and gets it back once enabled.
    act.blur();
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    await waitFor(() => expect(document.activeElement).toBe(act));
    // When it leaves, focus goes to the first control left in its card, not
    // to the page nor to earlier controls.
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Dismiss' })));
    // A press on the page itself leaves focus there, whatever changes next.
    fireEvent.mouseDown(document.body);
    (document.activeElement as HTMLElement).blur();
    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    await new Promise((r) => setTimeout(r, 0));
    expect(document.activeElement).toBe(document.body);
    stop();
  });

  it('a dialog gives focus back to its opener, even when the opener was drawn anew', async () => {
    function Host() {
      const [open, setOpen] = useState(false);
      const [round, setRound] = useState(0);
      return (
        <>
          <button key={round} type="button" data-action="open-dialog" onClick={() => setOpen(true)}>
            Open
          </button>
          {open ? (
            <Dialog title="Ask" onClose={() => { setRound(round + 1); setOpen(false); }}>
              <input aria-label="Name" data-autofocus />
            </Dialog>
          ) : null}
        </>
      );
    }
    render(<Host />);
    const opener = screen.getByRole('button', { name: 'Open' });
    opener.focus();
    fireEvent.click(opener);
    await waitFor(() => expect(document.activeElement?.getAttribute('aria-label')).toBe('Name'));
    fireEvent.keyDown(screen.getByLabelText('Name'), { key: 'Escape' });
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(opener.isConnected).toBe(false);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Open' })));
  });
});
