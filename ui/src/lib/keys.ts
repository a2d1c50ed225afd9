// What a key press in the composer does.
export type ComposerAction = 'send' | 'newline' | null;

export interface KeyLike {
  key: string;
  shiftKey: boolean;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
  isComposing?: boolean;
}

export function composerKeyAction(event: KeyLike): ComposerAction {
  if (event.key !== 'Enter' || event.isComposing) return null;
  if (event.shiftKey) return 'newline';
  if (event.altKey || event.metaKey) return null;
  return 'send';
}

export type GlobalAction = 'search' | 'new-chat' | null;

export function globalKeyAction(event: KeyLike): GlobalAction {
  if (!event.ctrlKey || event.altKey || event.shiftKey) return null;
  const key = event.key.toLowerCase();
  if (key === 'k') return 'search';
  if (key === 'n') return 'new-chat';
  return null;
}
