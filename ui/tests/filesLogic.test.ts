import { describe, expect, it } from 'vitest';
import type { FileEntry } from '../src/bridge/types';
import {
  baseName,
  breadcrumbs,
  extensionOf,
  filterEntries,
  iconOf,
  isArchive,
  isEditable,
  isPullAddress,
  joinPath,
  languageOf,
  localPathsOfUriList,
  modeDigits,
  modeText,
  modifiedText,
  movedPath,
  moveTarget,
  nameProblem,
  nextSort,
  parentPath,
  planFolderUpload,
  renamedPath,
  sortEntries,
} from '../src/views/server/filesLogic';

const file = (name: string, size = 100, over: Partial<FileEntry> = {}): FileEntry => ({
  name,
  size,
  isFile: true,
  isSymlink: false,
  mimetype: 'application/octet-stream',
  modifiedAt: null,
  mode: '-rw-r--r--',
  ...over,
});
const dir = (name: string, over: Partial<FileEntry> = {}): FileEntry =>
  file(name, 4096, { isFile: false, mimetype: 'inode/directory', mode: 'drwxr-xr-x', ...over });

describe('paths', () => {
  it.each([
    ['/', 'a', '/a'],
    ['/plugins/', 'x.jar', '/plugins/x.jar'],
    ['/a/b', 'c', '/a/b/c'],
    ['', 'c', '/c'],
    ['//a//', 'c', '/a/c'],
  ])('join %j and %j', (d, n, out) => expect(joinPath(d, n)).toBe(out));

  it.each([
    ['/a', '/', 'a'],
    ['/a/b/c', '/a/b', 'c'],
    ['/', '/', '/'],
    ['/a/b/', '/a', 'b'],
  ])('parent and base name of %j', (p, parent, base) => {
    expect(parentPath(p)).toBe(parent);
    expect(baseName(p)).toBe(base);
  });

  it('makes one crumb per segment after the root', () => {
    expect(breadcrumbs('/')).toEqual([{ label: 'Racine', path: '/' }]);
    expect(breadcrumbs('/a/b')).toEqual([
      { label: 'Racine', path: '/' },
      { label: 'a', path: '/a' },
      { label: 'b', path: '/a/b' },
    ]);
  });

  it.each([
    ['../..', '/plugins', { error: 'Ce chemin sort du dossier du serveur' }],
    ['./sub/../other', '/plugins', { path: '/plugins/other' }],
    ['/world//nether/', '/plugins', { path: '/world/nether' }],
    ['..', '/plugins', { path: '/' }],
    ['  ..\\logs ', '/plugins', { path: '/logs' }],
    ['', '/a', { path: '/a' }],
    ['..', '/', { error: 'Ce chemin sort du dossier du serveur' }],
  ])('move target %j from %j', (input, cwd, out) => expect(moveTarget(input, cwd)).toEqual(out));

  it('follows moved and renamed entries, and what is under them', () => {
    expect(movedPath('/a/x.yml', '/a', ['x.yml', 'b'], '/c')).toBe('/c/x.yml');
    expect(movedPath('/a/b/deep/f.txt', '/a', ['b'], '/')).toBe('/b/deep/f.txt');
    expect(movedPath('/a/bb/f.txt', '/a', ['b'], '/c')).toBeNull();
    expect(renamedPath('/cfg/server.properties', '/cfg', 'server.properties', 'old.properties')).toBe(
      '/cfg/old.properties',
    );
    expect(renamedPath('/cfg/other', '/cfg', 'server.properties', 'x')).toBeNull();
  });
});

describe('extensions, languages and what the editor opens', () => {
  it.each([
    ['Server.PROPERTIES', 'properties'],
    ['world.tar.gz', 'tar.gz'],
    ['a.TAR.BZ2', 'tar.bz2'],
    ['b.tar.xz', 'tar.xz'],
    ['.env', null],
    ['Makefile', null],
    ['x.', ''],
    ['archive.gz', 'gz'],
  ])('extension of %j', (name, ext) => expect(extensionOf(name)).toBe(ext));

  it.each([
    ['config.yml', 'yaml'],
    ['Main.kt', 'java'],
    ['notes.txt', 'text'],
    ['.env', 'properties'],
    ['.ENV', 'properties'],
    ['prod.env', 'properties'],
    ['pack.mcmeta', 'json'],
    ['index.tsx', 'typescript'],
    ['pom.pom', 'xml'],
    ['start.bash', 'shell'],
    ['init.lua', 'lua'],
    ['Cargo.toml', 'toml'],
    ['style.scss', 'css'],
    ['README.md', 'markdown'],
    ['q.sql', 'sql'],
    ['page.htm', 'html'],
    ['bot.py', 'python'],
    ['x.cjs', 'javascript'],
  ])('%j opens as %s', (name, lang) => expect(languageOf(name)).toBe(lang));

  it.each([
    [file('server.properties'), true],
    [file('latest.log', 2000), true],
    [file('LICENSE', 500), true],
    [file('LICENSE', 1_048_576), false],
    [file('huge.log', 6 * 1024 * 1024), false],
    [file('data.bin', 10, { mimetype: 'text/plain' }), true],
    [file('x.dat', 0, { mimetype: 'inode/x-empty' }), true],
    [file('plugin.jar'), false],
    [file('ops.json', 5_242_880), true],
    [file('ops.json', 5_242_881), false],
    [dir('logs'), false],
  ])('editable %#', (entry, yes) => expect(isEditable(entry)).toBe(yes));

  it('offers decompression for archives only', () => {
    expect(isArchive(file('world.tar.gz'))).toBe(true);
    expect(isArchive(file('b.7z'))).toBe(true);
    expect(isArchive(file('p.jar'))).toBe(false);
    expect(isArchive(dir('x.zip'))).toBe(false);
  });

  it('picks an icon by kind', () => {
    expect(
      [
        dir('a'),
        file('a.zip'),
        file('a.PNG'),
        file('a.jar'),
        file('a.toml'),
        file('a.log'),
        file('a.txt'),
        file('a.bin'),
      ].map(iconOf),
    ).toEqual(['📁', '🗜', '🖼', '☕', '⚙', '🧾', '📄', '📦']);
  });
});

describe('names and addresses', () => {
  it.each([
    ['', 'Le nom est vide'],
    ['   ', 'Le nom est vide'],
    ['..', 'Nom réservé'],
    [' . ', 'Nom réservé'],
    ['a/b', 'Pas de « / » ni de « \\ » dans un nom'],
    ['a\\b', 'Pas de « / » ni de « \\ » dans un nom'],
    ['a\0b', 'Pas de « / » ni de « \\ » dans un nom'],
    ['x'.repeat(256), 'Nom trop long'],
    ['x'.repeat(255), null],
    [' ok.txt ', null],
  ])('name %#', (name, problem) => expect(nameProblem(name)).toBe(problem));

  it.each([
    ['https://example.com/a.jar', true],
    ['HTTP://x', true],
    ['  https://x.y  ', true],
    ['https:///x', false],
    ['https:// x', false],
    ['ftp://x', false],
    ['https://', false],
  ])('address %j', (url, ok) => expect(isPullAddress(url)).toBe(ok));
});

describe('sorting and filtering', () => {
  const entries = [
    file('b10.txt', 5, { modifiedAt: '2024-01-02T00:00:00Z' }),
    file('B2.txt', 50, { modifiedAt: '2024-01-03T00:00:00Z' }),
    dir('zeta'),
    file('été.txt', 1, { modifiedAt: null }),
    dir('alpha'),
  ];
  const names = (list: FileEntry[]) => list.map((e) => e.name);

  it('puts folders first, compares names naturally and ignores case and accents', () => {
    expect(names(sortEntries(entries, { key: 'name', dir: 1 }, 'fr'))).toEqual([
      'alpha',
      'zeta',
      'B2.txt',
      'b10.txt',
      'été.txt',
    ]);
    expect(names(sortEntries(entries, { key: 'name', dir: -1 }, 'fr'))).toEqual([
      'zeta',
      'alpha',
      'été.txt',
      'b10.txt',
      'B2.txt',
    ]);
  });

  it('sorts by size and by the modified text, missing as empty', () => {
    expect(names(sortEntries(entries, { key: 'size', dir: 1 }, 'fr'))).toEqual([
      'alpha',
      'zeta',
      'été.txt',
      'b10.txt',
      'B2.txt',
    ]);
    expect(names(sortEntries(entries, { key: 'modified', dir: -1 }, 'fr'))).toEqual([
      'alpha',
      'zeta',
      'B2.txt',
      'b10.txt',
      'été.txt',
    ]);
  });

  it('reverses on a second click of the same header', () => {
    expect(nextSort({ key: 'name', dir: 1 }, 'name')).toEqual({ key: 'name', dir: -1 });
    expect(nextSort({ key: 'name', dir: -1 }, 'size')).toEqual({ key: 'size', dir: 1 });
  });

  it('filters on the trimmed, lower-cased text', () => {
    expect(names(filterEntries(entries, '  B1 '))).toEqual(['b10.txt']);
    expect(filterEntries(entries, '')).toHaveLength(5);
  });
});

describe('permissions', () => {
  it.each([
    ['-rw-r--r--', '644'],
    ['drwxr-xr-x', '755'],
    ['rwsr-xr-x', '755'],
    ['-rwSr--r--', '644'],
    ['-rwxrwxrwT', '776'],
    ['-rwxrwxrwt', '777'],
    ['lrwxrwxrwx', '777'],
    ['0755', '0755'],
    ['644', '644'],
    ['rw-r--r', null],
    ['xrw-r--r--', null],
    ['', null],
    ['8644', null],
  ])('%j reads as %j', (mode, digits) => expect(modeDigits(mode)).toBe(digits));

  it.each([
    ['644', 'rw-r--r--'],
    ['750', 'rwxr-x---'],
    ['0644', null],
    ['648', null],
  ])('%j is written %j', (digits, text) => expect(modeText(digits)).toBe(text));
});

describe('modified time', () => {
  const now = new Date(2024, 4, 10, 15, 30, 0);
  const at = (d: Date) => d.toISOString();
  it.each([
    [null, '—'],
    ['not a date', '—'],
    [at(new Date(2024, 4, 10, 15, 29, 30)), 'just now'],
    [at(new Date(2024, 4, 10, 15, 2, 0)), 'il y a 28 min'],
    [at(new Date(2024, 4, 10, 9, 5, 0)), "aujourd'hui 09:05"],
    [at(new Date(2024, 4, 9, 23, 59, 0)), 'hier 23:59'],
    [at(new Date(2024, 3, 2, 8, 0, 0)), '02/04/2024'],
  ])('%j', (text, out) => expect(modifiedText(text, now, 'fr-FR', 'just now')).toBe(out));
});

describe('folder upload plan', () => {
  it('creates every folder on the way, parents first, and groups files by folder', () => {
    const plan = planFolderUpload(
      [
        { rel: 'mods/b/deep/x.jar', size: 10, file: 1 },
        { rel: 'mods/a.jar', size: 20, file: 2 },
        { rel: 'top.txt', size: 5, file: 3 },
      ],
      ['mods/empty'],
      '/srv',
    );
    expect(plan.folders).toEqual(['/srv/mods', '/srv/mods/b', '/srv/mods/empty', '/srv/mods/b/deep']);
    expect(plan.groups.map((g) => [g.dir, g.files.map((f) => f.file)])).toEqual([
      ['/srv/mods/b/deep', [1]],
      ['/srv/mods', [2]],
      ['/srv', [3]],
    ]);
    expect([plan.count, plan.bytes]).toEqual([3, 35]);
  });
});

describe('dropped addresses', () => {
  it('keeps the local files of a uri list', () => {
    const list =
      '# comment\r\nfile:///home/me/My%20Mods/a.jar\r\nhttps://example.com/x\nfile://localhost/tmp/b.txt\nfile://other/c\nnot a url\n';
    expect(localPathsOfUriList(list)).toEqual(['/home/me/My Mods/a.jar', '/tmp/b.txt']);
  });
});
