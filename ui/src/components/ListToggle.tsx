import { PanelLeft } from 'lucide-preact';
import { t } from '../locales';
import { listOpen } from '../lib/nav';

// The list column's toggle and its fold after a pick, shared by every screen
// with a list: in a module of their own, so a screen's code does not bring
// the chat screen's along.
export function closeListWhenNarrow(): void {
  if (typeof matchMedia === 'function' && matchMedia('(max-width: 960px)').matches) listOpen.value = false;
}

export function ListToggle() {
  return (
    <button type="button" class="icon-button list-toggle" aria-label={t('toggleList')} title={t('toggleList')} aria-expanded={listOpen.value} onClick={() => (listOpen.value = !listOpen.value)}>
      <PanelLeft size={18} aria-hidden="true" />
    </button>
  );
}
