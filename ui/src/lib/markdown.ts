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
    // Only links keep an address (as data-href, below): an href anywhere else
    // could still move the window.
    if (node.tagName !== 'A') {
      node.removeAttribute('href');
      node.removeAttribute('xlink:href');
    }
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
    // Image maps are links of their own (area href) and are dropped whole.
    FORBID_TAGS: ['img', 'picture', 'video', 'audio', 'source', 'iframe', 'form', 'input', 'button', 'textarea', 'select', 'style', 'svg', 'math',
      'area', 'map', 'base', 'link', 'meta', 'object', 'embed', 'frame', 'frameset'],
    FORBID_ATTR: ['style', 'class', 'id', 'action', 'formaction', 'ping'],
    // No data-* from the answer: data-href is set here, for web links only.
    ALLOW_DATA_ATTR: false,
  });
}
