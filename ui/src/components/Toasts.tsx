import { signal } from '@preact/signals';
import { engineText } from '../locales/engineTexts';
import { X } from 'lucide-preact';
import { t } from '../locales';

// Short notices at the bottom of the window; errors stay until dismissed.
export interface Toast {
  id: number;
  text: string;
  tone: 'info' | 'error';
}

export const toasts = signal<Toast[]>([]);
let next = 1;

export function notify(text: string, tone: Toast['tone'] = 'info'): void {
  const id = next++;
  // One notice per text: a repeated one replaces the earlier.
  toasts.value = [...toasts.value.filter((toast) => toast.text !== text).slice(-2), { id, text, tone }];
  if (tone === 'info') setTimeout(() => dismiss(id), 2500);
}

export function notifyError(error: unknown): void {
  notify(engineText(error instanceof Error ? error.message : String(error)), 'error');
}

export function dismiss(id: number): void {
  toasts.value = toasts.value.filter((toast) => toast.id !== id);
}

export function Toasts() {
  return (
    <div class="toasts" role="status" aria-live="polite">
      {toasts.value.map((toast) => (
        <div key={toast.id} class={`toast ${toast.tone}`} role={toast.tone === 'error' ? 'alert' : undefined}>
          <span>{toast.text}</span>
          <button type="button" class="icon-button small" aria-label={t('dismiss')} onClick={() => dismiss(toast.id)}>
            <X size={14} aria-hidden="true" />
          </button>
        </div>
      ))}
    </div>
  );
}
