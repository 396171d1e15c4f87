// Page entry: runs once per window load.

import { render } from 'preact';
import { pageLanguage, watchLanguage } from './i18n';
import { installDialogMachinery } from './frame/dialogs';
import { applyStoredTheme, followTheme } from './frame/theme';
import { later, laterView } from './frame/later';
import { App } from './views/App';

// The console window page, with its terminal, is no part of the main window's first frame.
const ConsolePage = laterView(
  later(() => import('./views/ConsolePage')),
  (m) => m.ConsolePage,
);

// The web view's own context menu only where it helps: text editing.
function onContextMenu(e: MouseEvent): void {
  const target = e.target;
  if (target instanceof Element && target.closest('input, textarea')) return;
  e.preventDefault();
}

export function startPage(): void {
  document.addEventListener('contextmenu', onContextMenu);
  const consoleTarget = new URLSearchParams(window.location.search).get('console') ?? '';
  applyStoredTheme();
  followTheme();
  watchLanguage();
  document.documentElement.lang = pageLanguage;
  installDialogMachinery();
  const root = document.getElementById('root');
  if (!root) return;
  if (consoleTarget !== '') {
    // the boot screen that the document carries is the main window's only
    root.replaceChildren();
    render(<ConsolePage target={consoleTarget} />, root);
    return;
  }
  // The frame's first render takes over the boot screen that the document drew, element by element;
  // the blanks between its tags would only be moved around.
  dropBlanks(root);
  render(<App />, root);
}

function dropBlanks(node: Node): void {
  for (const child of Array.from(node.childNodes)) {
    if (child.nodeType === Node.TEXT_NODE && (child.nodeValue ?? '').trim() === '') child.remove();
    else dropBlanks(child);
  }
}
