// Uploads of things dropped from the desktop: files one at a time as raw bytes, and whole
// folders walked from the drop's entries, created on the server and filled file by file under
// one transfer of the page list.

import type { TransferList } from '../../frame/transfers';
import { CANCEL_TEXT } from '../../frame/transfers';
import {
  baseName,
  FOLDER_UPLOAD_MAX_FILES,
  parentPath,
  planFolderUpload,
  UPLOAD_MAX_BYTES,
  type DroppedFile,
} from './filesLogic';

// ---- walking dropped folders

/** What the walk needs of a dropped entry (the browser's FileSystemEntry, or a test's). */
export interface WalkEntry {
  name: string;
  isFile: boolean;
  isDirectory: boolean;
  /** a file entry's file */
  file?(ok: (f: File) => void, fail: (e: unknown) => void): void;
  /** a folder entry's reader */
  createReader?(): { readEntries(ok: (batch: WalkEntry[]) => void, fail: (e: unknown) => void): void };
}

export interface Walked {
  files: DroppedFile<File>[];
  empty: string[];
  /** more files than a folder upload takes: the walk stopped early */
  over: boolean;
}

/** Collects every file below the dropped entries with its relative path; stops past the file limit. */
export async function walkDropped(entries: readonly WalkEntry[]): Promise<Walked> {
  const out: Walked = { files: [], empty: [], over: false };
  const full = () => out.files.length > FOLDER_UPLOAD_MAX_FILES;

  async function walk(entry: WalkEntry, rel: string): Promise<void> {
    if (full()) return;
    if (entry.isFile && entry.file) {
      const file = await new Promise<File>((ok, fail) => entry.file!(ok, fail));
      out.files.push({ rel, size: file.size, file });
      return;
    }
    if (!entry.isDirectory || !entry.createReader) return;
    const reader = entry.createReader();
    let any = false;
    for (;;) {
      const batch = await new Promise<WalkEntry[]>((ok, fail) => reader.readEntries(ok, fail));
      if (batch.length === 0) break;
      any = true;
      for (const child of batch) {
        await walk(child, `${rel}/${child.name}`);
        if (full()) return;
      }
    }
    if (!any) out.empty.push(rel);
  }

  for (const e of entries) {
    await walk(e, e.name);
    if (full()) break;
  }
  out.over = full();
  return out;
}

/** The refusal of a folder upload that is too large, or null. */
export function folderUploadTooBig(count: number, bytes: number, size: (b: number) => string, tr: Tr): string | null {
  if (count <= FOLDER_UPLOAD_MAX_FILES && bytes <= UPLOAD_MAX_BYTES) return null;
  return tr(
    "Trop gros pour un envoi direct ({0} fichiers, {1}) : compresse le dossier, envoie l'archive puis décompresse-la sur le serveur.",
    count,
    size(bytes),
  );
}

type Tr = (fr: string, ...args: unknown[]) => string;

// ---- sending

export interface UploadDeps<F> {
  transfers: TransferList;
  mkdir(root: string, name: string): Promise<unknown>;
  /** sends one file's bytes into `dir` under the transfer id */
  send(dir: string, name: string, transferId: string, file: F): Promise<unknown>;
}

/**
 * A dropped folder (or several): every planned folder is created (failures ignored, the folder
 * may exist), then each file is sent under a child of one parent transfer. Answers the failure
 * text, or null when everything was sent.
 */
export async function uploadFolders<F>(
  files: readonly DroppedFile<F>[],
  empty: readonly string[],
  cwd: string,
  title: string,
  deps: UploadDeps<F>,
): Promise<string | null> {
  const plan = planFolderUpload(files, empty, cwd);
  const list = deps.transfers;
  const parent = list.add('upload', title, `dans ${cwd}`, plan.bytes);
  let sent = 0;
  let failure: unknown = null;
  try {
    for (const dir of plan.folders) {
      if (list.isCancelled(parent)) throw CANCEL_TEXT;
      await deps.mkdir(parentPath(dir), baseName(dir)).catch(() => {});
    }
    for (const group of plan.groups) {
      for (const f of group.files) {
        if (list.isCancelled(parent)) throw CANCEL_TEXT;
        const child = list.child(parent, sent);
        try {
          await deps.send(group.dir, baseName(f.rel), child, f.file);
        } finally {
          list.removeChild(child);
        }
        sent += f.size;
      }
    }
  } catch (e) {
    failure = e;
  }
  list.finish(parent, failure === null ? undefined : failure);
  return failure === null ? null : typeof failure === 'string' ? failure : String(failure);
}

export interface FileDrop<F> {
  name: string;
  size: number;
  file: F;
}

export interface FilesDropDeps<F> {
  transfers: TransferList;
  read(file: F): Promise<ArrayBuffer>;
  send(dir: string, name: string, transferId: string, bytes: ArrayBuffer): Promise<unknown>;
}

/**
 * Dropped files, one at a time: each is read (a file that cannot be read is skipped and named
 * in the answer), entered in the transfer list and sent. A file over the upload limit is
 * refused before it is read.
 */
export async function uploadDroppedFiles<F>(
  files: readonly FileDrop<F>[],
  cwd: string,
  deps: FilesDropDeps<F>,
): Promise<{ unreadable: string[]; tooBig: string[] }> {
  const unreadable: string[] = [];
  const tooBig: string[] = [];
  for (const f of files) {
    if (f.size > UPLOAD_MAX_BYTES) {
      tooBig.push(f.name);
      continue;
    }
    let bytes: ArrayBuffer;
    try {
      bytes = await deps.read(f.file);
    } catch {
      unreadable.push(f.name);
      continue;
    }
    const id = deps.transfers.add('upload', f.name, `dans ${cwd}`, f.size);
    try {
      await deps.send(cwd, f.name, id, bytes);
      deps.transfers.finish(id);
    } catch (e) {
      deps.transfers.finish(id, e);
    }
  }
  return { unreadable, tooBig };
}
