import { signal } from '@preact/signals';
import { useEffect, useState } from 'preact/hooks';
import { ImageOff } from 'lucide-preact';
import { invoke } from '../bridge';
import { t } from '../locales';
import type { Task } from '../lib/types';
import { Dialog } from '../components/Dialog';
import { messageOf } from '../lib/format';

export interface GeneratedImage {
  index: number;
  name: string;
}

// The pictures a run made, by their place in `generatedImages`: the backend
// serves them by that index, never by a path the window sends.
export function generatedImagesOf(task: Task | undefined): GeneratedImage[] {
  const list = task && Array.isArray(task.generatedImages) ? (task.generatedImages as unknown[]) : [];
  const out: GeneratedImage[] = [];
  list.forEach((entry, index) => {
    if (!entry || typeof entry !== 'object') return;
    const { name, path } = entry as { name?: unknown; path?: unknown };
    if (typeof path !== 'string' || !path) return;
    out.push({ index, name: typeof name === 'string' && name ? name : path.split('/').pop() || path });
  });
  return out;
}

type Loaded = { url: string } | { error: string };

// Each image is read once a session: chat reloads and re-renders reuse it.
const loaded = signal<Record<string, Loaded>>({});
const asked = new Set<string>();

function keyOf(taskId: string, index: number): string {
  return `${taskId}#${index}`;
}

function load(taskId: string, index: number): void {
  const key = keyOf(taskId, index);
  if (asked.has(key)) return;
  asked.add(key);
  invoke<string>('generated_image', { id: taskId, index })
    .then((url) => {
      const ok = typeof url === 'string' && url.startsWith('data:image/');
      loaded.value = { ...loaded.value, [key]: ok ? { url } : { error: t('generatedImageUnreadable') } };
    })
    .catch((error) => {
      // A later look may find the file back (a restored workspace).
      asked.delete(key);
      loaded.value = { ...loaded.value, [key]: { error: messageOf(error) } };
    });
}

// Thumbnails under the answer; one opens larger in a dialog.
export function GeneratedImages({ task }: { task: Task }) {
  const images = generatedImagesOf(task);
  const [open, setOpen] = useState<GeneratedImage | null>(null);
  useEffect(() => {
    for (const image of images) load(task.id, image.index);
  }, [task.id, images.map((i) => i.index).join(',')]);
  if (!images.length) return null;
  const shown = open ? loaded.value[keyOf(task.id, open.index)] : undefined;
  return (
    <div class="generated-images" role="group" aria-label={t('generatedImages')} data-testid="generated-images">
      <ul class="generated-image-list">
        {images.map((image) => {
          const state = loaded.value[keyOf(task.id, image.index)];
          return (
            <li key={image.index}>
              {state && 'error' in state ? (
                <span class="generated-image-failed" title={state.error} data-index={image.index}>
                  <ImageOff size={16} aria-hidden="true" />
                  <span class="secondary">{state.error}</span>
                </span>
              ) : (
                <button
                  type="button"
                  class="generated-image-thumb"
                  aria-label={t('generatedImageOpen', { name: image.name })}
                  title={image.name}
                  data-index={image.index}
                  disabled={!state}
                  aria-busy={state ? undefined : 'true'}
                  onClick={() => setOpen(image)}
                >
                  {state ? <img src={state.url} alt={image.name} loading="lazy" /> : <span class="generated-image-placeholder" />}
                </button>
              )}
            </li>
          );
        })}
      </ul>
      {open && shown && 'url' in shown ? (
        <Dialog wide title={open.name} onClose={() => setOpen(null)}>
          <img class="generated-image-large" src={shown.url} alt={open.name} />
        </Dialog>
      ) : null}
    </div>
  );
}
