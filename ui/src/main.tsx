import { render } from 'preact';
import { App } from './app';
import { probeCommands } from './lib/capabilities';
import { refreshChats } from './lib/conversations';
import { listOpen, selectedChat } from './lib/nav';
import { loadMarkdown } from './lib/markdown-loader';
import { loadPreferences } from './lib/prefs';
import { startRunWatch } from './lib/runs';
import { refreshWorkspace } from './lib/workspace';
import { StartupScreen } from './screens/Startup';
import { loadStartupState, workspace } from './status';

// Replaces the splash once the backend has answered (or said it cannot).
export async function start(root: HTMLElement): Promise<void> {
  const renderer = loadMarkdown();
  await loadStartupState();
  const state = workspace.value.kind;
  if (state === 'locked' || state === 'problem') {
    root.textContent = '';
    render(<StartupScreen />, root);
    return;
  }
  if (typeof matchMedia === 'function') listOpen.value = !matchMedia('(max-width: 960px)').matches;
  await Promise.all([loadPreferences(), refreshWorkspace(), probeCommands(), renderer]);
  await startRunWatch((task) => {
    if (task.conversationId && task.conversationId === selectedChat.value) void refreshChats();
  });
  root.textContent = '';
  render(<App />, root);
}
