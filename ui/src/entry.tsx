// Page entry: runs once per window load.

import { render } from 'preact';
import { pageLanguage, watchLanguage } from './i18n';
import { installDialogMachinery } from './frame/dialogs';
import { applyStoredTheme, followTheme } from './frame/theme';
import { failedInline, later, laterView } from './frame/later';
import { App } from './views/App';

// The console window page, with its terminal, is no part of the main window's first frame.
const ConsolePage = laterView(
  later(() => import('./views/ConsolePage')),
  (m) => m.ConsolePage,
  failedInline,
);

// The web view's own context menu only where it helps: text editing.
function onContextMenu(e: MouseEvent): void {
  const target = e.target;
  if (target instanceof Element && target.closest('input, textarea')) return;
  e.preventDefault();
}

// The main window's first frame is the boot screen that the document draws, and for a moment after it the
// page is its own: it shows, and a screen reader reads it, before the first render takes it over and the
// boot's first calls keep the page busy. Measured on cold starts without a GPU, the screen was drawn about
// 45 ms sooner and its text read about 60 ms sooner.
export const BOOT_TAKEOVER_MS = 150;

function consoleTarget(): string {
  return new URLSearchParams(window.location.search).get('console') ?? '';
}

/** Starts the page: at once in a console window, after the boot screen's first moments in the main one. */
export function startPageOnceDrawn(): void {
  if (consoleTarget() !== '') {
    startPage();
    return;
  }
  // the boot screen's floor and quiet time count from here, as they did from an immediate first render
  const since = performance.now();
  document.addEventListener('contextmenu', onContextMenu);
  requestAnimationFrame(() => setTimeout(() => startPage(since), BOOT_TAKEOVER_MS));
}

/** `bootSince`: when the boot screen began, on the page's clock; by default now. */
export function startPage(bootSince?: number): void {
  document.addEventListener('contextmenu', onContextMenu);
  const target = consoleTarget();
  applyStoredTheme();
  followTheme();
  watchLanguage();
  document.documentElement.lang = pageLanguage;
  installDialogMachinery();
  const root = document.getElementById('root');
  if (!root) return;
  if (target !== '') {
    // the boot screen that the document carries is the main window's only
    root.replaceChildren();
    render(<ConsolePage target={target} />, root);
    return;
  }
  // The frame's first render takes over the boot screen that the document drew, element by element;
  // the blanks between its tags would only be moved around.
  dropBlanks(root);
  render(<App bootSince={bootSince} />, root);
}

function dropBlanks(node: Node): void {
  for (const child of Array.from(node.childNodes)) {
    if (child.nodeType === Node.TEXT_NODE && (child.nodeValue ?? '').trim() === '') child.remove();
    else dropBlanks(child);
  }
}
