// The page's language, fixed at load (a change goes through a reload), and the translation
// helpers bound to it and to the shared French-to-English table.

import table from './en.json';
import { readLanguage, STORAGE_KEYS, writeLanguage, type Language } from '../storage';
import { createTranslator } from './translate';

export { formatArgs } from './translate';

export const pageLanguage: Language = readLanguage();

export const translator = createTranslator(table as Record<string, string>, pageLanguage);

export const pageLocale: string = translator.locale;
export const uiText = translator.uiText;
export const translateMessage = translator.translateMessage;
export const formatDecimal = translator.formatDecimal;
export const unitLabel = translator.unitLabel;

/**
 * Stores the language and answers whether the page must reload to show it: only when the new
 * language could be stored and read back, so that a storage failure never reloads forever.
 */
export function storeLanguage(language: string): boolean {
  const wanted: Language = language === 'en' ? 'en' : 'fr';
  writeLanguage(language);
  return wanted !== pageLanguage && readLanguage() === wanted;
}

/** Reloads the page when another window changes the stored language. */
export function watchLanguage(reload: () => void = () => window.location.reload()): () => void {
  const onStorage = (e: StorageEvent) => {
    // a null key means the whole storage was cleared
    if (e.key !== null && e.key !== STORAGE_KEYS.lang) return;
    if (readLanguage() !== pageLanguage) reload();
  };
  window.addEventListener('storage', onStorage);
  return () => window.removeEventListener('storage', onStorage);
}
