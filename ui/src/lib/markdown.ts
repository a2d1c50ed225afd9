import DOMPurify from 'dompurify';
import { Marked } from 'marked';

// Agent answers are Markdown. The HTML is sanitised before it reaches the
// DOM, and links lose their href: a click asks the backend to open them in
// the system browser; the web view itself never navigates.
const marked = new Marked({ gfm: true, breaks: true, async: false });

let hooked = false;

function hook(): void {
  if (hooked) return;
  hooked = true;
  DOMPurify.addHook('afterSanitizeAttributes', (node) => {
    if (node.tagName === 'A') {
      const href = node.getAttribute('href') ?? '';
      node.removeAttribute('href');
      node.removeAttribute('target');
      if (/^https?:\/\//i.test(href)) {
        node.setAttribute('data-href', href);
        node.setAttribute('role', 'link');
        node.setAttribute('tabindex', '0');
        node.setAttribute('title', href);
      }
    }
  });
}

function escaped(text: string): string {
  return `<p>${text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')}</p>`;
}

export function renderMarkdown(text: string): string {
  // Without a working sanitiser the answer is shown as plain text.
  if (!DOMPurify.isSupported) return escaped(text);
  hook();
  const html = marked.parse(text) as string;
  return DOMPurify.sanitize(html, {
    // Pictures would be remote content (refused by the policy anyway) and
    // forms or frames have no place in an answer.
    FORBID_TAGS: ['img', 'picture', 'video', 'audio', 'source', 'iframe', 'form', 'input', 'button', 'textarea', 'select', 'style', 'svg', 'math'],
    FORBID_ATTR: ['style', 'class', 'id'],
  });
}
