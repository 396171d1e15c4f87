import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { FileEntry } from '../src/bridge/types';
import type { CodeEditorProps } from '../src/editor/CodeEditor';
import { createTransferList, setTransferList, type TransferList } from '../src/frame/transfers';
import { clearFilesMemory } from '../src/views/server/filesDocs';
import { FilesTab } from '../src/views/server/FilesTab';

// the real editor needs a layout engine; a text area takes its place
vi.mock('../src/editor/CodeEditor', () => ({
  default: (p: CodeEditorProps) => (
    <textarea
      class="fake-editor"
      data-lang={p.lang}
      value={p.initial}
      onInput={(e) => p.onChange(e.currentTarget.value)}
    />
  ),
}));

const file = (name: string, size = 100, over: Partial<FileEntry> = {}): FileEntry => ({
  name,
  size,
  isFile: true,
  isSymlink: false,
  mimetype: 'text/plain',
  modifiedAt: null,
  mode: '-rw-r--r--',
  ...over,
});
const dir = (name: string): FileEntry => ({
  ...file(name, 0),
  isFile: false,
  mimetype: 'inode/directory',
  mode: 'drwxr-xr-x',
});

type Handler = (args: Record<string, unknown>) => unknown;
let handlers: Record<string, Handler>;
let sent: { command: string; args: Record<string, unknown> }[];
let tree: Record<string, FileEntry[]>;
let contents: Record<string, string>;

beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
  localStorage.clear();
  clearFilesMemory();
  sent = [];
  tree = {
    '/': [
      file('b.txt', 10),
      dir('plugins'),
      file('server.properties', 20),
      file('big.log', 6 * 1024 * 1024),
      file('w.tar.gz', 5, { mimetype: 'application/gzip' }),
    ],
    '/plugins': [file('x.yml', 3)],
  };
  contents = { '/b.txt': 'hello', '/server.properties': 'motd=a', '/plugins/x.yml': 'a: 1' };
  handlers = {
    files_list: ({ dir: d }) => {
      if (!(String(d) in tree)) throw new Error('Fichier ou dossier introuvable');
      return tree[String(d)];
    },
    files_read: ({ path }) => contents[String(path)],
    files_write: () => null,
    files_delete: () => null,
    files_rename: () => null,
    files_move: () => null,
  };
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      const command = url.replace('/ipc/', '');
      const args = JSON.parse(init.body as string) as Record<string, unknown>;
      sent.push({ command, args });
      const h = handlers[command];
      if (!h) return new Response(JSON.stringify(`Command ${command} not found`), { status: 400 });
      try {
        return new Response(JSON.stringify((await h(args)) ?? null), { status: 200 });
      } catch (e) {
        return new Response(JSON.stringify((e as Error).message), { status: 400 });
      }
    }),
  );
});
afterEach(async () => {
  await act(async () => render(null, root()));
  setTransferList(null);
  vi.unstubAllGlobals();
});

const root = () => document.getElementById('root')!;
const text = () => root().textContent ?? '';
const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
const calls = (command: string) => sent.filter((s) => s.command === command).map((s) => s.args);

async function show(identifier = 's1') {
  await act(async () => render(<FilesTab panelId="p1" identifier={identifier} />, root()));
  await settle();
}
const row = (name: string) => root().querySelector<HTMLTableRowElement>(`tr[data-name="${name}"]`)!;
const rowNames = () => [...root().querySelectorAll('tr[data-name]')].map((r) => r.getAttribute('data-name'));
const button = (label: string) =>
  [...root().querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === label)!;
async function click(el: Element, init: MouseEventInit = {}) {
  await act(async () => {
    el.dispatchEvent(new MouseEvent('click', { bubbles: true, ...init }));
  });
  await settle();
}
async function key(k: string, target: EventTarget = document.body, init: KeyboardEventInit = {}) {
  await act(async () => {
    target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init }));
  });
  await settle();
}
/** Answers the open confirm or prompt (a prompt with `value`, or as it stands). */
async function answer(yes: boolean, value?: string) {
  const form = root().querySelector('.overlay form')!;
  expect(form).not.toBeNull();
  if (!yes) return click([...form.querySelectorAll('button')].find((b) => b.textContent === 'Annuler')!);
  const input = form.querySelector('input');
  if (input && value !== undefined) {
    await act(async () => {
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
  }
  await act(async () => {
    form.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  });
  await settle();
}
const question = () => root().querySelector('.overlay p')?.textContent ?? null;
async function typeInEditor(value: string) {
  const area = root().querySelector<HTMLTextAreaElement>('.fake-editor')!;
  await act(async () => {
    area.value = value;
    area.dispatchEvent(new Event('input', { bubbles: true }));
  });
}
const docTabs = () => [...root().querySelectorAll('.doc-tab')].map((t) => t.textContent);
async function openName(name: string) {
  await click(row(name).querySelector('a')!);
  // a document's editor comes from a script loaded on first use
  if (root().querySelector('.doc-pane'))
    await vi.waitFor(() => expect(root().querySelector('.fake-editor')).not.toBeNull(), { timeout: 30_000 });
}

describe('files explorer', () => {
  it('lists folders first, opens a folder by its name, goes back with Backspace but not from a text field', async () => {
    await show();
    expect(rowNames()).toEqual(['plugins', 'b.txt', 'big.log', 'server.properties', 'w.tar.gz']);
    await openName('plugins');
    expect(calls('files_list').at(-1)).toEqual({ panelId: 'p1', identifier: 's1', dir: '/plugins' });
    expect(rowNames()).toEqual(['x.yml']);
    await key('Backspace', root().querySelector('input.files-filter')!);
    expect(rowNames()).toEqual(['x.yml']);
    await key('Backspace');
    expect(rowNames()[0]).toBe('plugins');
  });

  it('shows a listing failure with an empty list', async () => {
    handlers.files_list = () => {
      throw new Error("Accès refusé : ce compte n'a pas le droit de gérer les fichiers de ce serveur");
    };
    await show();
    expect(root().querySelector('.files-status.error')?.textContent).toContain('Accès refusé');
    expect(text()).toContain('Dossier vide');
  });

  it('deletes the selection with the Delete key after a danger confirmation, then lists again', async () => {
    await show();
    await click(row('b.txt').querySelector('td.s')!);
    await click(row('server.properties').querySelector('td.s')!, { ctrlKey: true });
    const before = calls('files_list').length;
    await key('Delete');
    expect(question()).toBe("Supprimer 2 éléments ? C'est définitif sur le serveur.");
    await answer(true);
    expect(calls('files_delete')).toEqual([
      { panelId: 'p1', identifier: 's1', root: '/', names: ['b.txt', 'server.properties'] },
    ]);
    expect(text()).toContain('2 éléments supprimé(s).');
    expect(calls('files_list').length).toBe(before + 1);
  });

  it('keeps the list and shows the failure of an operation', async () => {
    handlers.files_delete = () => {
      throw new Error('Fichier ou dossier introuvable');
    };
    await show();
    await click(row('b.txt').querySelector('td.s')!);
    const before = calls('files_list').length;
    await key('Delete');
    await answer(true);
    expect(root().querySelector('.files-status.error')?.textContent).toContain('Fichier ou dossier introuvable');
    expect(calls('files_list').length).toBe(before);
  });

  it('refuses a bad name or move target before any command', async () => {
    await show();
    await click(button('＋ Dossier'));
    await answer(true, 'a/b');
    expect(text()).toContain('Pas de « / » ni de « \\ » dans un nom');
    await click(row('b.txt').querySelector('td.s')!);
    await click(button('↪ Déplacer'));
    await answer(true, '../..');
    expect(text()).toContain('Ce chemin sort du dossier du serveur');
    expect(calls('files_mkdir')).toEqual([]);
    expect(calls('files_move')).toEqual([]);
  });

  it('moves a dragged selection onto a folder row, and nothing onto itself', async () => {
    await show();
    await click(row('b.txt').querySelector('td.s')!);
    await click(row('server.properties').querySelector('td.s')!, { ctrlKey: true });
    const drop = (names: string[], target: Element) =>
      act(async () => {
        const data = new Map([['application/x-vorn-files', JSON.stringify(names)]]);
        const dt = { types: [...data.keys()], getData: (t: string) => data.get(t) ?? '', dropEffect: '' };
        const e = new Event('drop', { bubbles: true, cancelable: true });
        Object.defineProperty(e, 'dataTransfer', { value: dt });
        target.dispatchEvent(e);
      });
    await drop(['b.txt', 'server.properties'], row('plugins'));
    await settle();
    expect(calls('files_move')).toEqual([
      { panelId: 'p1', identifier: 's1', root: '/', names: ['b.txt', 'server.properties'], dest: '/plugins' },
    ]);
    expect(text()).toContain('2 éléments déplacé(s) dans /plugins.');
    // a folder dropped on itself through the breadcrumbs of a sub-folder: its own path is left out
    await openName('plugins');
    await drop(
      ['x.yml'],
      [...root().querySelectorAll('.crumb')].find((c) => c.textContent === 'Racine')!,
    );
    await settle();
    expect(calls('files_move')).toHaveLength(2);
  });

  it('offers to download a file the editor does not open, and decompression for archives', async () => {
    await show();
    await openName('big.log');
    expect(question()).toBe("« big.log » ne s'ouvre pas dans l'éditeur (6 Mo). Le télécharger ?");
    await answer(false);
    expect(calls('files_read')).toEqual([]);
    await act(async () => {
      row('w.tar.gz').dispatchEvent(
        new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }),
      );
    });
    const items = [...root().querySelectorAll('.files-menu button')].map((b) => b.textContent);
    expect(items).toContain('📦 Décompresser ici');
    expect(items).toContain('🔐 Permissions (644)');
    expect(row('w.tar.gz').classList.contains('selected')).toBe(true);
  });

  it.each([
    ['an Escape', () => new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })],
    ['a press elsewhere', () => new PointerEvent('pointerdown', { bubbles: true })],
  ])('closes the context menu on %s right after it opened, before any frame', async (_, event) => {
    await show();
    // the page's own scheduling, outside act(): the render only, no frame
    row('b.txt').dispatchEvent(
      new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }),
    );
    for (let i = 0; i < 3; i++) await Promise.resolve();
    expect(root().querySelector('.files-menu')).not.toBeNull();
    document.body.dispatchEvent(event());
    for (let i = 0; i < 3; i++) await Promise.resolve();
    expect(root().querySelector('.files-menu')).toBeNull();
    await settle();
  });
});

describe('documents', () => {
  it('opens a file once, marks edits, saves with the written text and stays dirty when typed during the save', async () => {
    let release: () => void = () => {};
    await show();
    await openName('server.properties');
    expect(calls('files_read')).toEqual([{ panelId: 'p1', identifier: 's1', path: '/server.properties' }]);
    expect(root().querySelector('.fake-editor')?.getAttribute('data-lang')).toBe('properties');
    expect(text()).toContain('Enregistré');

    await typeInEditor('motd=b');
    expect(docTabs()[0]).toContain('●');
    handlers.files_write = () => new Promise<void>((r) => (release = r));
    await click(button('Enregistrer Ctrl+S'));
    expect(text()).toContain('Enregistrement…');
    await typeInEditor('motd=c');
    await act(async () => release());
    await settle();
    expect(calls('files_write')).toEqual([
      { panelId: 'p1', identifier: 's1', path: '/server.properties', content: 'motd=b' },
    ]);
    expect(text()).toContain('Modifié');

    await click(button('📂 Explorateur'));
    await openName('server.properties');
    expect(calls('files_read')).toHaveLength(1);
  });

  it('shows a failed save on the document and keeps the text', async () => {
    handlers.files_write = () => {
      throw new Error('Contenu trop volumineux');
    };
    await show();
    await openName('b.txt');
    await typeInEditor('changed');
    await click(button('Enregistrer Ctrl+S'));
    expect(root().querySelector('.doc-error')?.textContent).toBe('Contenu trop volumineux');
    expect(root().querySelector<HTMLTextAreaElement>('.fake-editor')!.value).toBe('changed');
    expect(docTabs()[0]).toContain('●');
  });

  it('reloads a clean document without asking and asks first for a dirty one', async () => {
    await show();
    await openName('b.txt');
    await click(button('↻ Recharger'));
    expect(question()).toBeNull();
    expect(calls('files_read')).toHaveLength(2);
    await typeInEditor('mine');
    contents['/b.txt'] = 'theirs';
    await click(button('↻ Recharger'));
    expect(question()).toBe('Abandonner les modifications et recharger le fichier ?');
    await answer(true);
    expect(root().querySelector<HTMLTextAreaElement>('.fake-editor')!.value).toBe('theirs');
    expect(docTabs()[0]).not.toContain('●');
  });

  it('closing the active document of three activates the last one left', async () => {
    await show();
    await openName('b.txt');
    await click(button('📂 Explorateur'));
    await openName('server.properties');
    await click(button('📂 Explorateur'));
    await openName('plugins');
    await openName('x.yml');
    await click(root().querySelectorAll<HTMLButtonElement>('.doc-tab-name')[1]);
    await click(root().querySelectorAll<HTMLButtonElement>('.doc-close')[1]);
    expect(docTabs()).toEqual(['b.txt×', 'x.yml×']);
    expect(root().querySelector('.doc-tab.on')?.textContent).toBe('x.yml×');
  });

  it('keeps a renamed file open under its new path', async () => {
    await show();
    await openName('b.txt');
    await click(button('📂 Explorateur'));
    await click(row('b.txt').querySelector('td.s')!);
    await key('F2');
    expect(question()).toBe('Renommer « b.txt »');
    await answer(true, 'c.txt');
    expect(calls('files_rename')).toEqual([{ panelId: 'p1', identifier: 's1', root: '/', from: 'b.txt', to: 'c.txt' }]);
    expect(root().querySelector('.doc-tab')?.getAttribute('title')).toBe('/c.txt');
  });

  it('comes back to the same folder and documents, unsaved edits included, when the tab is built again', async () => {
    await show();
    await openName('plugins');
    await openName('x.yml');
    await typeInEditor('a: 2');
    await act(async () => render(null, root()));
    await show();
    expect(root().querySelector<HTMLTextAreaElement>('.fake-editor')!.value).toBe('a: 2');
    await click(button('📂 Explorateur'));
    expect(calls('files_list').at(-1)!.dir).toBe('/plugins');
    await show('other');
    expect(docTabs()).toEqual([]);
  });

  it('sizes the text from 10 to 24 px and keeps the size', async () => {
    await show();
    await openName('b.txt');
    for (let i = 0; i < 15; i++) await key('+', document.body, { ctrlKey: true });
    expect(localStorage.getItem('vorn.editorFontSize')).toBe('24');
    expect(button('24px')).toBeDefined();
    await key('0', document.body, { ctrlKey: true });
    expect(localStorage.getItem('vorn.editorFontSize')).toBe('13');
  });
});

/** A command that answers only when the test says so. */
function held(command: string) {
  const waiting: (() => void)[] = [];
  handlers[command] = () => new Promise<null>((ok) => waiting.push(() => ok(null)));
  return {
    async release() {
      expect(waiting.length).toBeGreaterThan(0);
      await act(async () => waiting.splice(0).forEach((ok) => ok()));
      await settle();
    },
  };
}
const leave = () => act(async () => render(null, root()));
async function showDoc() {
  await show();
  await vi.waitFor(() => expect(root().querySelector('.fake-editor')).not.toBeNull());
}
const docState = () => root().querySelector('.doc-state')?.textContent;

describe('answers that come after the tab was left', () => {
  it('a save: back on the tab the document is saved, saves again and closes without a question', async () => {
    await show();
    await openName('b.txt');
    await typeInEditor('late');
    const write = held('files_write');
    await click(button('Enregistrer Ctrl+S'));
    expect(docState()).toBe('Enregistrement…');
    await leave();
    await write.release();

    handlers.files_write = () => null;
    await showDoc();
    expect(docState()).toBe('Enregistré');
    expect(docTabs()[0]).not.toContain('●');
    await typeInEditor('later');
    expect(button('Enregistrer Ctrl+S').disabled).toBe(false);
    await click(button('Enregistrer Ctrl+S'));
    expect(calls('files_write').map((a) => [a.path, a.content])).toEqual([
      ['/b.txt', 'late'],
      ['/b.txt', 'later'],
    ]);
    await click(root().querySelector('.doc-close')!);
    expect(question()).toBeNull();
    expect(docTabs()).toEqual([]);
  });

  it('a failed save shows its failure on the document, which stays dirty', async () => {
    await show();
    await openName('b.txt');
    await typeInEditor('late');
    let fail: (e: Error) => void = () => {};
    handlers.files_write = () => new Promise((_ok, no) => (fail = no));
    await click(button('Enregistrer Ctrl+S'));
    await leave();
    await act(async () => fail(new Error('Contenu trop volumineux')));
    await settle();
    await showDoc();
    expect(root().querySelector('.doc-error')?.textContent).toBe('Contenu trop volumineux');
    expect(docState()).toBe('Modifié');
  });

  it('a reload: back on the tab the document holds the text read', async () => {
    await show();
    await openName('b.txt');
    contents['/b.txt'] = 'theirs';
    let answer: (t: string) => void = () => {};
    handlers.files_read = () => new Promise<string>((ok) => (answer = ok));
    await click(button('↻ Recharger'));
    await leave();
    await act(async () => answer('theirs'));
    await settle();
    await showDoc();
    expect(root().querySelector<HTMLTextAreaElement>('.fake-editor')!.value).toBe('theirs');
    expect(docState()).toBe('Enregistré');
  });

  it.each([
    [
      'a rename of the folder',
      'files_rename',
      async () => {
        await click(row('plugins').querySelector('td.s')!);
        await key('F2');
        await answer(true, 'addons');
      },
      '/addons/x.yml',
    ],
    [
      'a move of the folder',
      'files_move',
      async () => {
        await click(row('plugins').querySelector('td.s')!);
        await click(button('↪ Déplacer'));
        await answer(true, '/mods');
      },
      '/mods/plugins/x.yml',
    ],
  ])('%s: the open document follows it, and a later save writes the new path', async (_what, command, act_, path) => {
    await show();
    await openName('plugins');
    await openName('x.yml');
    await typeInEditor('a: 2');
    await click(button('📂 Explorateur'));
    await click(root().querySelector<HTMLButtonElement>('.crumbs .crumb')!);
    const op = held(command);
    await act_();
    await leave();
    await op.release();

    await show();
    expect(root().querySelector('.doc-tab')?.getAttribute('title')).toBe(path);
    await click(root().querySelector('.doc-tab-name')!);
    await vi.waitFor(() => expect(root().querySelector('.fake-editor')).not.toBeNull());
    expect(root().querySelector('.doc-path')?.textContent).toBe(path);
    await click(button('Enregistrer Ctrl+S'));
    expect(calls('files_write')).toEqual([{ panelId: 'p1', identifier: 's1', path, content: 'a: 2' }]);
  });
});

describe('folders dropped as local paths', () => {
  let list: TransferList;
  beforeEach(() => {
    let n = 0;
    list = createTransferList({
      listen: () => () => {},
      cancel: async () => false,
      now: () => 0,
      uuid: () => `t${++n}`,
      later: () => {},
    });
    setTransferList(list);
    handlers.files_mkdir = () => null;
    handlers.files_upload = ({ paths }) => (paths as string[]).length;
  });

  async function dropUris(...uris: string[]) {
    const explorer = root().querySelector('.files-explorer')!;
    await act(async () => {
      const data = new Map([['text/uri-list', uris.join('\r\n')]]);
      const dt = { types: ['Files', 'text/uri-list'], items: [], files: [], getData: (t: string) => data.get(t) ?? '' };
      const e = new Event('drop', { bubbles: true, cancelable: true });
      Object.defineProperty(e, 'dataTransfer', { value: dt });
      explorer.dispatchEvent(e);
    });
    await settle();
  }

  it('walks them natively, makes their folders and sends each file under one transfer', async () => {
    handlers.files_walk_local = () => ({
      folder: true,
      files: [
        { rel: 'world/level.dat', path: '/home/u/world/level.dat', size: 10 },
        { rel: 'world/region/r.mca', path: '/home/u/world/region/r.mca', size: 20 },
        { rel: 'notes.txt', path: '/home/u/notes.txt', size: 5 },
      ],
      empty: ['world/empty'],
      over: false,
    });
    await show();
    await openName('plugins');
    await dropUris('file:///home/u/world', 'file:///home/u/notes.txt');
    await vi.waitFor(() => expect(list.list()[0]?.status).toBe('done'));
    expect(calls('files_walk_local')).toEqual([{ paths: ['/home/u/world', '/home/u/notes.txt'] }]);
    expect(calls('files_mkdir').map((a) => [a.root, a.name])).toEqual([
      ['/plugins', 'world'],
      ['/plugins/world', 'empty'],
      ['/plugins/world', 'region'],
    ]);
    expect(calls('files_upload').map((a) => [a.dir, a.paths])).toEqual([
      ['/plugins/world', ['/home/u/world/level.dat']],
      ['/plugins/world/region', ['/home/u/world/region/r.mca']],
      ['/plugins', ['/home/u/notes.txt']],
    ]);
    // each file under its own child id, the parent entry counting them all
    const ids = calls('files_upload').map((a) => a.transferId);
    expect(new Set(ids).size).toBe(3);
    expect(list.list()).toHaveLength(1);
    expect(list.list()[0]).toMatchObject({ name: '2 éléments', where: 'dans /plugins', total: 35 });
    expect(ids).not.toContain(list.list()[0].id);
  });

  it('sends files without a folder in one upload, and refuses a walk past the limits before sending', async () => {
    handlers.files_walk_local = () => ({ folder: false, files: [], empty: [], over: false });
    await show();
    await dropUris('file:///home/u/a.txt', 'file:///home/u/b%20c.txt');
    await vi.waitFor(() => expect(list.list()[0]?.status).toBe('done'));
    expect(calls('files_upload').map((a) => [a.dir, a.paths])).toEqual([['/', ['/home/u/a.txt', '/home/u/b c.txt']]]);
    expect(list.list()[0].name).toBe('2 fichiers');

    const many = Array.from({ length: 2_001 }, (_, i) => ({ rel: `big/f${i}`, path: `/big/f${i}`, size: 1 }));
    handlers.files_walk_local = () => ({ folder: true, files: many, empty: [], over: true });
    await dropUris('file:///big');
    expect(root().querySelector('.files-status.error')?.textContent).toMatch(
      /^Trop gros pour un envoi direct \(2001 fichiers, /,
    );
    expect(calls('files_upload')).toHaveLength(1);
    expect(calls('files_mkdir')).toEqual([]);
  });

  it('shows why a dropped folder cannot be read', async () => {
    handlers.files_walk_local = () => {
      throw new Error('« /home/u/x » : Permission denied');
    };
    await show();
    await dropUris('file:///home/u/x');
    expect(root().querySelector('.files-status.error > span')?.textContent).toBe(
      'Lecture impossible : « /home/u/x » : Permission denied',
    );
    expect(calls('files_upload')).toEqual([]);
  });
});
