import { signal } from '@preact/signals';
import { useEffect, useRef, useState } from 'preact/hooks';
import { ArrowLeft, ArrowRight, Plus, RotateCw, X } from 'lucide-preact';
import { invoke, listen } from '../bridge';
import { t } from '../locales';
import { notify, notifyError } from '../components/Toasts';
import '../styles/browser.css';

// The browser pane beside the chat: the agent's pages are child views of
// the window that Velmar lays over the placeholder below; this is their
// toolbar and tab strip.

interface Tab {
  id: string;
  url: string;
  site: string;
  active: boolean;
}

// The agent whose run asked for its pane.
export const paneAgent = signal<string | null>(null);

const pane = <T,>(action: string, payload: Record<string, unknown>) => invoke<T>('browser_pane', { action, payload });

let listening = false;
const tabsChanged = signal(0);

// Subscribes once to the pane's events.
export function listenForBrowserPane(): void {
  if (listening) return;
  listening = true;
  void listen<{ agentId?: string }>('halyx:browser-pane', (payload) => {
    if (typeof payload?.agentId === 'string') paneAgent.value = payload.agentId;
  }).catch(() => (listening = false));
  void listen('halyx:browser-tabs', () => (tabsChanged.value += 1)).catch(() => undefined);
  void listen<{ path?: string | null; success?: boolean }>('halyx:browser-download', (payload) => {
    if (payload?.success && payload.path) notify(t('browserDownloaded', { path: payload.path }));
    else notify(t('browserDownloadFailed'), 'error');
  }).catch(() => undefined);
}

function rectOf(element: HTMLElement) {
  const r = element.getBoundingClientRect();
  return { x: r.left, y: r.top, w: r.width, h: r.height };
}

export function BrowserPane({ agentId }: { agentId: string }) {
  const place = useRef<HTMLDivElement>(null);
  const [tabs, setTabs] = useState<Tab[]>([]);
  const [address, setAddress] = useState('');
  const refreshTabs = async () => {
    try {
      const answer = await pane<{ tabs: Tab[] }>('tabs', { agentId });
      setTabs(answer.tabs);
      const active = answer.tabs.find((tab) => tab.active);
      if (active) setAddress(active.url);
    } catch (e) {
      notifyError(e);
    }
  };
  useEffect(() => {
    const element = place.current;
    if (!element) return;
    let shown = false;
    void pane<{ url: string }>('show', { agentId, ...rectOf(element) })
      .then((answer) => {
        shown = true;
        setAddress(answer.url);
        return refreshTabs();
      })
      .catch(notifyError);
    const observer = new ResizeObserver(() => {
      if (shown) void pane('bounds', { agentId, ...rectOf(element) }).catch(() => undefined);
    });
    observer.observe(element);
    return () => {
      observer.disconnect();
      void pane('hide', { agentId }).catch(() => undefined);
    };
  }, [agentId]);
  useEffect(() => {
    if (tabsChanged.value) void refreshTabs();
  }, [tabsChanged.value]);

  const page = async (action: string, payload: Record<string, unknown> = {}) => {
    try {
      const answer = await pane<{ url: string }>(action, { agentId, ...payload });
      setAddress(answer.url);
      void refreshTabs();
    } catch (e) {
      notifyError(e);
    }
  };
  const tabAction = async (action: string, payload: Record<string, unknown>) => {
    try {
      const answer = await pane<{ tabs: Tab[] }>(action, { agentId, ...payload });
      setTabs(answer.tabs);
      const active = answer.tabs.find((tab) => tab.active);
      if (active) setAddress(active.url);
    } catch (e) {
      notifyError(e);
    }
  };
  const close = async () => {
    try {
      await pane('close', { agentId });
    } catch (e) {
      notifyError(e);
    }
    paneAgent.value = null;
  };

  return (
    <aside class="browser-pane" aria-label={t('browserPane')} data-testid="browser-pane">
      <div class="browser-tabs" role="tablist" aria-label={t('browserTabs')}>
        {tabs.map((tab) => (
          <div class={`browser-tab${tab.active ? ' active' : ''}`} key={tab.id}>
            <button type="button" role="tab" aria-selected={tab.active} title={tab.url} onClick={() => void tabAction('selectTab', { tab: tab.id })}>
              {tab.site || tab.url || t('browserNewTab')}
            </button>
            {tabs.length > 1 ? (
              <button type="button" class="icon-button" aria-label={t('browserCloseTab')} onClick={() => void tabAction('closeTab', { tab: tab.id })}>
                <X size={12} aria-hidden="true" />
              </button>
            ) : null}
          </div>
        ))}
        <button type="button" class="icon-button" aria-label={t('browserNewTab')} data-action="browser-new-tab" onClick={() => void tabAction('newTab', {})}>
          <Plus size={14} aria-hidden="true" />
        </button>
      </div>
      <form
        class="browser-toolbar"
        onSubmit={(e) => {
          e.preventDefault();
          void page('navigate', { url: address });
        }}
      >
        <button type="button" class="icon-button" aria-label={t('browserBack')} onClick={() => void page('back')}>
          <ArrowLeft size={16} aria-hidden="true" />
        </button>
        <button type="button" class="icon-button" aria-label={t('browserForward')} onClick={() => void page('forward')}>
          <ArrowRight size={16} aria-hidden="true" />
        </button>
        <button type="button" class="icon-button" aria-label={t('browserReload')} onClick={() => void page('reload')}>
          <RotateCw size={16} aria-hidden="true" />
        </button>
        <input
          type="text"
          class="browser-address"
          aria-label={t('browserAddress')}
          value={address}
          spellcheck={false}
          onInput={(e) => setAddress(e.currentTarget.value)}
        />
        <button type="button" class="icon-button" aria-label={t('browserClose')} data-action="browser-close" onClick={() => void close()}>
          <X size={16} aria-hidden="true" />
        </button>
      </form>
      <div class="browser-place" ref={place} />
    </aside>
  );
}
