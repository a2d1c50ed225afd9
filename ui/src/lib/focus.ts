// Where focus goes when the element that had it leaves the page.
export function focusSoon(find: () => HTMLElement | null | undefined): void {
  const go = () => find()?.focus();
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(go);
  else setTimeout(go, 0);
}

export function focusComposer(): void {
  focusSoon(() => document.querySelector<HTMLElement>('.composer textarea'));
}

// Focuses an element if it is still in the page, else the fallback.
export function focusBack(element: Element | null, fallback: () => HTMLElement | null | undefined): void {
  focusSoon(() => (element instanceof HTMLElement && element.isConnected ? element : fallback()));
}

export const focusable = 'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function usable(element: Element | null): HTMLElement | null {
  return element instanceof HTMLElement && element.isConnected && !element.matches(':disabled') ? element : null;
}

function ancestorsOf(element: Element): Element[] {
  const chain: Element[] = [];
  for (let at = element.parentElement; at && at !== document.body; at = at.parentElement) chain.push(at);
  return chain;
}

// Where focus goes when what had it is gone: the same control drawn anew
// (same id or action), else the first control of the closest part of the
// page that is still there.
function successor(last: HTMLElement, chain: Element[]): HTMLElement | null {
  if (usable(last)) return last;
  const key = last.id ? `#${CSS.escape(last.id)}` : last.dataset.action ? `[data-action="${CSS.escape(last.dataset.action)}"]` : null;
  const again = usable(key ? document.querySelector(key) : null);
  if (again) return again;
  for (const ancestor of chain) {
    const inside = ancestor.isConnected ? usable(ancestor.querySelector(focusable)) : null;
    if (inside) return inside;
  }
  return null;
}

// Keeps focus with the user: when the focused control leaves the page (a
// card answered, a row redrawn) or is disabled while its action runs, focus
// would fall to the page itself; it goes back to that control once usable
// again, or to the nearest control where it was. Where the user pressed
// elsewhere, focus is theirs to place. Returns the stop.
export function keepFocus(root: Element = document.body): () => void {
  let last: HTMLElement | null = null;
  let chain: Element[] = [];
  const onFocus = (event: FocusEvent) => {
    const target = event.target;
    if (!(target instanceof HTMLElement) || target === document.body) return;
    last = target;
    chain = ancestorsOf(target);
  };
  // A press elsewhere is the user's own move: nothing to give back then.
  const onPress = () => {
    last = null;
    chain = [];
  };
  const lost = () => !document.activeElement || document.activeElement === document.body;
  const observer = new MutationObserver(() => {
    if (!last || !lost()) return;
    // A control disabled while its action runs gets focus back once enabled.
    if (last.isConnected && !usable(last)) return;
    const next = successor(last, chain);
    next?.focus();
  });
  document.addEventListener('focusin', onFocus);
  document.addEventListener('mousedown', onPress, true);
  observer.observe(root, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled'] });
  return () => {
    document.removeEventListener('focusin', onFocus);
    document.removeEventListener('mousedown', onPress, true);
    observer.disconnect();
  };
}

// Notes where focus is now; the returned call puts it back there, or as
// near as the page still allows (a dialog closing over a redrawn list).
export function rememberFocus(): () => void {
  const before = document.activeElement;
  if (!(before instanceof HTMLElement) || before === document.body) return () => undefined;
  const chain = ancestorsOf(before);
  return () => {
    // Still there: at once. Drawn anew: once the redraw is in the page.
    if (usable(before)) before.focus();
    else focusSoon(() => successor(before, chain));
  };
}
