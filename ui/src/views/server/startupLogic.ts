// The start-up tab's rules that do not need the screen: the image choice and the state of a
// variable's form.

import type { StartupInfo, StartupVariable } from '../../bridge/types';

export interface ImageEntry {
  label: string;
  image: string;
}

export const imageEntries = (info: StartupInfo): ImageEntry[] =>
  Object.entries(info.dockerImages ?? {}).map(([label, image]) => ({ label, image }));

export interface ImageChoice {
  entries: ImageEntry[];
  /** the current image is one of the entries */
  offered: boolean;
  /** show a list to choose from (else the current image alone) */
  list: boolean;
  /** the list opens with the current image as a "(personnalisée)" entry */
  customFirst: boolean;
  /** the section shows at all */
  shown: boolean;
}

export function imageChoice(info: StartupInfo, current: string): ImageChoice {
  const entries = imageEntries(info);
  const offered = entries.some((e) => e.image === current);
  return {
    entries,
    offered,
    list: entries.length >= 2 || !offered,
    customFirst: !offered && current !== '',
    shown: entries.length > 0 || current !== '',
  };
}

export const shownValue = (v: StartupVariable, pending: Record<string, string>): string =>
  Object.prototype.hasOwnProperty.call(pending, v.envVariable) ? pending[v.envVariable] : v.serverValue;

export const variableChanged = (v: StartupVariable, pending: Record<string, string>): boolean =>
  shownValue(v, pending) !== v.serverValue;

/** "Par défaut" is offered while unchanged, with a default that the value differs from. */
export const offersDefault = (v: StartupVariable, pending: Record<string, string>): boolean =>
  !variableChanged(v, pending) && v.defaultValue !== '' && shownValue(v, pending) !== v.defaultValue;

export const withoutKey = (pending: Record<string, string>, key: string): Record<string, string> => {
  const next = { ...pending };
  delete next[key];
  return next;
};
