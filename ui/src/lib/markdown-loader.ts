import { signal } from '@preact/signals';

// The Markdown renderer (marked and DOMPurify) is a chunk of its own, loaded
// when the first chat is shown (which waits for it), so a window that shows
// no chat never holds it. Until it is there, answers show as plain text.
export const markdown = signal<((text: string) => string) | null>(null);

let loading: Promise<void> | null = null;

export function loadMarkdown(): Promise<void> {
  loading ??= import('./markdown')
    .then((module) => {
      markdown.value = module.renderMarkdown;
    })
    .catch(() => {
      loading = null;
    });
  return loading;
}
