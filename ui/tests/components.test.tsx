import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { VirtualList } from '../src/components/VirtualList';
import { Dialog } from '../src/components/Dialog';
import { isNotBuilt, probe } from '../src/lib/capabilities';
import { setTransport } from '../src/bridge';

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
