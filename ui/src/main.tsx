import { render } from 'preact';
import { App } from './app';
import { loadStartupState } from './status';

// Replaces the splash once the backend has answered (or said it cannot).
export async function start(root: HTMLElement): Promise<void> {
  await loadStartupState();
  root.textContent = '';
  render(<App />, root);
}
