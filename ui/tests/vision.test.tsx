import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { options, type VNode } from 'preact';
import { setTransport } from '../src/bridge';
import { answeringBackend } from './fake-backend';
import { cardPlace, pictureAddress, VisionColumn, VisionPane, visionBoard, visionBoardId, visionListing } from '../src/screens/Vision';
import { Toasts } from '../src/components/Toasts';

afterEach(() => {
  cleanup();
  setTransport(null);
  visionListing.value = null;
  visionBoard.value = null;
  visionBoardId.value = null;
});

const garden = {
  id: 'vision-board:aaa',
  name: 'Garden',
  style: '',
  view: 'collage',
  cards: [
    { id: 'c1', kind: 'goal', title: 'Raised beds', progress: 40, x: 10, y: 5, w: 30, rot: 0 },
    { id: 'c2', kind: 'image', image: 'abc.png', src: '/ws/vision/abc.png', thumb: '/ws/vision/abct.jpg', note: 'calm' },
  ],
  palette: ['#88aa66'],
};
const listing = { boards: [{ id: garden.id, name: 'Garden', count: 2, goals: 1, covers: ['/ws/vision/abct.jpg'] }], agents: [], projects: [] };

describe('the Vision screen', () => {
  it('creates a board, opens it, moves a card with the keys and edits a card', async () => {
    const sent = answeringBackend(({ name, args }) => {
      if (name !== 'vision_action') return true;
      if (args.action === 'list') return listing;
      if (args.action === 'daily') return null;
      if (args.action === 'board' || args.action === 'saveBoard') return garden;
      if (args.action === 'saveCard') return { id: 'c3', kind: 'note', title: 'New' };
      return true;
    });
    render(
      <>
        <VisionColumn />
        <VisionPane />
        <Toasts />
      </>,
    );
    await screen.findByRole('button', { name: /Garden/ });
    expect(screen.getByText('Choose a board on the left, or start a new one.')).toBeTruthy();
    fireEvent.input(screen.getByLabelText('Name of the new board'), { target: { value: 'Garden' } });
    fireEvent.click(screen.getByRole('button', { name: /Create/ }));
    await screen.findByRole('heading', { name: 'Garden', level: 1 });
    expect(sent.some((m) => m.args.action === 'saveBoard' && (m.args.payload as { name: string }).name === 'Garden')).toBe(true);

    const card = screen.getByRole('listitem', { name: 'Open card Raised beds' });
    fireEvent.keyDown(card, { key: 'ArrowRight', shiftKey: true });
    await waitFor(() => expect(sent.some((m) => m.args.action === 'layout')).toBe(true));
    const layout = sent.find((m) => m.args.action === 'layout')!.args.payload as { items: { id: string; x: number }[] };
    expect(layout.items[0]).toMatchObject({ id: 'c1', x: 15 });
    const picture = screen.getByRole('img', { name: 'calm' });
    expect(picture.getAttribute('src')).toBe('/admitted-file/%2Fws%2Fvision%2Fabct.jpg');

    fireEvent.input(screen.getByLabelText('Title'), { target: { value: 'New' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save card' }));
    await waitFor(() => expect(sent.some((m) => m.args.action === 'saveCard')).toBe(true));
    const saved = sent.find((m) => m.args.action === 'saveCard')!.args.payload as { boardId: string; card: { kind: string; title: string } };
    expect(saved).toMatchObject({ boardId: garden.id, card: { kind: 'note', title: 'New' } });
  });

  it('asks before it removes a board', async () => {
    const sent = answeringBackend(({ name, args }) => {
      if (name !== 'vision_action') return true;
      if (args.action === 'list') return listing;
      if (args.action === 'daily') return null;
      if (args.action === 'board') return garden;
      return true;
    });
    visionBoardId.value = garden.id;
    render(<VisionPane />);
    render(<VisionColumn />);
    fireEvent.click(await screen.findByRole('button', { name: /Remove board/ }));
    expect(screen.getByRole('dialog', { name: 'Remove this board?' })).toBeTruthy();
    fireEvent.click(screen.getAllByRole('button', { name: 'Remove board' }).at(-1)!);
    await waitFor(() => expect(sent.some((m) => m.args.action === 'deleteBoard')).toBe(true));
    expect(sent.find((m) => m.args.action === 'deleteBoard')!.args.payload).toEqual({ id: garden.id, confirmed: true });
  });

  it('draws only the dragged card again while it moves, and stores its place once when it is let go', async () => {
    const cards = Array.from({ length: 60 }, (_, i) => ({ id: `c${i}`, kind: 'note', title: `Card ${i}`, x: i, y: i, w: 20, rot: 0 }));
    const big = { ...garden, cards };
    const sent = answeringBackend(({ name, args }) => {
      if (name !== 'vision_action') return true;
      if (args.action === 'list') return listing;
      if (args.action === 'daily') return null;
      if (args.action === 'board') return big;
      return true;
    });
    visionBoardId.value = big.id;
    render(<VisionColumn />);
    render(<VisionPane />);
    const card = await screen.findByRole('listitem', { name: 'Open card Card 30' });
    const canvas = screen.getByTestId('vision-canvas');
    canvas.getBoundingClientRect = () => ({ left: 0, top: 0, width: 1000, height: 500, right: 1000, bottom: 500, x: 0, y: 0, toJSON: () => ({}) });
    // Every card element the renderer compares again, move by move.
    const drawn: string[] = [];
    const before = options.diffed;
    options.diffed = (vnode: VNode) => {
      const id = (vnode.props as Record<string, unknown>)?.['data-card'];
      if (typeof vnode.type === 'string' && typeof id === 'string') drawn.push(id);
      before?.(vnode);
    };
    try {
      fireEvent.pointerDown(card, { button: 0, pointerId: 1, clientX: 100, clientY: 100 });
      for (const step of [1, 2, 3]) {
        fireEvent.pointerMove(card, { pointerId: 1, clientX: 100 + step * 50, clientY: 100 + step * 25 });
        await waitFor(() => expect(card.style.left).toBe(`${((30 + step * 5) * 80) / 100}%`));
      }
    } finally {
      options.diffed = before;
    }
    expect(new Set(drawn)).toEqual(new Set(['c30']));
    expect(card.style.top).toBe(`${(30 + 15) * 0.5}rem`);
    fireEvent.pointerUp(card, { pointerId: 1, clientX: 250, clientY: 175 });
    await waitFor(() => expect(sent.filter((m) => m.args.action === 'layout')).toHaveLength(1));
    const layout = sent.find((m) => m.args.action === 'layout')!.args.payload as { items: { id: string; x: number; y: number }[] };
    expect(layout.items).toEqual([{ id: 'c30', x: 45, y: 45, w: 20, rot: 0 }]);
  });

  it('places cards never laid out on a grid', () => {
    expect(cardPlace({ id: 'a', kind: 'note' }, 5, true)).toEqual({ x: 100 / 3, y: 22, w: 24, rot: 0 });
    expect(cardPlace({ id: 'a', kind: 'note', x: 3 }, 0, false).x).toBe(0);
    expect(pictureAddress(undefined)).toBeUndefined();
  });
});

describe('a run card', () => {
  it('says what the agent put on the boards', async () => {
    const { RunBoardChanges } = await import('../src/screens/Vision');
    render(
      <RunBoardChanges
        task={{ id: 't', visionBoards: { created: ['Kitchen'], cards: [{ board: 'Kitchen', title: 'Open shelves', kind: 'note' }, { board: 'Kitchen', title: null, kind: 'image' }], notAdded: 2 } } as never}
      />,
    );
    const list = screen.getByTestId('run-board-changes');
    expect(list.textContent).toContain('New board Kitchen');
    expect(list.textContent).toContain('Kitchen: Open shelves, Picture');
    expect(list.textContent).toContain('2 requests could not be carried out');
  });
});
