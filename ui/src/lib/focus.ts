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
