import { afterEach, describe, expect, it, vi } from 'vitest';
import * as storage from '../src/storage';
import { storeLanguage, watchLanguage } from '../src/i18n';
import { applyTheme, followTheme } from '../src/frame/theme';

afterEach(() => {
  vi.restoreAllMocks();
  localStorage.clear();
  document.documentElement.removeAttribute('data-theme');
});

describe('storage guards', () => {
  it.each([
    ['vorn.lang', 'en', () => storage.readLanguage(), 'en'],
    ['vorn.lang', 'fr', () => storage.readLanguage(), 'fr'],
    ['vorn.lang', 'EN', () => storage.readLanguage(), 'fr'],
    ['vorn.theme', 'dark', () => storage.readTheme(), 'dark'],
    ['vorn.theme', 'blue', () => storage.readTheme(), 'system'],
    ['vorn.paletteRecent', '["a/1",2,"b/2",null]', () => storage.readPaletteRecent(), ['a/1', 'b/2']],
    ['vorn.paletteRecent', '{"a":1}', () => storage.readPaletteRecent(), []],
    ['vorn.paletteRecent', 'not json', () => storage.readPaletteRecent(), []],
    [
      'vorn.paletteRecent',
      JSON.stringify('abcdefghij'.split('')),
      () => storage.readPaletteRecent(),
      'abcdefgh'.split(''),
    ],
    ['vorn.editorFontSize', '24', () => storage.readEditorFontSize(), 24],
    ['vorn.editorFontSize', '25', () => storage.readEditorFontSize(), 13],
    ['vorn.editorFontSize', '9', () => storage.readEditorFontSize(), 13],
    ['vorn.editorFontSize', 'abc', () => storage.readEditorFontSize(), 13],
    ['vorn.modGame.p1/s1', 'minecraft', () => storage.readModGame('p1/s1'), 'minecraft'],
  ] as [string, string, () => unknown, unknown][])('%s = %j reads %j', (k, stored, read, expected) => {
    localStorage.setItem(k, stored);
    expect(read()).toEqual(expected);
  });

  it('gives the defaults when storage fails, and drops writes silently', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(storage.readLanguage()).toBe('fr');
    expect(storage.readTheme()).toBe('system');
    expect(storage.readLastPanel()).toBeNull();
    expect(storage.readPaletteRecent()).toEqual([]);
    expect(storage.readEditorFontSize()).toBe(13);
    expect(() => storage.writeTheme('dark')).not.toThrow();
    expect(() => storage.writePaletteRecent(['a'])).not.toThrow();
  });
});

describe('language', () => {
  // the page language was read as French when the module loaded
  it('asks for a reload only when the stored language differs from the page', () => {
    expect(storeLanguage('en')).toBe(true);
    expect(localStorage.getItem('vorn.lang')).toBe('en');
    expect(storeLanguage('fr')).toBe(false);
    expect(storeLanguage('de')).toBe(false);
  });

  it.each([
    ['a write that fails', 'setItem'],
    ['a read that fails', 'getItem'],
  ] as const)('never asks for a reload after %s, so the page cannot reload forever', (_label, method) => {
    localStorage.removeItem('vorn.lang');
    const spy = vi.spyOn(Storage.prototype, method).mockImplementation(() => {
      throw new DOMException('blocked', 'SecurityError');
    });
    expect(storeLanguage('en')).toBe(false);
    spy.mockRestore();
  });

  it('reloads when another window stores a different language, not for the same one', () => {
    const reload = vi.fn();
    const stop = watchLanguage(reload);
    localStorage.setItem('vorn.lang', 'fr');
    window.dispatchEvent(new StorageEvent('storage', { key: 'vorn.lang' }));
    localStorage.setItem('vorn.theme', 'dark');
    window.dispatchEvent(new StorageEvent('storage', { key: 'vorn.theme' }));
    expect(reload).not.toHaveBeenCalled();
    localStorage.setItem('vorn.lang', 'en');
    window.dispatchEvent(new StorageEvent('storage', { key: 'vorn.lang' }));
    expect(reload).toHaveBeenCalledTimes(1);
    stop();
  });
});

describe('theme', () => {
  it('sets data-theme for light and dark, removes it for system, and stores the choice', () => {
    const root = document.documentElement;
    applyTheme('dark');
    expect(root.getAttribute('data-theme')).toBe('dark');
    expect(localStorage.getItem('vorn.theme')).toBe('dark');
    applyTheme('system');
    expect(root.hasAttribute('data-theme')).toBe(false);
    expect(localStorage.getItem('vorn.theme')).toBe('system');
  });

  it('follows a theme stored by another window', () => {
    const stop = followTheme();
    localStorage.setItem('vorn.theme', 'light');
    window.dispatchEvent(new StorageEvent('storage', { key: 'vorn.theme' }));
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    stop();
  });
});
