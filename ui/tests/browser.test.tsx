import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/preact';
import { dispatch, setTransport, type CommandMessage } from '../src/bridge';
import { AgentBrowser } from '../src/screens/AgentBrowser';
import { BrowserPane, listenForBrowserPane, paneAgent } from '../src/screens/BrowserPane';

afterEach(() => {
  cleanup();
  setTransport(null);
  paneAgent.value = null;
});

type Args = { action: string; payload: Record<string, unknown> };

describe('agent browser', () => {
  it('shows the agent browser state, opens it and changes the downloads folder', async () => {
    const sent: CommandMessage[] = [];
    let running = false;
    let path = '/home/me/Downloads/Velmar';
    setTransport({
      post: async (message) => {
        sent.push(message);
        const { action, payload } = message.args as Args;
        if (message.name === 'browser_action') {
          if (action === 'open') running = true;
          return action === 'open' ? { port: 40001 } : { running, chrome: true };
        }
        if (message.name === 'browser_downloads') {
          if (action === 'set') {
            if (!String(payload.path).startsWith('/')) throw new Error('Write the whole path of the folder, for example /home/you/Downloads/Velmar');
            path = String(payload.path);
          }
          return { path, default: '/home/me/Downloads/Velmar', custom: path !== '/home/me/Downloads/Velmar' };
        }
        throw new Error('unexpected');
      },
    });
    render(<AgentBrowser agentId="a1" />);
    await screen.findByText('Its browser is closed; a run that needs it starts it.');
    fireEvent.click(screen.getByRole('button', { name: 'Open its browser' }));
    await screen.findByText('Its browser is running.');
    expect(sent.find((m) => m.name === 'browser_action' && (m.args as Args).action === 'open')?.args).toEqual({ action: 'open', payload: { agentId: 'a1' } });
    fireEvent.input(screen.getByLabelText('Downloads folder'), { target: { value: 'relative' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save folder' }));
    await screen.findByText(/Write the whole path of the folder/);
    fireEvent.input(screen.getByLabelText('Downloads folder'), { target: { value: '/data/dl' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save folder' }));
    await screen.findByRole('button', { name: 'Use the default folder' });
  });

  it('shows where the installation of its browser tool stands', async () => {
    let tool = { state: 'installing' };
    setTransport({
      post: async (message) =>
        message.name === 'browser_action' ? { running: false, chrome: true, tool } : { path: '/d', default: '/d', custom: false },
    });
    const { unmount } = render(<AgentBrowser agentId="a1" />);
    await screen.findByText(/browser tool is being installed in the background/);
    unmount();
    tool = { state: 'failed', message: 'Browser tool installation timed out; retry when online' } as typeof tool;
    render(<AgentBrowser agentId="a1" />);
    await screen.findByText(/could not be installed: Browser tool installation timed out; retry when online/);
  });

  it('says when no Chromium-family browser is installed', async () => {
    setTransport({
      post: async (message) =>
        message.name === 'browser_action' ? { running: false, chrome: false } : { path: '/d', default: '/d', custom: false },
    });
    render(<AgentBrowser agentId="a1" />);
    await screen.findByText(/No Chromium-family browser is installed/);
    expect(screen.queryByRole('button', { name: 'Open its browser' })).toBeNull();
  });
});

describe('browser pane', () => {
  it('opens when a run asks, shows its tabs and drives the active page', async () => {
    const sent: CommandMessage[] = [];
    let tabs = [{ id: 'agent-browser-a1', url: 'https://duckduckgo.com/', site: 'duckduckgo.com', active: true }];
    setTransport({
      post: async (message) => {
        sent.push(message);
        if (message.name === 'event:listen') return 1;
        const { action, payload } = message.args as Args;
        if (action === 'show') return { port: 1, url: tabs[0].url };
        if (action === 'tabs') return { tabs };
        if (action === 'newTab') {
          tabs = [{ ...tabs[0], active: false }, { id: 'agent-browser-a1-t1', url: 'https://duckduckgo.com/', site: 'duckduckgo.com', active: true }];
          return { tabs };
        }
        if (action === 'navigate') {
          tabs = tabs.map((tab) => (tab.active ? { ...tab, url: 'https://example.com/', site: 'example.com' } : tab));
          return { url: 'https://example.com/', agentId: payload.agentId };
        }
        return true;
      },
    });
    listenForBrowserPane();
    await waitFor(() => expect(sent.filter((m) => m.name === 'event:listen').length).toBe(3));
    dispatch('halyx:browser-pane', { agentId: 'a1' });
    expect(paneAgent.value).toBe('a1');
    render(<BrowserPane agentId="a1" />);
    await screen.findByRole('tab', { name: 'duckduckgo.com' });
    fireEvent.click(screen.getByRole('button', { name: 'New tab' }));
    await waitFor(() => expect(screen.getAllByRole('tab').length).toBe(2));
    const address = screen.getByLabelText('Address') as HTMLInputElement;
    fireEvent.input(address, { target: { value: 'example.com' } });
    fireEvent.submit(address.form!);
    await waitFor(() => expect(address.value).toBe('https://example.com/'));
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    fireEvent.click(screen.getByRole('button', { name: 'Close the browser' }));
    await waitFor(() => expect(paneAgent.value).toBeNull());
    const actions = sent.filter((m) => m.name === 'browser_pane').map((m) => (m.args as Args).action);
    expect(actions).toEqual(expect.arrayContaining(['show', 'tabs', 'newTab', 'navigate', 'back', 'close']));
  });
});
