// Record ids made by the window: a version-4 UUID text. crypto.randomUUID
// needs a secure context, which a custom scheme may not count as.
export function newId(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// Account ids allow only ASCII letters, digits, "-" and "_" (1 to 80).
export function accountIdFor(provider: string): string {
  const base = provider.toLowerCase().replace(/[^a-z0-9_-]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 40) || 'account';
  return `${base}-${newId().slice(0, 8)}`;
}
