import { render } from 'preact';
import { App } from './app';
import { probeCommands } from './lib/capabilities';
import { refreshChats } from './lib/conversations';
import { listOpen, selectedChat, wantedView } from './lib/nav';
import { loadPreferences } from './lib/prefs';
import { startRunWatch } from './lib/runs';
import { refreshWorkspace } from './lib/workspace';
import { StartupScreen } from './screens/Startup';
import { loadScreen } from './screenParts';
import { loadStartupState, workspace } from './status';

// Replaces the splash once the backend has answered (or said it cannot).
export async function start(root: HTMLElement): Promise<void> {
  await loadStartupState();
  const state = workspace.value.kind;
  if (state === 'locked' || state === 'problem') {
    root.textContent = '';
    render(<StartupScreen />, root);
    return;
  }
  if (typeof matchMedia === 'function') listOpen.value = !matchMedia('(max-width: 960px)').matches;
  await Promise.all([loadPreferences(), refreshWorkspace(), probeCommands()]);
  // The opening screen's code comes with the run watch, so the first frame
  // of the window is that screen, never its loading line.
  await Promise.all([
    startRunWatch((task) => {
      if (task.conversationId && task.conversationId === selectedChat.value) void refreshChats();
    }),
    loadScreen(wantedView()),
  ]);
  root.textContent = '';
  render(<App />, root);
}
