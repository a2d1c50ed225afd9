// Preferences, theme and viewport fitting.
import { callBridge, hostDataLayer } from "./host";
export interface Prefs {
  size: string;
  theme: string;
  vocative: string;
  ask: boolean;
  done: boolean;
  failed: boolean;
  posts: boolean;
  hidden: string[];
  dismissed: string[];
}

const DEFAULTS: Prefs = { size: "m", theme: "auto", vocative: "", ask: true, done: true, failed: true, posts: true, hidden: [], dismissed: [] };

export function loadPrefs(): Prefs {
  try {
    const stored = JSON.parse(localStorage.getItem("velmar-prefs") ?? "{}");
    return { ...DEFAULTS, ...(stored && typeof stored === "object" ? stored : {}) };
  } catch {
    return { ...DEFAULTS };
  }
}

export function savePrefs(prefs: Prefs): void {
  try {
    localStorage.setItem("velmar-prefs", JSON.stringify(prefs));
  } catch {
    // Preferences then last for this page only.
  }
}

const TOP: Record<string, string> = {
  light: "#dcecfb", dark: "#0f1428", sunset: "#fbd9c4", lavender: "#e6defa", mint: "#d5f3e6", dune: "#f1e5cf",
};

export function applyTheme(theme: string): void {
  const root = document.documentElement;
  const phoneDark = matchMedia("(prefers-color-scheme: dark)").matches;
  // Inside a host's frame "auto" is set from the phone's own setting.
  if (theme === "auto" && hostDataLayer()) root.dataset.theme = phoneDark ? "dark" : "light";
  else if (theme === "auto") delete root.dataset.theme;
  else root.dataset.theme = theme;
  const dark = theme === "dark" || (theme === "auto" && phoneDark);
  const colour = theme === "auto" ? (dark ? TOP.dark : TOP.light) : TOP[theme] ?? TOP.light;
  for (const meta of Array.from(document.querySelectorAll('meta[name="theme-color"]'))) meta.setAttribute("content", colour);
  const bottom = getComputedStyle(root).getPropertyValue("--bottom").trim() || colour;
  callBridge("bars", colour, bottom, dark);
  if (window.parent !== window) window.parent.postMessage({ velmarTheme: theme }, "*");
}

export function fitViewport(): void {
  const root = document.documentElement;
  const measure = () => {
    const view = window.visualViewport;
    const height = view?.height ?? window.innerHeight;
    root.style.setProperty("--vh", height + "px");
    root.style.setProperty("--vtop", (view?.offsetTop ?? 0) + "px");
    const field = document.activeElement?.tagName;
    const open = (field === "TEXTAREA" || field === "INPUT") && (view?.scale ?? 1) === 1 && window.innerHeight - height > 120;
    root.classList.toggle("keyboard", open);
  };
  measure();
  window.visualViewport?.addEventListener("resize", measure);
  window.addEventListener("resize", measure);
  window.addEventListener("pageshow", measure);
  document.addEventListener("focusin", () => {
    measure();
    setTimeout(measure, 120);
    setTimeout(measure, 400);
  });
  document.addEventListener("focusout", measure);
  matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => applyTheme(loadPrefs().theme));
}
