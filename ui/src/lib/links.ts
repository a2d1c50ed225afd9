// The link of a click or key press inside rendered Markdown, if any: links
// carry their address in data-href and are opened by the backend.
export function linkTarget(event: Event): string | null {
  const target = event.target as Element | null;
  const link = target?.closest?.('a[data-href]');
  return link ? link.getAttribute('data-href') : null;
}
