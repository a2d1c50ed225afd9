import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { Check, Copy } from 'lucide-preact';
import { t, type TextKey } from '../locales';
import { copyText } from '../lib/clipboard';
import { notifyError } from './Toasts';

// Copies a text; the button says so for a moment, or a notice says why not.
export function CopyButton(props: { text: string; label?: TextKey }) {
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), 1500);
    return () => clearTimeout(timer);
  }, [copied]);
  const label = copied ? t('copied') : t(props.label ?? 'copyAnswer');
  return (
    <button
      type="button"
      class="icon-button small"
      data-action="copy"
      aria-label={label}
      title={label}
      onClick={async () => {
        if (await copyText(props.text)) setCopied(true);
        else notifyError(t('copyFailed'));
      }}
    >
      {copied ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
    </button>
  );
}

// Gives every code block of rendered Markdown its own copy button. The
// buttons are added after the sanitised HTML is in place (the sanitiser
// keeps buttons out of the answer itself).
export function addCodeCopyButtons(root: HTMLElement | null): void {
  if (!root) return;
  for (const block of root.querySelectorAll('pre')) {
    if (block.querySelector(':scope > .code-copy')) continue;
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'icon-button small code-copy';
    button.dataset.action = 'copy-code';
    button.setAttribute('aria-label', t('copyCode'));
    button.title = t('copyCode');
    const icon = (done: boolean) => render(done ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />, button);
    icon(false);
    button.addEventListener('click', async () => {
      const code = block.querySelector('code')?.textContent ?? block.textContent ?? '';
      if (await copyText(code)) {
        icon(true);
        button.setAttribute('aria-label', t('copied'));
        setTimeout(() => {
          icon(false);
          button.setAttribute('aria-label', t('copyCode'));
        }, 1500);
      } else notifyError(t('copyFailed'));
    });
    block.append(button);
  }
}
