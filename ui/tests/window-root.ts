import { afterEach, beforeEach } from 'vitest';
import { render } from 'preact';
import { cleanup } from '@testing-library/preact';
import { setTransport } from '../src/bridge';
import { language } from '../src/locales';
import { capabilities } from '../src/lib/capabilities';
import { view, type View } from '../src/lib/nav';
import { emptyWorkspace, workspaceData } from '../src/lib/workspace';

// A fresh root for the whole window on one screen for each test, and
// nothing of it left after: returns the root's getter.
export function windowRoot(screen: View, more: () => void = () => {}): () => HTMLElement {
  let root: HTMLElement;
  beforeEach(() => {
    document.body.innerHTML = '<div id="root"></div>';
    root = document.getElementById('root')!;
    workspaceData.value = emptyWorkspace;
    language.value = 'en';
    capabilities.value = {};
    view.value = screen;
    more();
  });
  afterEach(() => {
    render(null, root);
    cleanup();
    setTransport(null);
  });
  return () => root;
}
