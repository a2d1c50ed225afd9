// Hostile agent Markdown and what of it may stay alive once rendered.
import { markdownToHtml, sanitise } from "../src/markdown";

const cases: string[] = [
  "<script>window.__hit = 1</script>",
  "[tap](javascript:window.__hit=1)",
  "[tap](JaVaScRiPt:window.__hit=1)",
  "![x](https://tracker.example/pixel.png)",
  "<img src=x onerror=\"window.__hit=1\">",
  "<svg><script>window.__hit=1</script><circle onload=\"window.__hit=1\"/></svg>",
  "<a href=\"data:text/html,<script>1</script>\">d</a>",
  "<iframe src=\"https://example.com\"></iframe>",
];

(window as any).__render = () => {
  const host = document.createElement("div");
  document.body.append(host);
  for (const text of cases) host.insertAdjacentHTML("beforeend", markdownToHtml(text));
  host.insertAdjacentHTML("beforeend", sanitise("<p onclick=\"window.__hit=1\">p</p>"));
  const alive: string[] = [];
  host.querySelectorAll("script,svg,iframe,[onerror],[onload],[onclick]").forEach((node) => alive.push(node.outerHTML));
  host.querySelectorAll("a[href]").forEach((a) => {
    if (!/^https?:/i.test(a.getAttribute("href") ?? "")) alive.push(a.outerHTML);
  });
  host.querySelectorAll("img[src]").forEach((img) => alive.push(img.outerHTML));
  const kept = markdownToHtml("**bold** and [site](https://example.com)");
  return { alive, kept };
};
