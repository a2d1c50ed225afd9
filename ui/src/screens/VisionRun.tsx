import { LayoutGrid } from 'lucide-preact';
import { bt, type BoardTextKey } from '../locales/boards';
import type { Task } from '../lib/types';

// A run's card says what the run put on the vision boards; this is all of the
// boards' code a chat needs, apart from the boards screen itself.
export type CardKind = 'image' | 'link' | 'video' | 'quote' | 'word' | 'note' | 'goal' | 'colors';
export const kindKey: Record<CardKind, BoardTextKey> = {
  image: 'kindImage',
  link: 'kindLink',
  video: 'kindVideo',
  quote: 'kindQuote',
  word: 'kindWord',
  note: 'kindNote',
  goal: 'kindGoal',
  colors: 'kindColors',
};

interface BoardChanges {
  created?: string[];
  cards?: { board?: string; title?: string | null; kind?: string }[];
  notAdded?: number;
}

// What an agent's run put on the vision boards, under its answer.
export function RunBoardChanges({ task }: { task: Task }) {
  const changes = (task as unknown as { visionBoards?: BoardChanges }).visionBoards;
  if (!changes || typeof changes !== 'object') return null;
  const created = Array.isArray(changes.created) ? changes.created.filter((n) => typeof n === 'string') : [];
  const cards = Array.isArray(changes.cards) ? changes.cards : [];
  const notAdded = typeof changes.notAdded === 'number' ? changes.notAdded : 0;
  if (!created.length && !cards.length && !notAdded) return null;
  const byBoard = new Map<string, string[]>();
  for (const card of cards) {
    const board = typeof card.board === 'string' ? card.board : '';
    const kind = (card.kind ?? 'note') as CardKind;
    const title = typeof card.title === 'string' && card.title ? card.title : bt(kindKey[kind] ?? 'kindNote');
    byBoard.set(board, [...(byBoard.get(board) ?? []), title]);
  }
  return (
    <section class="vision-run" aria-label={bt('visionRunTitle')} data-testid="run-board-changes">
      <LayoutGrid size={14} aria-hidden="true" />
      <ul>
        {created.map((name) => (
          <li key={`new-${name}`}>{bt('visionRunCreated', { name })}</li>
        ))}
        {[...byBoard.entries()].map(([board, titles]) => (
          <li key={`cards-${board}`}>{bt('visionRunCards', { board, cards: titles.join(', ') })}</li>
        ))}
        {notAdded ? <li class="secondary">{bt('visionRunNotAdded', { count: notAdded })}</li> : null}
      </ul>
    </section>
  );
}
