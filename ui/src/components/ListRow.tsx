import type { ComponentChildren } from 'preact';

// One entry of a column list: a button that selects it, its title and a
// line of details under it.
export function ListRow(props: { selected: boolean; onSelect: () => void; title?: string; meta: ComponentChildren; data: Record<string, string> }) {
  const data = Object.fromEntries(Object.entries(props.data).map(([key, value]) => [`data-${key}`, value]));
  return (
    <li>
      <button type="button" class="list-item" {...data} aria-current={props.selected ? 'true' : undefined} onClick={props.onSelect}>
        <span class="list-title">{props.title}</span>
        <span class="list-meta">{props.meta}</span>
      </button>
    </li>
  );
}
