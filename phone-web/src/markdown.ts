// Agent Markdown to HTML, then through DOMPurify: scripts, javascript: links,
// remote pictures and SVG scripts never reach the page alive.
import DOMPurify from "dompurify";

function escape(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]!);
}

function inline(text: string): string {
  let out = escape(text);
  out = out.replace(/`([^`]+)`/g, "<code>$1</code>");
  out = out.replace(/\*\*([^*]+)\*\*/g, "<strong>$1</strong>");
  out = out.replace(/(^|[^*])\*([^*]+)\*/g, "$1<em>$2</em>");
  out = out.replace(/!\[([^\]]*)\]\(([^)\s]+)\)/g, '<img alt="$1" src="$2">');
  out = out.replace(/\[([^\]]+)\]\(([^)\s]+)\)/g, '<a href="$2">$1</a>');
  return out;
}

export function markdownToHtml(source: string): string {
  const lines = source.replace(/\r\n?/g, "\n").split("\n");
  const html: string[] = [];
  let list: string | null = null;
  let code: string[] | null = null;
  const closeList = () => {
    if (list) html.push(`</${list}>`);
    list = null;
  };
  for (const line of lines) {
    if (code) {
      if (line.startsWith("```")) {
        html.push("<pre><code>" + escape(code.join("\n")) + "</code></pre>");
        code = null;
      } else code.push(line);
      continue;
    }
    if (line.startsWith("```")) {
      closeList();
      code = [];
      continue;
    }
    const heading = /^(#{1,6})\s+(.*)$/.exec(line);
    const bullet = /^\s*[-*]\s+(.*)$/.exec(line);
    const numbered = /^\s*\d+[.)]\s+(.*)$/.exec(line);
    if (heading) {
      closeList();
      const level = Math.min(6, heading[1].length + 2);
      html.push(`<h${level}>${inline(heading[2])}</h${level}>`);
    } else if (bullet || numbered) {
      const kind = bullet ? "ul" : "ol";
      if (list !== kind) {
        closeList();
        html.push(`<${kind}>`);
        list = kind;
      }
      html.push("<li>" + inline((bullet ?? numbered)![1]) + "</li>");
    } else if (line.trim() === "") {
      closeList();
    } else {
      closeList();
      html.push("<p>" + inline(line) + "</p>");
    }
  }
  if (code) html.push("<pre><code>" + escape(code.join("\n")) + "</code></pre>");
  closeList();
  return sanitise(html.join(""));
}

let hooked = false;

export function sanitise(html: string): string {
  if (!hooked) {
    hooked = true;
    DOMPurify.addHook("afterSanitizeAttributes", (node) => {
      const element = node as Element;
      if (element.tagName === "A") {
        const href = element.getAttribute("href") ?? "";
        if (!/^https?:\/\//i.test(href)) element.removeAttribute("href");
        else {
          element.setAttribute("target", "_blank");
          element.setAttribute("rel", "noopener noreferrer");
        }
      }
      if (element.tagName === "IMG") {
        // Only the computer's own pictures, loaded with the token.
        const src = element.getAttribute("src") ?? "";
        element.removeAttribute("src");
        if (src.startsWith("/api/image?")) element.setAttribute("data-api-src", src);
        else element.remove();
      }
    });
  }
  return DOMPurify.sanitize(html, {
    USE_PROFILES: { html: true },
    FORBID_TAGS: ["svg", "math", "style", "form", "input", "button", "iframe"],
    FORBID_ATTR: ["style"],
  });
}
