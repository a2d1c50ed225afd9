import type { FunctionComponent } from 'preact';

// The sections Settings shows between Language and About, in order. A new
// section is a component of its own (it renders its <section
// class="settings-group"> with an h2): import it here and add it to the list.
export const settingsSections: FunctionComponent[] = [];
