// The files tab's open documents and the page-wide memory that keeps, per server, the current
// folder and the documents (unsaved edits included) while the page lives. Reads and writes of
// documents answer into this memory, not into the mounted tab: a save, reload, rename or move
// that answers after the user left the tab is found there when the tab is built again.

import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, filesRead, filesWrite } from '../../bridge';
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
  docs: readonly FileDoc[];
  active: string | null;
}

/** How a server's documents are read and written. */
export interface DocIo {
  read(path: string): Promise<string>;
  write(path: string, text: string): Promise<unknown>;
}

/** One server's memory: its state, the views that follow it, and the document work that changes it. */
export class ServerFiles {
  private state: FilesMemory = { cwd: '/', docs: [], active: null };
  private readonly subscribers = new Set<() => void>();

  constructor(private readonly io: DocIo) {}

  get(): FilesMemory {
    return this.state;
  }

  subscribe(fn: () => void): () => void {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  }

  private set(change: Partial<FilesMemory>): void {
    this.state = { ...this.state, ...change };
    for (const fn of [...this.subscribers]) fn();
  }

  private doc(key: number): FileDoc | undefined {
    return this.state.docs.find((d) => d.key === key);
  }

  /** Changes one document, when it is still open. */
  patchDoc(key: number, change: Partial<FileDoc> | ((d: FileDoc) => FileDoc)): void {
    if (!this.doc(key)) return;
    this.set({
      docs: this.state.docs.map((d) =>
        d.key !== key ? d : typeof change === 'function' ? change(d) : { ...d, ...change },
      ),
    });
  }

  setCwd(cwd: string): void {
    if (cwd !== this.state.cwd) this.set({ cwd });
  }

  setActive(path: string | null): void {
    if (path !== this.state.active) this.set({ active: path });
  }

  isOpen(path: string): boolean {
    return this.state.docs.some((d) => d.path === path);
  }

  /**
   * Opens a path: an open document only becomes active; otherwise the file is read and appended.
   * A failure is thrown for the explorer's status line.
   */
  async open(path: string, lang: EditorLanguage): Promise<void> {
    if (this.isOpen(path)) {
      this.setActive(path);
      return;
    }
    const text = await this.io.read(path);
    if (!this.isOpen(path)) this.set({ docs: [...this.state.docs, newDoc(path, lang, text)] });
    this.setActive(path);
  }

  /** Writes the document's text as it is now; edits typed meanwhile stay dirty. */
  async save(key: number): Promise<void> {
    const doc = this.doc(key);
    if (!doc || doc.saving) return;
    const text = doc.value;
    this.patchDoc(key, { saving: true, error: null });
    try {
      // the path as it is when the write starts: a rename meanwhile has not happened on the server yet
      await this.io.write(doc.path, text);
      this.patchDoc(key, { saving: false, original: text });
    } catch (e) {
      this.patchDoc(key, { saving: false, error: errorText(e) });
    }
  }

  /** Reads the document again, after `mayDiscard` agreed to drop its edits when it has any. */
  async reload(key: number, mayDiscard: () => Promise<boolean>): Promise<void> {
    const doc = this.doc(key);
    if (!doc) return;
    if (isDirty(doc) && !(await mayDiscard())) return;
    const path = this.doc(key)?.path;
    if (path === undefined) return;
    try {
      const text = await this.io.read(path);
      this.patchDoc(key, (d) => ({ ...d, original: text, value: text, error: null, version: d.version + 1 }));
    } catch (e) {
      this.patchDoc(key, { error: errorText(e) });
    }
  }

  /** Closes a document, after `mayDiscard` agreed to drop its edits when it has any. */
  async close(key: number, mayDiscard: () => Promise<boolean>): Promise<void> {
    const doc = this.doc(key);
    if (!doc) return;
    if (isDirty(doc) && !(await mayDiscard())) return;
    const current = this.doc(key);
    if (!current) return;
    this.set(closeDoc(this.state.docs, this.state.active, current.path));
  }

  /** Open documents under a renamed or moved entry take their new paths. */
  remap(moved: (path: string) => string | null): void {
    this.set(remapDocs(this.state.docs, this.state.active, moved));
  }
}

const memory = new Map<string, ServerFiles>();

/** The memory of one server, made on first use. */
export function serverFiles(panelId: string, identifier: string): ServerFiles {
  const key = `${panelId}/${identifier}`;
  let files = memory.get(key);
  if (!files) {
    files = new ServerFiles({
      read: (path) => filesRead(panelId, identifier, path),
      write: (path, text) => filesWrite(panelId, identifier, path, text),
    });
    memory.set(key, files);
  }
  return files;
}

/**
 * What a view takes of the memory, redrawn when that part changes (the explorer takes only the
 * folder, so that typing in a document does not redraw a long listing).
 */
export function useServerFiles<T = FilesMemory>(files: ServerFiles, pick?: (m: FilesMemory) => T): T {
  const take = pick ?? ((m: FilesMemory) => m as unknown as T);
  const value = take(files.get());
  const [, setTick] = useState(0);
  const shown = useRef(value);
  shown.current = value;
  const taker = useRef(take);
  taker.current = take;
  useEffect(() => {
    const check = () => {
      if (!Object.is(taker.current(files.get()), shown.current)) setTick((n) => n + 1);
    };
    const stop = files.subscribe(check);
    check(); // a change between this render and the subscription
    return stop;
  }, [files]);
  return value;
}

/** For tests. */
export function clearFilesMemory(): void {
  memory.clear();
}
