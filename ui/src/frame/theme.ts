// The colour theme: "light" and "dark" set data-theme on the root element; "system" removes
// it so that the stylesheet follows the operating system.

import { readTheme, STORAGE_KEYS, writeTheme, type Theme } from '../storage';

function setRootTheme(theme: Theme): void {
  const root = document.documentElement;
  if (theme === 'system') root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', theme);
}

export function applyTheme(theme: string): void {
  const t: Theme = theme === 'light' || theme === 'dark' ? theme : 'system';
  setRootTheme(t);
  writeTheme(t);
}

export function applyStoredTheme(): void {
  setRootTheme(readTheme());
}

/** Follows theme changes made by the program's other windows. */
export function followTheme(): () => void {
  const onStorage = (e: StorageEvent) => {
    if (e.key === null || e.key === STORAGE_KEYS.theme) setRootTheme(readTheme());
  };
  window.addEventListener('storage', onStorage);
  return () => window.removeEventListener('storage', onStorage);
}
