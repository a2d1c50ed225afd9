import type { ComponentChildren } from 'preact';
import { listOpen } from '../lib/nav';

// One entry of a column list, as the finished screens draw it: a button that
// selects it, its title and a line of details under it. In a narrow window
// the list folds away after a pick.
export function ListRow(props: { selected: boolean; onSelect: () => void; title?: string; meta: ComponentChildren; data: Record<string, string> }) {
  const data = Object.fromEntries(Object.entries(props.data).map(([key, value]) => [`data-${key}`, value]));
  const pick = () => {
    props.onSelect();
    if (typeof matchMedia === 'function' && matchMedia('(max-width: 960px)').matches) listOpen.value = false;
  };
  return (
    <li>
      <button type="button" class={`list-row ${props.selected ? 'active' : ''}`} {...data} aria-current={props.selected ? 'true' : undefined} onClick={pick}>
        <span class="chat-row-text">
          <span class="chat-row-title">{props.title}</span>
          <span class="chat-row-meta">{props.meta}</span>
        </span>
      </button>
    </li>
  );
}
