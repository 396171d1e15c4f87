// Local storage behind guards: storage may be missing, blocked or full, and the page must
// carry on. A failed read answers the key's default; a failed write is dropped.

export const STORAGE_KEYS = {
  lang: 'vorn.lang',
  theme: 'vorn.theme',
  lastPanel: 'vorn.lastPanel',
  paletteRecent: 'vorn.paletteRecent',
  editorFontSize: 'vorn.editorFontSize',
  modGamePrefix: 'vorn.modGame.',
} as const;

export type Theme = 'light' | 'dark' | 'system';
export type Language = 'fr' | 'en';

const PALETTE_RECENT_MAX = 8;
export const EDITOR_FONT_MIN = 10;
export const EDITOR_FONT_MAX = 24;
export const EDITOR_FONT_DEFAULT = 13;

export function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // unavailable or full: the page works on without it
  }
}

export function removeStorage(key: string): void {
  try {
    window.localStorage.removeItem(key);
  } catch {
    // same as a failed write
  }
}

export function readLanguage(): Language {
  return readStorage(STORAGE_KEYS.lang) === 'en' ? 'en' : 'fr';
}

export function writeLanguage(lang: string): void {
  writeStorage(STORAGE_KEYS.lang, lang);
}

export function readTheme(): Theme {
  const v = readStorage(STORAGE_KEYS.theme);
  return v === 'light' || v === 'dark' ? v : 'system';
}

export function writeTheme(theme: Theme): void {
  writeStorage(STORAGE_KEYS.theme, theme);
}

export function readLastPanel(): string | null {
  return readStorage(STORAGE_KEYS.lastPanel);
}

export function writeLastPanel(panelId: string): void {
  writeStorage(STORAGE_KEYS.lastPanel, panelId);
}

export function readPaletteRecent(): string[] {
  const raw = readStorage(STORAGE_KEYS.paletteRecent);
  if (raw === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.filter((v): v is string => typeof v === 'string').slice(0, PALETTE_RECENT_MAX);
}

export function writePaletteRecent(list: readonly string[]): void {
  writeStorage(STORAGE_KEYS.paletteRecent, JSON.stringify(list.slice(0, PALETTE_RECENT_MAX)));
}

export function readEditorFontSize(): number {
  const raw = readStorage(STORAGE_KEYS.editorFontSize);
  if (raw === null || raw.trim() === '') return EDITOR_FONT_DEFAULT;
  const n = Number(raw);
  return Number.isInteger(n) && n >= EDITOR_FONT_MIN && n <= EDITOR_FONT_MAX ? n : EDITOR_FONT_DEFAULT;
}

export function writeEditorFontSize(px: number): void {
  writeStorage(STORAGE_KEYS.editorFontSize, String(px));
}

export function readModGame(serverKey: string): string | null {
  return readStorage(STORAGE_KEYS.modGamePrefix + serverKey);
}

export function writeModGame(serverKey: string, gameId: string): void {
  writeStorage(STORAGE_KEYS.modGamePrefix + serverKey, gameId);
}
