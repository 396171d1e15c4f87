// The files tab's open documents and the page-wide memory that keeps a server's folder and
// documents (unsaved edits included) while the page lives.

import type { EditorLanguage } from '../../editor/CodeEditor';
import { EDITOR_FONT_DEFAULT, EDITOR_FONT_MAX, EDITOR_FONT_MIN } from '../../storage';

export interface FileDoc {
  /** stable for the document's life, also across renames */
  key: number;
  path: string;
  lang: EditorLanguage;
  original: string;
  value: string;
  saving: boolean;
  error: string | null;
  /** raised by each reload: the editor is rebuilt */
  version: number;
}

export const isDirty = (d: Pick<FileDoc, 'value' | 'original'>): boolean => d.value !== d.original;

let lastKey = 0;
export function newDoc(path: string, lang: EditorLanguage, text: string): FileDoc {
  return { key: ++lastKey, path, lang, original: text, value: text, saving: false, error: null, version: 0 };
}

/** Closes one document; the active one's place goes to the last document left, or the explorer. */
export function closeDoc(docs: readonly FileDoc[], active: string | null, path: string) {
  const rest = docs.filter((d) => d.path !== path);
  const next = active === path ? (rest.length ? rest[rest.length - 1].path : null) : active;
  return { docs: rest, active: next };
}

/** New paths for the documents that `moved` maps (null: unchanged). */
export function remapDocs(docs: readonly FileDoc[], active: string | null, moved: (path: string) => string | null) {
  return {
    docs: docs.map((d) => {
      const to = moved(d.path);
      return to === null ? d : { ...d, path: to };
    }),
    active: active === null ? null : (moved(active) ?? active),
  };
}

export const clampFont = (px: number): number => Math.min(EDITOR_FONT_MAX, Math.max(EDITOR_FONT_MIN, px));
export const FONT_DEFAULT = EDITOR_FONT_DEFAULT;

export interface FilesMemory {
  cwd: string;
  docs: FileDoc[];
  active: string | null;
}

const memory = new Map<string, FilesMemory>();

export const readFilesMemory = (serverKey: string): FilesMemory | undefined => memory.get(serverKey);
export function writeFilesMemory(serverKey: string, m: FilesMemory): void {
  memory.set(serverKey, m);
}
/** For tests. */
export function clearFilesMemory(): void {
  memory.clear();
}
