import { signal } from '@preact/signals';
import { useEffect, useRef, useState } from 'preact/hooks';
import { ArrowUpToLine, ImagePlus, LayoutGrid, Link2, Plus, Search, Sparkles, Trash2 } from 'lucide-preact';
import { invoke } from '../bridge';
import { bt } from '../locales/boards';
import { EmptyState, ErrorLine, Field } from '../components/bits';
import { Confirm } from '../components/Dialog';
import { notify } from '../components/Toasts';
import { useBusyRun } from '../lib/busy';
import { messageOf } from '../lib/format';
import { visionReload } from '../lib/appEvents';
import { closeListWhenNarrow, ListToggle } from '../components/ListToggle';
import '../styles/vision.css';
import { kindKey, RunBoardChanges, type CardKind } from './VisionRun';

export { RunBoardChanges, type CardKind };
visionReload.run = loadVision;
import { blobBase64 } from '../lib/base64';

// The Vision screen: the boards in the list column, one board's canvas of
// cards in the pane, with its card editor, pictures and photo search. Every
// change goes through vision_action; halyx:vision-changed (also after an
// agent's run) reloads what is shown.
export interface BoardCard {
  id: string;
  kind: CardKind;
  title?: string;
  note?: string;
  url?: string;
  area?: string;
  due?: string;
  next?: string;
  progress?: number;
  colors?: string[];
  palette?: string[];
  tags?: string[];
  image?: string;
  src?: string;
  thumb?: string;
  credit?: { author?: string; license?: string; link?: string };
  x?: number;
  y?: number;
  w?: number;
  rot?: number;
}
export interface Board {
  id: string;
  name: string;
  style?: string;
  view?: 'grid' | 'collage';
  daily?: boolean;
  cards: BoardCard[];
  palette?: string[];
}
export interface BoardItem {
  id: string;
  name: string;
  count: number;
  goals: number;
  covers: (string | null)[];
  daily?: boolean;
}
interface Listing {
  boards: BoardItem[];
  agents: { id: string; name: string }[];
  projects: { id: string; name: string }[];
}
interface Photo {
  id: unknown;
  title: string;
  thumbnail: string;
  url: string;
  author: string;
  license: string;
  link: string | null;
}
const kinds: CardKind[] = ['note', 'goal', 'quote', 'word', 'link', 'video', 'colors', 'image'];

export const visionListing = signal<Listing | null>(null);
export const visionBoardId = signal<string | null>(null);
export const visionBoard = signal<Board | null>(null);
const visionError = signal<string | null>(null);
const dailyCard = signal<{ board: { id: string; name: string }; card: BoardCard } | null>(null);

export function visionAction<T>(action: string, payload: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>('vision_action', { action, payload });
}

// The window loads a stored picture through the folder the backend admitted.
export function pictureAddress(path: string | undefined): string | undefined {
  return path ? `/admitted-file/${encodeURIComponent(path)}` : undefined;
}

export async function loadVision(): Promise<void> {
  try {
    const [listing, daily] = await Promise.all([visionAction<Listing>('list'), visionAction<typeof dailyCard.value>('daily')]);
    visionListing.value = listing;
    dailyCard.value = daily;
    const id = visionBoardId.value;
    if (id && listing.boards.some((b) => b.id === id)) visionBoard.value = await visionAction<Board>('board', { id });
    else visionBoard.value = null;
    visionError.value = null;
  } catch (error) {
    visionError.value = messageOf(error);
  }
}

async function openBoard(id: string): Promise<void> {
  visionBoardId.value = id;
  try {
    visionBoard.value = await visionAction<Board>('board', { id });
    visionError.value = null;
  } catch (error) {
    visionError.value = messageOf(error);
  }
}

export function VisionColumn() {
  const [name, setName] = useState('');
  const { busy, error, run } = useBusyRun();
  useEffect(() => {
    void loadVision();
  }, []);
  const boards = visionListing.value?.boards ?? [];
  const create = (event: Event) => {
    event.preventDefault();
    void run(async () => {
      const board = await visionAction<Board>('saveBoard', { name });
      setName('');
      await loadVision();
      await openBoard(board.id);
      closeListWhenNarrow();
    });
  };
  return (
    <>
      <header class="column-head">
        <h2>{bt('visionBoards')}</h2>
      </header>
      <form class="vision-new" onSubmit={create} aria-label={bt('visionNew')}>
        <label class="sr-only" for="vision-new-name">
          {bt('visionNewName')}
        </label>
        <input id="vision-new-name" type="text" maxLength={80} placeholder={bt('visionNew')} value={name} onInput={(e) => setName(e.currentTarget.value)} />
        <button type="submit" class="button small" data-action="vision-create" disabled={busy || !name.trim()}>
          <Plus size={16} aria-hidden="true" />
          {bt('visionCreate')}
        </button>
      </form>
      <ErrorLine text={error} />
      <ul class="simple-list" aria-label={bt('visionBoards')} aria-busy={visionListing.value === null}>
        {boards.map((board) => (
          <li key={board.id}>
            <button
              type="button"
              class={`list-row ${visionBoardId.value === board.id ? 'active' : ''}`}
              aria-current={visionBoardId.value === board.id ? 'true' : undefined}
              data-vision-board={board.id}
              onClick={() => {
                void openBoard(board.id);
                closeListWhenNarrow();
              }}
            >
              {board.covers[0] ? <img class="vision-cover" src={pictureAddress(board.covers[0] ?? undefined)} alt="" /> : <LayoutGrid size={18} aria-hidden="true" />}
              <span class="chat-row-title">{board.name}</span>
              <span class="secondary vision-count">{bt('visionCards', { count: board.count })}</span>
            </button>
          </li>
        ))}
      </ul>
    </>
  );
}

function DailyCard() {
  const daily = dailyCard.value;
  if (!daily) return null;
  return (
    <section class="vision-daily" aria-label={bt('visionDaySection')} data-testid="vision-daily">
      <Sparkles size={16} aria-hidden="true" />
      <div>
        <strong>{bt('visionDaySection')}</strong>
        <p>{daily.card.title ?? daily.card.note ?? ''}</p>
        <p class="secondary">{bt('visionDayFrom', { board: daily.board.name })}</p>
      </div>
      {daily.card.thumb ? <img src={pictureAddress(daily.card.thumb)} alt={daily.card.note ?? bt('visionPicture')} /> : null}
    </section>
  );
}

export function VisionPane() {
  const board = visionBoard.value;
  const listing = visionListing.value;
  if (listing === null && !visionError.value) {
    return (
      <section class="pane" aria-busy="true">
        <header class="pane-head bare">
          <ListToggle />
        </header>
        <p class="secondary vision-loading">{bt('visionLoading')}</p>
      </section>
    );
  }
  if (!board) {
    return (
      <section class="pane" aria-labelledby="vision-empty-title" data-testid="vision-pane">
        <header class="pane-head bare">
          <ListToggle />
        </header>
        <ErrorLine text={visionError.value} />
        <DailyCard />
        <EmptyState
          icon={<LayoutGrid size={28} />}
          title={bt('visionTitle')}
          titleId="vision-empty-title"
          text={listing && listing.boards.length ? bt('visionPick') : bt('visionEmpty')}
          action={
            <button type="button" class="button primary" onClick={() => document.getElementById('vision-new-name')?.focus()}>
              {bt('visionNew')}
            </button>
          }
        />
      </section>
    );
  }
  return <BoardPane key={board.id} board={board} />;
}

function BoardPane({ board }: { board: Board }) {
  const { busy, error, run } = useBusyRun();
  const [name, setName] = useState(board.name);
  const [style, setStyle] = useState(board.style ?? '');
  const [daily, setDaily] = useState(board.daily === true);
  const [view, setView] = useState(board.view ?? 'grid');
  const [removing, setRemoving] = useState(false);
  const [editing, setEditing] = useState<BoardCard | null>(null);
  const dirty = name !== board.name || style !== (board.style ?? '') || daily !== (board.daily === true) || view !== (board.view ?? 'grid');
  const save = (event: Event) => {
    event.preventDefault();
    void run(async () => {
      await visionAction('saveBoard', { id: board.id, name, style, daily, view });
      notify(bt('visionSaved'));
      await loadVision();
    });
  };
  const addFiles = (files: FileList | File[]) =>
    run(async () => {
      for (const file of [...files]) {
        if (!file.type.startsWith('image/')) continue;
        const data = await blobBase64(file);
        await visionAction('addImage', { boardId: board.id, data });
        notify(bt('visionAdded'));
      }
      await openBoard(board.id);
    });
  const onPaste = (event: ClipboardEvent) => {
    const files = [...(event.clipboardData?.files ?? [])].filter((f) => f.type.startsWith('image/'));
    if (!files.length) return;
    event.preventDefault();
    void addFiles(files);
  };
  const onDrop = (event: DragEvent) => {
    const files = event.dataTransfer?.files;
    if (!files?.length) return;
    event.preventDefault();
    void addFiles(files);
  };
  return (
    <section class="pane vision" aria-labelledby="vision-title" data-testid="vision-pane" onPaste={onPaste}>
      <header class="pane-head">
        <ListToggle />
        <div class="pane-title">
          <h1 id="vision-title">{board.name}</h1>
          <span class="secondary">{bt('visionCards', { count: board.cards.length })}</span>
        </div>
        {board.palette?.length ? (
          <ul class="vision-palette" aria-hidden="true">
            {board.palette.map((colour) => (
              <li key={colour} style={{ background: colour }} />
            ))}
          </ul>
        ) : null}
      </header>
      <div class="form-scroll vision-body">
        <DailyCard />
        <ErrorLine text={error ?? visionError.value} />
        <form class="vision-board-form" onSubmit={save} aria-label={bt('visionName')}>
          <Field id="vision-name" label={bt('visionName')}>
            <input id="vision-name" type="text" maxLength={80} value={name} onInput={(e) => setName(e.currentTarget.value)} />
          </Field>
          <Field id="vision-style" label={bt('visionStyle')} hint={bt('visionStyleHint')}>
            <textarea id="vision-style" rows={2} maxLength={1200} value={style} aria-describedby="vision-style-hint" onInput={(e) => setStyle(e.currentTarget.value)} />
          </Field>
          <div class="vision-row">
            <label class="check">
              <input type="checkbox" checked={daily} onChange={(e) => setDaily(e.currentTarget.checked)} />
              {bt('visionDaily')}
            </label>
            <fieldset class="segmented" aria-label={bt('visionLayout')}>
              {(['grid', 'collage'] as const).map((v) => (
                <label key={v}>
                  <input type="radio" name="vision-view" value={v} checked={view === v} onChange={() => setView(v)} />
                  {bt(v === 'grid' ? 'visionViewGrid' : 'visionViewCollage')}
                </label>
              ))}
            </fieldset>
            <button type="submit" class="button small primary" data-action="vision-save" disabled={busy || !dirty || !name.trim()}>
              {bt('visionSave')}
            </button>
            <button type="button" class="button small danger" data-action="vision-delete" disabled={busy} onClick={() => setRemoving(true)}>
              <Trash2 size={16} aria-hidden="true" />
              {bt('visionDelete')}
            </button>
          </div>
        </form>
        <div onDragOver={(e) => e.preventDefault()} onDrop={onDrop}>
          <BoardCanvas board={board} collage={view === 'collage'} onOpen={(card) => setEditing(card)} />
        </div>
        <CardEditor key={editing?.id ?? 'new'} board={board} card={editing} onDone={() => setEditing(null)} />
        <PictureImport board={board} onFiles={(files) => void addFiles(files)} busy={busy} />
        <PhotoSearch board={board} />
      </div>
      {removing ? (
        <Confirm
          title={bt('visionDeleteTitle')}
          text={bt('visionDeleteText', { name: board.name })}
          confirm={bt('visionDelete')}
          cancel={bt('visionCancel')}
          onClose={() => setRemoving(false)}
          onConfirm={async () => {
            setRemoving(false);
            await run(async () => {
              await visionAction('deleteBoard', { id: board.id, confirmed: true });
              visionBoardId.value = null;
              await loadVision();
            });
          }}
        />
      ) : null}
    </section>
  );
}


// Where a card sits: its stored place, or a grid slot for one never placed.
export function cardPlace(card: BoardCard, index: number, collage: boolean): { x: number; y: number; w: number; rot: number } {
  const columns = 4;
  // x runs over the room a card leaves (0 is flush left, 100 flush right).
  const slot = { x: ((index % columns) * 100) / (columns - 1), y: Math.floor(index / columns) * 22, w: 24, rot: 0 };
  if (!collage) return slot;
  return { x: card.x ?? slot.x, y: card.y ?? slot.y, w: card.w ?? slot.w, rot: card.rot ?? 0 };
}

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));

type Place = { x: number; y: number; w: number; rot: number };

function BoardCanvas({ board, collage, onOpen }: { board: Board; collage: boolean; onOpen: (card: BoardCard) => void }) {
  const area = useRef<HTMLDivElement>(null);
  if (!board.cards.length) return <p class="secondary vision-empty-board">{bt('visionNoCards')}</p>;
  const rows = Math.max(4, ...board.cards.map((c, i) => Math.ceil((cardPlace(c, i, collage).y + 22) / 22)));
  return (
    <div ref={area} class={`vision-canvas ${collage ? 'collage' : 'grid'}`} role="list" aria-label={bt('visionCanvas')} style={{ height: `${rows * 11}rem` }} data-testid="vision-canvas">
      {board.cards.map((card, index) => (
        <CanvasCard key={card.id} boardId={board.id} card={card} index={index} collage={collage} area={area} onOpen={onOpen} />
      ))}
    </div>
  );
}

// One card on the canvas. Its place while it is dragged or moved with the
// keys is its own state, so that a pointer move draws this card again and
// not every card of the board.
function CanvasCard({
  boardId,
  card,
  index,
  collage,
  area,
  onOpen,
}: {
  boardId: string;
  card: BoardCard;
  index: number;
  collage: boolean;
  area: { current: HTMLDivElement | null };
  onOpen: (card: BoardCard) => void;
}) {
  // A place changed here and not yet stored, so a drag moves at once.
  const [moved, setMoved] = useState<Place | null>(null);
  const drag = useRef<{ startX: number; startY: number; x: number; y: number; moved: boolean; place: Place | null } | null>(null);
  const place = moved ?? cardPlace(card, index, collage);
  const store = (next: Place) =>
    visionAction('layout', { boardId, items: [{ id: card.id, ...next }] }).catch((error) => (visionError.value = messageOf(error)));
  const change = (next: Place) => {
    setMoved(next);
    void store(next);
  };
  const onKeyDown = (event: KeyboardEvent) => {
    const step = event.shiftKey ? 5 : 1;
    const moves: Record<string, () => Place> = {
      ArrowLeft: () => ({ ...place, x: clamp(place.x - step, 0, 100) }),
      ArrowRight: () => ({ ...place, x: clamp(place.x + step, 0, 100) }),
      ArrowUp: () => ({ ...place, y: clamp(place.y - step, 0, 100) }),
      ArrowDown: () => ({ ...place, y: clamp(place.y + step, 0, 100) }),
      '+': () => ({ ...place, w: clamp(place.w + step, 5, 100) }),
      '=': () => ({ ...place, w: clamp(place.w + step, 5, 100) }),
      '-': () => ({ ...place, w: clamp(place.w - step, 5, 100) }),
      '[': () => ({ ...place, rot: clamp(place.rot - 1, -8, 8) }),
      ']': () => ({ ...place, rot: clamp(place.rot + 1, -8, 8) }),
    };
    if (event.key === 'Enter') {
      event.preventDefault();
      onOpen(card);
    } else if (collage && moves[event.key]) {
      event.preventDefault();
      change(moves[event.key]());
    }
  };
  const onPointerDown = (event: PointerEvent) => {
    if (!collage || event.button !== 0) return;
    (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
    drag.current = { startX: event.clientX, startY: event.clientY, x: place.x, y: place.y, moved: false, place: null };
  };
  const onPointerMove = (event: PointerEvent) => {
    const d = drag.current;
    const box = area.current?.getBoundingClientRect();
    if (!d || !box || !box.width) return;
    const dx = ((event.clientX - d.startX) / box.width) * 100;
    const dy = ((event.clientY - d.startY) / box.height) * 100;
    if (Math.abs(dx) + Math.abs(dy) > 0.5) d.moved = true;
    d.place = { ...place, x: clamp(d.x + dx, 0, 100), y: clamp(d.y + dy, 0, 100) };
    setMoved(d.place);
  };
  const onPointerUp = () => {
    const d = drag.current;
    drag.current = null;
    if (d?.moved && d.place) void store(d.place);
    else if (d && !d.moved) onOpen(card);
  };
  const label = card.title ?? card.note ?? bt(kindKey[card.kind]);
  return (
    <div
      role="listitem"
      tabIndex={0}
      class={`vision-card kind-${card.kind}`}
      aria-label={bt('visionOpenCard', { title: label })}
      data-card={card.id}
      style={{ left: `${(place.x * (100 - place.w)) / 100}%`, top: `${place.y * 0.5}rem`, width: `${place.w}%`, transform: `rotate(${place.rot}deg)` }}
      onKeyDown={onKeyDown}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onClick={() => !collage && onOpen(card)}
    >
      {card.thumb ? <img src={pictureAddress(card.thumb)} alt={card.note ?? card.title ?? bt('visionPicture')} draggable={false} /> : null}
      {card.kind === 'colors' && card.colors ? (
        <ul class="vision-swatches" aria-hidden="true">
          {card.colors.map((colour) => (
            <li key={colour} style={{ background: colour }} />
          ))}
        </ul>
      ) : null}
      {card.title ? <strong class={card.kind === 'quote' ? 'quote' : ''}>{card.title}</strong> : null}
      {card.note && card.kind !== 'image' ? <p>{card.note}</p> : null}
      {card.kind === 'goal' && typeof card.progress === 'number' ? <progress max={100} value={card.progress} aria-label={bt('visionCardProgress')} /> : null}
      {card.due ? <span class="secondary">{card.due}</span> : null}
      {card.credit?.author ? <span class="secondary credit">{bt('visionCredit', { author: card.credit.author, license: card.credit.license ?? '' })}</span> : null}
    </div>
  );
}

function CardEditor({ board, card, onDone }: { board: Board; card: BoardCard | null; onDone: () => void }) {
  const { busy, error, run } = useBusyRun();
  const [kind, setKind] = useState<CardKind>(card?.kind ?? 'note');
  const [title, setTitle] = useState(card?.title ?? '');
  const [note, setNote] = useState(card?.note ?? '');
  const [url, setUrl] = useState(card?.url ?? '');
  const [area, setArea] = useState(card?.area ?? '');
  const [due, setDue] = useState(card?.due ?? '');
  const [next, setNext] = useState(card?.next ?? '');
  const [progress, setProgress] = useState(card?.progress !== undefined ? String(card.progress) : '');
  const [colors, setColors] = useState((card?.colors ?? []).join(' '));
  const [tags, setTags] = useState((card?.tags ?? []).join(', '));
  const [target, setTarget] = useState('');
  const others = (visionListing.value?.boards ?? []).filter((b) => b.id !== board.id);
  const save = (event: Event) => {
    event.preventDefault();
    void run(async () => {
      const fields: Record<string, unknown> = { kind, title, note, area, tags: tags.split(',').map((s) => s.trim()).filter(Boolean) };
      if (card) fields.id = card.id;
      if (card?.image) fields.image = card.image;
      if (kind === 'link' || kind === 'video' || kind === 'image') fields.url = url;
      if (kind === 'goal') {
        fields.due = due;
        fields.next = next;
        if (progress.trim()) fields.progress = Number(progress);
      }
      if (kind === 'colors') fields.colors = colors.split(/[\s,]+/).filter(Boolean);
      await visionAction('saveCard', { boardId: board.id, card: fields });
      notify(bt('visionCardSaved'));
      onDone();
      await openBoard(board.id);
    });
  };
  const readLink = () =>
    run(async () => {
      const preview = await visionAction<{ title: string; description: string; video: boolean }>('fetchLink', { url });
      if (preview.title && !title.trim()) setTitle(preview.title);
      if (preview.description && !note.trim()) setNote(preview.description);
      if (preview.video) setKind('video');
    });
  return (
    <form class="vision-editor" onSubmit={save} aria-labelledby="vision-editor-title" data-testid="vision-editor">
      <h2 id="vision-editor-title">{card ? bt('visionEditCard') : bt('visionAddCard')}</h2>
      <ErrorLine text={error} />
      <div class="vision-fields">
        <Field id="vision-card-kind" label={bt('visionKind')}>
          <select id="vision-card-kind" value={kind} disabled={card?.kind === 'image'} onChange={(e) => setKind(e.currentTarget.value as CardKind)}>
            {kinds.filter((k) => k !== 'image' || card?.kind === 'image').map((k) => (
              <option key={k} value={k}>
                {bt(kindKey[k])}
              </option>
            ))}
          </select>
        </Field>
        <Field id="vision-card-title" label={bt('visionCardTitle')}>
          <input id="vision-card-title" type="text" maxLength={200} value={title} onInput={(e) => setTitle(e.currentTarget.value)} />
        </Field>
        {kind === 'link' || kind === 'video' || kind === 'image' ? (
          <Field id="vision-card-url" label={bt('visionCardUrl')}>
            <div class="vision-inline">
              <input id="vision-card-url" type="text" inputMode="url" spellcheck={false} value={url} onInput={(e) => setUrl(e.currentTarget.value)} />
              {kind !== 'image' ? (
                <button type="button" class="button small" disabled={busy || !url.trim()} onClick={() => void readLink()}>
                  <Link2 size={16} aria-hidden="true" />
                  {bt('visionFetchLink')}
                </button>
              ) : null}
            </div>
          </Field>
        ) : null}
        <Field id="vision-card-note" label={bt('visionCardNote')}>
          <textarea id="vision-card-note" rows={2} maxLength={2000} value={note} onInput={(e) => setNote(e.currentTarget.value)} />
        </Field>
        {kind === 'goal' ? (
          <>
            <Field id="vision-card-due" label={bt('visionCardDue')}>
              <input id="vision-card-due" type="date" value={due} onInput={(e) => setDue(e.currentTarget.value)} />
            </Field>
            <Field id="vision-card-next" label={bt('visionCardNext')}>
              <input id="vision-card-next" type="text" maxLength={300} value={next} onInput={(e) => setNext(e.currentTarget.value)} />
            </Field>
            <Field id="vision-card-progress" label={bt('visionCardProgress')}>
              <input id="vision-card-progress" type="number" min={0} max={100} value={progress} onInput={(e) => setProgress(e.currentTarget.value)} />
            </Field>
          </>
        ) : null}
        {kind === 'colors' ? (
          <Field id="vision-card-colors" label={bt('visionCardColors')}>
            <input id="vision-card-colors" type="text" spellcheck={false} value={colors} onInput={(e) => setColors(e.currentTarget.value)} />
          </Field>
        ) : null}
        <Field id="vision-card-area" label={bt('visionCardArea')}>
          <input id="vision-card-area" type="text" maxLength={60} value={area} onInput={(e) => setArea(e.currentTarget.value)} />
        </Field>
        <Field id="vision-card-tags" label={bt('visionCardTags')}>
          <input id="vision-card-tags" type="text" value={tags} onInput={(e) => setTags(e.currentTarget.value)} />
        </Field>
      </div>
      <div class="vision-row">
        <button type="submit" class="button small primary" data-action="vision-save-card" disabled={busy}>
          {bt('visionSaveCard')}
        </button>
        {card ? (
          <>
            <button type="button" class="button small" onClick={onDone}>
              {bt('visionNewCard')}
            </button>
            <button
              type="button"
              class="button small"
              disabled={busy}
              onClick={() =>
                void run(async () => {
                  await visionAction('reorder', { boardId: board.id, ids: [card.id] });
                  await openBoard(board.id);
                })
              }
            >
              <ArrowUpToLine size={16} aria-hidden="true" />
              {bt('visionToFront')}
            </button>
            <button
              type="button"
              class="button small danger"
              data-action="vision-remove-card"
              disabled={busy}
              onClick={() =>
                void run(async () => {
                  await visionAction('deleteCard', { boardId: board.id, id: card.id });
                  onDone();
                  await openBoard(board.id);
                })
              }
            >
              <Trash2 size={16} aria-hidden="true" />
              {bt('visionRemoveCard')}
            </button>
            {others.length ? (
              <span class="vision-inline">
                <label class="sr-only" for="vision-move-to">
                  {bt('visionMoveTo')}
                </label>
                <select id="vision-move-to" value={target} onChange={(e) => setTarget(e.currentTarget.value)}>
                  <option value="">{bt('visionMoveTo')}</option>
                  {others.map((b) => (
                    <option key={b.id} value={b.id}>
                      {b.name}
                    </option>
                  ))}
                </select>
                <button
                  type="button"
                  class="button small"
                  disabled={busy || !target}
                  onClick={() =>
                    void run(async () => {
                      await visionAction('moveCard', { boardId: board.id, to: target, id: card.id });
                      notify(bt('visionMoved', { board: others.find((b) => b.id === target)?.name ?? '' }));
                      onDone();
                      await loadVision();
                    })
                  }
                >
                  {bt('visionMove')}
                </button>
              </span>
            ) : null}
          </>
        ) : null}
      </div>
    </form>
  );
}

function PictureImport({ board, onFiles, busy: outerBusy }: { board: Board; onFiles: (files: FileList) => void; busy: boolean }) {
  const { busy, error, run } = useBusyRun();
  const [address, setAddress] = useState('');
  const input = useRef<HTMLInputElement>(null);
  const importAddress = (event: Event) => {
    event.preventDefault();
    void run(async () => {
      const answer = await visionAction<{ added: BoardCard[]; failed: number }>('importImages', { boardId: board.id, urls: [address] });
      if (answer.failed) throw new Error(bt('visionImported', { added: answer.added.length, failed: answer.failed }));
      setAddress('');
      notify(bt('visionAdded'));
      await openBoard(board.id);
    });
  };
  return (
    <section class="vision-import" aria-labelledby="vision-pictures-title">
      <h2 id="vision-pictures-title">{bt('visionPictures')}</h2>
      <ErrorLine text={error} />
      <div class="vision-row">
        <input ref={input} type="file" accept="image/png,image/jpeg,image/gif,image/webp" multiple class="sr-only" tabIndex={-1} aria-hidden="true" onChange={(e) => e.currentTarget.files && onFiles(e.currentTarget.files)} />
        <button type="button" class="button small" data-action="vision-choose-file" disabled={outerBusy} onClick={() => input.current?.click()}>
          <ImagePlus size={16} aria-hidden="true" />
          {bt('visionChooseFile')}
        </button>
        <form class="vision-inline" onSubmit={importAddress}>
          <label class="sr-only" for="vision-image-address">
            {bt('visionImageAddress')}
          </label>
          <input id="vision-image-address" type="text" inputMode="url" spellcheck={false} placeholder={bt('visionImageAddress')} value={address} onInput={(e) => setAddress(e.currentTarget.value)} />
          <button type="submit" class="button small" data-action="vision-import" disabled={busy || !address.trim()}>
            {bt('visionImport')}
          </button>
        </form>
      </div>
      <p class="hint">{bt('visionPasteHint')}</p>
    </section>
  );
}

function PhotoSearch({ board }: { board: Board }) {
  const { busy, error, run } = useBusyRun();
  const [query, setQuery] = useState('');
  const [photos, setPhotos] = useState<Photo[] | null>(null);
  // The window shows no remote pictures: the backend fetches small previews.
  const [previews, setPreviews] = useState<Record<string, string>>({});
  const search = (event: Event) => {
    event.preventDefault();
    void run(async () => {
      const found = await visionAction<Photo[]>('searchPhotos', { query });
      setPhotos(found);
      setPreviews({});
      if (found.length) setPreviews(await visionAction<Record<string, string>>('previews', { urls: found.map((p) => p.thumbnail || p.url) }));
    });
  };
  const add = (photo: Photo) =>
    run(async () => {
      const credits = { [photo.url]: { author: photo.author, license: photo.license, link: photo.link ?? undefined, title: photo.title } };
      const answer = await visionAction<{ added: BoardCard[]; failed: number }>('importImages', { boardId: board.id, urls: [photo.url], credits });
      if (answer.failed) throw new Error(bt('visionImported', { added: answer.added.length, failed: answer.failed }));
      notify(bt('visionAdded'));
      await openBoard(board.id);
    });
  return (
    <section class="vision-search" aria-labelledby="vision-search-title">
      <h2 id="vision-search-title">{bt('visionSearch')}</h2>
      <form class="vision-inline" onSubmit={search}>
        <label class="sr-only" for="vision-search-query">
          {bt('visionSearchLabel')}
        </label>
        <input id="vision-search-query" type="search" maxLength={100} placeholder={bt('visionSearchLabel')} value={query} onInput={(e) => setQuery(e.currentTarget.value)} />
        <button type="submit" class="button small" data-action="vision-search" disabled={busy || !query.trim()}>
          <Search size={16} aria-hidden="true" />
          {bt('visionSearchButton')}
        </button>
      </form>
      <ErrorLine text={error} />
      {photos && !photos.length ? <p class="secondary">{bt('visionSearchNone')}</p> : null}
      {photos?.length ? (
        <ul class="vision-photos" aria-label={bt('visionSearch')} data-testid="vision-photos">
          {photos.map((photo) => (
            <li key={photo.url}>
              {previews[photo.thumbnail || photo.url] ? <img src={previews[photo.thumbnail || photo.url]} alt={photo.title} /> : <span class="vision-photo-blank" aria-hidden="true" />}
              <span class="vision-photo-title">{photo.title}</span>
              <span class="secondary credit">{bt('visionCredit', { author: photo.author, license: photo.license })}</span>
              <button type="button" class="button small" disabled={busy} onClick={() => void add(photo)}>
                {bt('visionAddPhoto')}
              </button>
            </li>
          ))}
        </ul>
      ) : null}
    </section>
  );
}

