import { afterEach, expect, it } from 'vitest';
import { setTransport } from '../src/bridge';
import { start } from '../src/main';

afterEach(() => setTransport(null));

it('replaces the splash once the backend has answered, even with an error', async () => {
  document.body.innerHTML =
    '<div id="root"><div role="status" style="display: grid"><span>Opening Velmar…</span></div></div>';
  setTransport({ post: () => Promise.reject(new Error('The command app_version is not available yet')) });
  const root = document.getElementById('root')!;
  await start(root);
  expect(root.querySelector('[role=status]')).toBeNull();
  expect(root.querySelector('[data-screen=home]')?.getAttribute('data-workspace')).toBe('unavailable');
});
