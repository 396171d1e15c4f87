// Page entry: runs once per window load.

import { render } from 'preact';
import { pageLanguage, watchLanguage } from './i18n';
import { installDialogMachinery } from './frame/dialogs';
import { applyStoredTheme, followTheme } from './frame/theme';
import { App } from './views/App';
import { ConsolePage } from './views/ConsolePage';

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
  render(consoleTarget !== '' ? <ConsolePage target={consoleTarget} /> : <App />, root);
}
