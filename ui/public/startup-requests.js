// The first questions of every start, asked while the interface's code is
// still loading; its first calls with the same name and arguments take these
// answers (bridge.ts) instead of asking again. All are asked at once, not
// after the status: its answer would wait here until the code has run. A
// workspace that is not open refuses the workspace's two, and the interface,
// which then shows the status instead, never takes them.
(() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmar;
  if (!handler) return;
  const early = {};
  const ask = (name, args) => {
    const answer = handler.postMessage({ name, args });
    // Whoever takes it sees a failure; untaken it is no page error.
    answer.catch(() => {});
    early[name + ' ' + JSON.stringify(args)] = answer;
  };
  window.__velmarEarly = early;
  ask('startup_database_status', {});
  ask('app_version', {});
  ask('load_state', {});
  ask('workspace_call', { action: 'bootstrap', payload: {} });
})();
