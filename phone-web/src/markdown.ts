// Agent Markdown to HTML, then through DOMPurify: scripts, javascript: links,
// remote pictures and SVG scripts never reach the page alive.
import DOMPurify from "dompurify";

import { digestHtml, escapeHtml as escape, newsDigest } from "./text";

let digestLang = "cs";
let digestLocale = "cs-CZ";
// News digests carry their labels in the page language.
export function setDigestLanguage(lang: string, locale: string): void {
  digestLang = lang;
  digestLocale = locale;
}

function link(label: string, target: string): string {
  // Only https targets become links; anything else shows just its label.
  return target.startsWith("https://") ? `<a href="${target}">${label}</a>` : `<strong>${label}</strong>`;
}

function inline(text: string): string {
  let out = escape(text);
  out = out.replace(/`([^`]+)`/g, "<code>$1</code>");
  out = out.replace(/\*\*([^*]+)\*\*/g, "<strong>$1</strong>");
  out = out.replace(/!\[([^\]]*)\]\(([^)\s]+)\)/g, (_, label: string, target: string) => link(label || target, target));
  out = out.replace(/\[([^\]]+)\]\(([^)\s]+)\)/g, (_, label: string, target: string) => link(label, target));
  return out;
}

// A line that is only a picture: local paths through the computer, data: as is.
function imageLine(line: string): string | null {
  const match = /^\s*!\[([^\]]*)\]\(([^)\s]+)\)\s*$/.exec(line);
  if (!match) return null;
  const [, label, rawTarget] = match;
  let target = rawTarget;
  try {
    target = decodeURI(rawTarget);
  } catch {
    // Kept as written.
  }
  // A drive-letter path, or on this system an absolute one (file:// or /).
  const local = /^(?:file:\/\/\/|\/)?([A-Za-z]:[\\/].*)$/.exec(target) ?? /^(?:file:\/\/)?(\/[^/].*)$/.exec(target);
  if (local) return `<p><img class="picture zoom" alt="${escape(label)}" src="/api/image?path=${encodeURIComponent(local[1])}"></p>`;
  if (/^data:image\//i.test(rawTarget)) return `<p><img class="picture zoom" alt="${escape(label)}" src="${escape(rawTarget)}"></p>`;
  return `<p>${inline(line.trim())}</p>`;
}

const TABLE_SEPARATOR = /^\s*\|(\s*:?-{3,}:?\s*\|)+\s*$/;

function cells(line: string): string[] {
  return line.trim().slice(1, -1).split("|").map((cell) => cell.trim());
}

function table(rows: string[]): string {
  const separatorAt = rows.findIndex((row) => TABLE_SEPARATOR.test(row));
  const right = separatorAt >= 0 ? cells(rows[separatorAt]).map((cell) => /-:$/.test(cell)) : [];
  const header = separatorAt === 1;
  let html = "<table>";
  rows.forEach((row, index) => {
    if (index === separatorAt) return;
    const tag = header && index === 0 ? "th" : "td";
    html += "<tr>" + cells(row).map((cell, column) => `<${tag}${right[column] ? ' class="right"' : ""}>${inline(cell)}</${tag}>`).join("") + "</tr>";
  });
  return html + "</table>";
}

export function markdownToHtml(source: string): string {
  const lines = source.replace(/\r\n?/g, "\n").split("\n");
  const html: string[] = [];
  let list: string | null = null;
  let code: { lang: string; lines: string[] } | null = null;
  let rows: string[] = [];
  const closeList = () => {
    if (list) html.push(`</${list}>`);
    list = null;
  };
  const closeTable = () => {
    if (rows.length) html.push(table(rows));
    rows = [];
  };
  const closeCode = () => {
    if (!code) return;
    const digest = code.lang === "velmar-news" ? newsDigest(code.lines.join("\n")) : null;
    html.push(digest ? digestHtml(digest, digestLang, digestLocale) : "<pre><code>" + escape(code.lines.join("\n")) + "</code></pre>");
    code = null;
  };
  for (const line of lines) {
    if (code) {
      if (line.startsWith("```")) closeCode();
      else code.lines.push(line);
      continue;
    }
    if (line.startsWith("```")) {
      closeList();
      closeTable();
      const opening = /^```\s*(\S*)\s?(.*)$/.exec(line)!;
      code = { lang: opening[1], lines: opening[2] ? [opening[2]] : [] };
      continue;
    }
    if (/^\s*\|.*\|\s*$/.test(line)) {
      closeList();
      rows.push(line);
      continue;
    }
    closeTable();
    const heading = /^(#{1,4})\s+(.*)$/.exec(line);
    const bullet = /^\s*[-*•]\s+(.*)$/.exec(line);
    const numbered = /^\s*\d+[.)]\s+(.*)$/.exec(line);
    const picture = imageLine(line);
    if (heading) {
      closeList();
      html.push(`<p><strong>${inline(heading[2])}</strong></p>`);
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
    } else if (picture) {
      closeList();
      html.push(picture);
    } else {
      closeList();
      html.push("<p>" + inline(line) + "</p>");
    }
  }
  closeCode();
  closeTable();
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
        if (!/^https:\/\//i.test(href)) element.removeAttribute("href");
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
        else if (/^data:image\//i.test(src)) element.setAttribute("src", src);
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
