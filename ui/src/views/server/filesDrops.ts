// What reaches the explorer from the desktop: files chosen in the open dialog, and things dropped on
// it. A browser hands the page the dropped folders' entries and the files' bytes; the program's web
// view hands it the dropped items' local paths only, whose folders the native side walks. Every
// folder drop then goes the same way: its limits, its folders created, one file at a time under one
// transfer of the page list.

import { errorText, filesMkdir, filesUpload, filesUploadBytes, filesWalkLocal } from '../../bridge';
import { fmt } from '../../frame/fmt';
import { transfers } from '../../frame/transfers';
import { uiText } from '../../i18n';
import { baseName, DRAG_TYPE, localPathsOfUriList, type DroppedFile } from './filesLogic';
import { folderUploadTooBig, uploadDroppedFiles, uploadFolders, walkDropped, type WalkEntry } from './filesUpload';

/** What the uploads tell the explorer. */
export interface UploadView {
  /** the busy text of the status line, or none */
  busy(text: string | null): void;
  /** a failure for the status line */
  fail(text: string): void;
  /** lists `dir` again when the explorer still shows it */
  changed(dir: string): void;
}

/** The name of a folder upload's transfer: the one dropped item's, or their count. */
export const dropTitle = (names: readonly string[]): string =>
  names.length === 1 ? names[0] : uiText('{0} éléments', names.length);

export function desktopUploads(panelId: string, identifier: string, view: UploadView) {
  /** Local files into `dir` in one native upload. */
  const uploadPaths = async (paths: string[], dir: string) => {
    if (paths.length === 0) return;
    // shown in French in both languages
    const name = paths.length === 1 ? baseName(paths[0].replace(/\\/g, '/')) : `${paths.length} fichiers`;
    const list = transfers();
    const id = list.add('upload', name, `dans ${dir}`, null);
    try {
      await filesUpload(panelId, identifier, dir, paths, id);
      list.finish(id);
    } catch (e) {
      list.finish(id, e);
    }
    view.changed(dir);
  };

  /** A walked folder drop: refused when too large, else its folders made and its files sent. */
  const sendFolders = async <F>(
    files: readonly DroppedFile<F>[],
    empty: readonly string[],
    dir: string,
    names: readonly string[],
    send: (to: string, name: string, transferId: string, file: F) => Promise<unknown>,
  ) => {
    const bytes = files.reduce((n, f) => n + f.size, 0);
    const tooBig = folderUploadTooBig(files.length, bytes, fmt.size, uiText);
    if (tooBig) return view.fail(tooBig);
    await uploadFolders(files, empty, dir, dropTitle(names), {
      transfers: transfers(),
      mkdir: (root, name) => filesMkdir(panelId, identifier, root, name),
      send,
    });
    view.changed(dir);
  };

  /** A walk of dropped folders under the busy text; its failure shows as a read failure. */
  const walking = async <T>(walk: () => Promise<T>): Promise<T | null> => {
    view.busy(uiText('Lecture des dossiers glissés…'));
    try {
      return await walk();
    } catch (e) {
      view.fail(uiText('Lecture impossible : {0}', errorText(e)));
      return null;
    } finally {
      view.busy(null);
    }
  };

  /** Folders (and files beside them) dropped as a browser's entries. */
  const dropEntries = async (entries: WalkEntry[], dir: string) => {
    const walked = await walking(() => walkDropped(entries));
    if (!walked) return;
    await sendFolders(
      walked.files,
      walked.empty,
      dir,
      entries.map((e) => e.name),
      (to, name, id, file) => filesUploadBytes(panelId, identifier, to, name, id, file),
    );
  };

  /** Local paths: folders among them are walked by the native side and sent file by file. */
  const dropPaths = async (paths: string[], dir: string) => {
    const walked = await walking(() => filesWalkLocal(paths));
    if (!walked) return;
    if (!walked.folder) return uploadPaths(paths, dir);
    await sendFolders(
      walked.files.map((f) => ({ rel: f.rel, size: f.size, file: f.path })),
      walked.empty,
      dir,
      paths.map(baseName),
      // each file goes up from its local path, under its own child transfer
      (to, _name, id, path) => filesUpload(panelId, identifier, to, [path], id),
    );
  };

  /** Files dropped with their bytes, one at a time. */
  const dropFiles = async (files: File[], dir: string) => {
    const { unreadable, tooBig } = await uploadDroppedFiles(
      files.map((f) => ({ name: f.name, size: f.size, file: f })),
      dir,
      {
        transfers: transfers(),
        read: (f) => f.arrayBuffer(),
        send: (to, name, id, bytes) => filesUploadBytes(panelId, identifier, to, name, id, bytes),
      },
    );
    const problems: string[] = [];
    if (tooBig.length)
      problems.push(`${tooBig.join(', ')} : ${uiText('Envoi trop volumineux (plus de {0} Mo à la fois)', 512)}`);
    if (unreadable.length) problems.push(uiText('Ignoré(s) : {0} (fichier illisible)', unreadable.join(', ')));
    if (problems.length) view.fail(problems.join(' · '));
    view.changed(dir);
  };

  /** A drop on the explorer; answers whether it came from the desktop (and is taken). */
  const drop = (dt: DataTransfer, dir: string): boolean => {
    if (dt.types.includes(DRAG_TYPE)) return false;
    const entries: WalkEntry[] = [];
    for (const item of Array.from(dt.items ?? [])) {
      if (item.kind !== 'file') continue;
      const entry = item.webkitGetAsEntry?.() as WalkEntry | null | undefined;
      if (entry) entries.push(entry);
    }
    if (entries.some((x) => x.isDirectory)) {
      void dropEntries(entries, dir);
      return true;
    }
    const files = Array.from(dt.files ?? []);
    if (files.length > 0) {
      void dropFiles(files, dir);
      return true;
    }
    const paths = localPathsOfUriList(dt.getData('text/uri-list') || '');
    if (paths.length > 0) void dropPaths(paths, dir);
    return true;
  };

  return { uploadPaths, drop };
}
