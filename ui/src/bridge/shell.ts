// The shell's own operations that pages may use: native file dialogs, the window's
// always-on-top setting and opening an address in the system browser.

import { getBridge } from './instance';
import type { DialogFilter } from './types';

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  defaultPath?: string | null;
  filters?: DialogFilter[];
}

/** A path, a list of paths (multiple), or null when cancelled. */
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return getBridge().shell('dialog_open', {
    multiple: options.multiple ?? false,
    directory: options.directory ?? false,
    filters: options.filters ?? [],
  });
}

/** A path, or null when cancelled. */
export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return getBridge().shell('dialog_save', {
    defaultPath: options.defaultPath ?? null,
    filters: options.filters ?? [],
  });
}

export function setAlwaysOnTop(value: boolean): Promise<null> {
  return getBridge().shell('set_always_on_top', { value });
}

/** http and https only; opens in the system browser. */
export function openUrl(url: string): Promise<null> {
  return getBridge().shell('open_url', { url });
}
