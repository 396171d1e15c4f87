// The files tab's rules that need no screen: paths, names, extensions and what opens in the
// editor, icons, sorting and filtering, permission texts, move targets and folder-upload plans.

import type { FileEntry } from '../../bridge/types';
import type { EditorLanguage } from '../../editor/CodeEditor';

export const DRAG_TYPE = 'application/x-vorn-files';
export const FOLDER_UPLOAD_MAX_FILES = 2_000;
export const UPLOAD_MAX_BYTES = 536_870_912;
export const EDITOR_LIMIT = 5_242_880;
const NO_EXT_EDITABLE_BELOW = 1_048_576;

// ---- paths

/** The folder and the name with one "/" between; the result starts with exactly one "/". */
export function joinPath(dir: string, name: string): string {
  const base = dir.replace(/\/+$/, '');
  return ('/' + `${base}/${name}`.replace(/^\/+/, '')).replace(/^\/+/, '/');
}

/** The path without its last segment; "/" for a top-level item. */
export function parentPath(path: string): string {
  const parts = path.split('/').filter((s) => s !== '');
  parts.pop();
  return '/' + parts.join('/');
}

/** The last segment; "/" for the root. */
export function baseName(path: string): string {
  const parts = path.split('/').filter((s) => s !== '');
  return parts.length ? parts[parts.length - 1] : '/';
}

export interface Crumb {
  label: string;
  path: string;
}

/** "Racine" for "/", then one crumb per segment. */
export function breadcrumbs(path: string): Crumb[] {
  const crumbs: Crumb[] = [{ label: 'Racine', path: '/' }];
  let at = '';
  for (const seg of path.split('/').filter((s) => s !== '')) {
    at += '/' + seg;
    crumbs.push({ label: seg, path: at });
  }
  return crumbs;
}

/**
 * A typed move target: "/" starts from the root, anything else from the current folder;
 * "." and empty segments are skipped, ".." climbs and may not climb out of the root.
 */
export function moveTarget(input: string, cwd: string): { path: string } | { error: string } {
  const text = input.trim().replace(/\\/g, '/');
  const segs = text.startsWith('/') ? [] : cwd.split('/').filter((s) => s !== '');
  for (const seg of text.split('/')) {
    if (seg === '' || seg === '.') continue;
    if (seg === '..') {
      if (segs.length === 0) return { error: 'Ce chemin sort du dossier du serveur' };
      segs.pop();
    } else {
      segs.push(seg);
    }
  }
  return { path: '/' + segs.join('/') };
}

/**
 * Where a path goes when the entries `names` of `root` move into `dest` (or, for a rename,
 * when one entry of `root` becomes another name): null when it is not under one of them.
 */
export function movedPath(path: string, root: string, names: readonly string[], dest: string): string | null {
  for (const name of names) {
    const from = joinPath(root, name);
    if (path === from) return joinPath(dest, name);
    if (path.startsWith(from + '/')) return joinPath(dest, name) + path.slice(from.length);
  }
  return null;
}

export function renamedPath(path: string, root: string, from: string, to: string): string | null {
  const old = joinPath(root, from);
  if (path === old) return joinPath(root, to);
  if (path.startsWith(old + '/')) return joinPath(root, to) + path.slice(old.length);
  return null;
}

// ---- names and extensions

/** Lower-cased extension; the three compound tar endings count as one; ".env" has none. */
export function extensionOf(name: string): string | null {
  const lower = name.toLowerCase();
  for (const compound of ['tar.gz', 'tar.bz2', 'tar.xz']) if (lower.endsWith('.' + compound)) return compound;
  const dot = lower.lastIndexOf('.');
  return dot > 0 ? lower.slice(dot + 1) : null;
}

const ARCHIVES = new Set(['zip', 'tar', 'tar.gz', 'tgz', 'tar.bz2', 'tbz2', 'tar.xz', 'txz', 'gz', 'rar', '7z']);

export const isArchive = (e: Pick<FileEntry, 'name' | 'isFile'>): boolean =>
  e.isFile && ARCHIVES.has(extensionOf(e.name) ?? '');

const LANGUAGES: [EditorLanguage, string[]][] = [
  ['json', ['json', 'json5', 'mcmeta', 'jsonc']],
  ['yaml', ['yml', 'yaml']],
  ['javascript', ['js', 'mjs', 'cjs', 'jsx']],
  ['typescript', ['ts', 'tsx']],
  ['xml', ['xml', 'pom', 'svg']],
  ['html', ['html', 'htm']],
  ['css', ['css', 'scss']],
  ['java', ['java', 'kt', 'cs']],
  ['python', ['py']],
  ['markdown', ['md']],
  ['sql', ['sql']],
  ['properties', ['properties', 'cfg', 'conf', 'ini', 'env']],
  ['toml', ['toml']],
  ['shell', ['sh', 'bash']],
  ['lua', ['lua']],
];
const LANGUAGE_BY_EXT = new Map(LANGUAGES.flatMap(([lang, exts]) => exts.map((x) => [x, lang] as const)));

/** The editor's syntax mode for a file name; "text" when none fits. */
export function languageOf(name: string): EditorLanguage {
  if (name.toLowerCase() === '.env') return 'properties';
  return LANGUAGE_BY_EXT.get(extensionOf(name) ?? '') ?? 'text';
}

const TEXT_MIMES = new Set([
  'application/json',
  'application/xml',
  'application/javascript',
  'application/x-yaml',
  'application/x-sh',
  'inode/x-empty',
]);
const TEXT_EXTS = new Set(['txt', 'log', 'csv', 'lang', 'secret', 'mcfunction', 'gitignore', 'dockerfile']);

/** A file that opens in the editor. */
export function isEditable(e: Pick<FileEntry, 'name' | 'size' | 'isFile' | 'mimetype'>): boolean {
  if (!e.isFile || e.size > EDITOR_LIMIT) return false;
  const mime = (e.mimetype ?? '').toLowerCase();
  if (mime.startsWith('text/') || TEXT_MIMES.has(mime)) return true;
  const ext = extensionOf(e.name);
  if (ext === null) return e.size < NO_EXT_EDITABLE_BELOW;
  return LANGUAGE_BY_EXT.has(ext) || TEXT_EXTS.has(ext);
}

const IMAGES = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'ico']);
const CONFIGS = new Set(['yml', 'yaml', 'json', 'properties', 'toml', 'cfg', 'conf', 'ini', 'env']);

export function iconOf(e: FileEntry): string {
  if (!e.isFile) return '📁';
  if (isArchive(e)) return '🗜';
  const ext = extensionOf(e.name) ?? '';
  if (IMAGES.has(ext)) return '🖼';
  if (ext === 'jar') return '☕';
  if (CONFIGS.has(ext)) return '⚙';
  if (ext === 'log') return '🧾';
  return isEditable(e) ? '📄' : '📦';
}

/** The first rule a trimmed name breaks, or null. */
export function nameProblem(raw: string): string | null {
  const name = raw.trim();
  if (name === '') return 'Le nom est vide';
  if (name === '.' || name === '..') return 'Nom réservé';
  if (/[/\\\0]/.test(name)) return 'Pas de « / » ni de « \\ » dans un nom';
  if ([...name].length > 255) return 'Nom trop long';
  return null;
}

/** An http or https address with something that is neither space nor a slash after "//". */
export const isPullAddress = (url: string): boolean => /^https?:\/\/[^\s/]/i.test(url.trim());

// ---- sorting and filtering

export type SortKey = 'name' | 'size' | 'modified';
export interface Sort {
  key: SortKey;
  dir: 1 | -1;
}
export const DEFAULT_SORT: Sort = { key: 'name', dir: 1 };

/** A click on a column header: that key ascending, or the other direction when already sorted by it. */
export const nextSort = (sort: Sort, key: SortKey): Sort =>
  sort.key === key ? { key, dir: sort.dir === 1 ? -1 : 1 } : { key, dir: 1 };

export function sortEntries(entries: readonly FileEntry[], sort: Sort, locale: string): FileEntry[] {
  const collator = new Intl.Collator(locale, { sensitivity: 'base', numeric: true });
  const plain = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
  return [...entries].sort((a, b) => {
    if (a.isFile !== b.isFile) return a.isFile ? 1 : -1;
    let c: number;
    if (sort.key === 'size') c = a.size - b.size;
    else if (sort.key === 'modified') c = plain(a.modifiedAt ?? '', b.modifiedAt ?? '');
    else c = collator.compare(a.name, b.name);
    return c * sort.dir || plain(a.name, b.name);
  });
}

export function filterEntries(entries: readonly FileEntry[], filter: string): FileEntry[] {
  const f = filter.trim().toLowerCase();
  return f === '' ? [...entries] : entries.filter((e) => e.name.toLowerCase().includes(f));
}

// ---- permissions

const TYPE_LETTERS = '-dlbcps';

/** "rwxr-xr-x" (with or without its type letter) or octal digits to three or four digits. */
export function modeDigits(mode: string | null | undefined): string | null {
  if (!mode) return null;
  if (/^[0-7]{3,4}$/.test(mode)) return mode;
  const m = mode.length === 10 && TYPE_LETTERS.includes(mode[0]) ? mode.slice(1) : mode;
  if (!/^[r-][w-][xsS-][r-][w-][xsS-][r-][w-][xtT-]$/.test(m)) return null;
  let out = '';
  for (let i = 0; i < 9; i += 3) {
    const t = m.slice(i, i + 3);
    out += String((t[0] === 'r' ? 4 : 0) + (t[1] === 'w' ? 2 : 0) + ('xst'.includes(t[2]) ? 1 : 0));
  }
  return out;
}

/** Three octal digits to the nine-letter form; null for anything else. */
export function modeText(digits: string): string | null {
  if (!/^[0-7]{3}$/.test(digits)) return null;
  return [...digits]
    .map((d) => {
      const n = Number(d);
      return (n & 4 ? 'r' : '-') + (n & 2 ? 'w' : '-') + (n & 1 ? 'x' : '-');
    })
    .join('');
}

// ---- times

const pad2 = (n: number) => String(n).padStart(2, '0');

/**
 * The "Modifié" column. `justNow` is the translated "à l'instant"; the other fragments stay
 * French in both languages.
 */
export function modifiedText(at: string | null, now: Date, locale: string, justNow: string): string {
  if (!at) return '—';
  const d = new Date(at);
  const t = d.getTime();
  if (Number.isNaN(t)) return '—';
  const ago = now.getTime() - t;
  if (ago < 60_000) return justNow;
  if (ago < 3_600_000) return `il y a ${Math.floor(ago / 60_000)} min`;
  const sameDay = (x: Date, y: Date) =>
    x.getFullYear() === y.getFullYear() && x.getMonth() === y.getMonth() && x.getDate() === y.getDate();
  const time = `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
  if (sameDay(d, now)) return `aujourd'hui ${time}`;
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1);
  if (sameDay(d, yesterday)) return `hier ${time}`;
  return d.toLocaleDateString(locale, { day: '2-digit', month: '2-digit', year: 'numeric' });
}

// ---- selection

/** Which names an action of the context menu takes. */
export function actionNames(selection: ReadonlySet<string>, clicked: string): string[] {
  return selection.size > 1 ? [...selection] : [clicked];
}

/** Where the context menu opens so that it fits in the window. */
export function menuPlace(x: number, y: number, width: number, height: number): { x: number; y: number } {
  return { x: Math.max(0, Math.min(x, width - 220)), y: Math.max(0, Math.min(y, height - 250)) };
}

// ---- folder uploads

export interface DroppedFile<F = unknown> {
  /** the dropped item's name, then "/" and the names below it */
  rel: string;
  size: number;
  file: F;
}

export interface UploadPlan<F = unknown> {
  /** folders to create under the current folder, parents first */
  folders: string[];
  /** files grouped by the folder they go to, in folder order */
  groups: { dir: string; files: DroppedFile<F>[] }[];
  count: number;
  bytes: number;
}

export function planFolderUpload<F>(
  files: readonly DroppedFile<F>[],
  emptyFolders: readonly string[],
  cwd: string,
): UploadPlan<F> {
  const folders = new Set<string>();
  const addChain = (rel: string) => {
    const segs = rel.split('/').filter((s) => s !== '');
    let at = cwd;
    for (const seg of segs) {
      at = joinPath(at, seg);
      folders.add(at);
    }
  };
  const groups = new Map<string, DroppedFile<F>[]>();
  for (const f of files) {
    const dirRel = f.rel.includes('/') ? f.rel.slice(0, f.rel.lastIndexOf('/')) : '';
    if (dirRel !== '') addChain(dirRel);
    const dir = dirRel === '' ? cwd : joinPath(cwd, dirRel);
    const list = groups.get(dir);
    if (list) list.push(f);
    else groups.set(dir, [f]);
  }
  for (const e of emptyFolders) addChain(e);
  const depth = (p: string) => p.split('/').filter((s) => s !== '').length;
  const ordered = [...folders].sort((a, b) => depth(a) - depth(b) || (a < b ? -1 : a > b ? 1 : 0));
  return {
    folders: ordered,
    groups: [...groups.entries()].map(([dir, list]) => ({ dir, files: list })),
    count: files.length,
    bytes: files.reduce((n, f) => n + f.size, 0),
  };
}

/** The local paths of the file:// addresses of a text/uri-list; other addresses are left out. */
export function localPathsOfUriList(list: string): string[] {
  const out: string[] = [];
  for (const line of list.split(/\r?\n/)) {
    const t = line.trim();
    if (t === '' || t.startsWith('#')) continue;
    let url: URL;
    try {
      url = new URL(t);
    } catch {
      continue;
    }
    if (url.protocol !== 'file:' || (url.host !== '' && url.host !== 'localhost')) continue;
    try {
      out.push(decodeURIComponent(url.pathname));
    } catch {
      // a malformed escape: not a path we can name
    }
  }
  return out;
}
