import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { Layout, Shortcut, ShortcutBook } from '../src/bridge/types';
import { installDialogMachinery } from '../src/frame/dialogs';
import { ShortcutEditor } from '../src/views/server/ShortcutEditor';
import {
  checkForm,
  commandList,
  copyShortcuts,
  deleteShortcut,
  moveShortcut,
  saveForm,
  targetGroups,
} from '../src/views/server/shortcutBook';
import { serverView } from './fixtures';

let counter = 0;
const newId = () => `id-${++counter}`;
const sc = (id: string, label: string, commands: string[], confirm = false): Shortcut => ({
  id,
  label,
  commands,
  confirm,
});
const many = (n: number, prefix = 'x') =>
  Array.from({ length: n }, (_, i) => sc(`${prefix}${i}`, `${prefix}${i}`, ['c']));

beforeEach(() => {
  counter = 0;
});

describe('shortcut forms', () => {
  it('keeps the non-empty lines of the commands text, trimmed', () => {
    expect(commandList('  say hi \r\n\n\tsave-all\n   \n')).toEqual(['say hi', 'save-all']);
  });

  it('answers the first rule broken', () => {
    const form = (label: string, commands: string, id: string | null = null) => ({
      id,
      label,
      commands,
      confirm: false,
    });
    const table: [ReturnType<typeof form>, number, string | null][] = [
      [form('  ', 'a'), 0, 'Donne un nom au raccourci'],
      [form('x'.repeat(41), 'a'), 0, 'Nom trop long ({0} caractères max)'],
      [form(`  ${'é'.repeat(40)}  `, 'a'), 0, null],
      [form('ok', ' \n '), 0, 'Ajoute au moins une commande'],
      [form('ok', Array(21).fill('c').join('\n')), 0, '20 commandes maximum'],
      [form('ok', 'é'.repeat(2001)), 0, 'Commande trop longue ({0} caractères max)'],
      [form('ok', 'é'.repeat(2000)), 0, null],
      [form('ok', 'a'), 60, '{0} raccourcis maximum par serveur'],
      [form('ok', 'a', 'kept'), 60, null],
    ];
    for (const [f, existing, text] of table) expect(checkForm(f, existing)?.text ?? null).toBe(text);
  });

  it('appends a new shortcut and edits one in place, trimmed', () => {
    let book: ShortcutBook = { servers: { s: [sc('a', 'A', ['x'])] } };
    book = saveForm(book, 's', { id: null, label: '  B  ', commands: 'y\n z', confirm: true }, newId);
    expect(book.servers.s).toEqual([sc('a', 'A', ['x']), sc('id-1', 'B', ['y', 'z'], true)]);
    book = saveForm(book, 's', { id: 'a', label: 'A2', commands: 'w', confirm: false }, newId);
    expect(book.servers.s.map((s) => [s.id, s.label])).toEqual([
      ['a', 'A2'],
      ['id-1', 'B'],
    ]);
  });

  it('moves within bounds and removes the server with its last shortcut', () => {
    const book: ShortcutBook = { servers: { s: [sc('a', 'A', ['x']), sc('b', 'B', ['y'])], t: [sc('c', 'C', ['z'])] } };
    expect(moveShortcut(book, 's', 'a', -1)).toBe(book);
    expect(moveShortcut(book, 's', 'a', 1).servers.s.map((s) => s.id)).toEqual(['b', 'a']);
    expect(deleteShortcut(book, 't', 'c').servers).not.toHaveProperty('t');
  });
});

describe('copying shortcuts', () => {
  const save = sc('a', 'Save', ['save-all']);
  const stop = sc('b', 'Stop', ['say bye', 'stop'], true);

  it('adds, skipping exact duplicates and full servers', () => {
    const book: ShortcutBook = {
      servers: { src: [save, stop], t1: [sc('z', 'Save', ['save-all'])], t2: many(60) },
    };
    const r = copyShortcuts(book, [save, stop], ['t1', 't2', 't3'], 'add', newId);
    expect([r.added, r.skipped]).toEqual([3, 3]);
    expect(r.book.servers.t1.map((s) => s.label)).toEqual(['Save', 'Stop']);
    expect(r.book.servers.t2).toHaveLength(60);
    expect(r.book.servers.t3.map((s) => s.id)).toEqual(['id-2', 'id-3']);
    // the copies own their command lists
    expect(r.book.servers.t3[1].commands).not.toBe(stop.commands);
    expect(r.book.servers.src).toEqual([save, stop]);
  });

  it('replaces every former shortcut of the targets', () => {
    const book: ShortcutBook = { servers: { t1: [sc('old', 'Old', ['o'])] } };
    const r = copyShortcuts(book, [save], ['t1'], 'replace', newId);
    expect(r.book.servers.t1).toEqual([sc('id-1', 'Save', ['save-all'])]);
    expect(copyShortcuts(book, [], ['t1'], 'replace', newId).book.servers).toEqual({});
  });

  it('groups the other servers by folder, then those in no folder', () => {
    const servers = ['me', 'a', 'b', 'c'].map((id) => serverView(id, 'running'));
    const layout: Layout = {
      folders: [
        { id: 'f1', name: 'Jeux', collapsed: false, servers: ['b', 'gone', 'me'], color: null },
        { id: 'f2', name: 'Vide', collapsed: false, servers: ['gone'], color: null },
      ],
      hidden: [],
    };
    const groups = targetGroups(layout, servers, 'me');
    expect(groups.map((g) => [g.name, g.servers.map((s) => s.identifier)])).toEqual([
      ['Jeux', ['b']],
      ['Sans dossier', ['a', 'c']],
    ]);
    expect(targetGroups({ folders: [], hidden: [] }, servers, 'me')[0].name).toBe('Serveurs');
  });
});

describe('shortcut editor', () => {
  const me = serverView('me', 'running', { name: 'Survie' });
  const other = serverView('ot', 'running', { name: 'Lobby' });
  let book: ShortcutBook;
  let answer = true;
  const root = () => document.getElementById('root')!;
  const show = () =>
    act(() =>
      render(
        <ShortcutEditor
          server={me}
          servers={[me, other]}
          layout={{ folders: [], hidden: [] }}
          book={book}
          onBook={(b) => {
            book = b;
            show();
          }}
          confirm={async () => answer}
          onClose={() => {}}
          newId={newId}
        />,
        root(),
      ),
    );
  const button = (text: string) =>
    Array.from(root().querySelectorAll('button')).find((b) => b.textContent?.trim() === text)!;
  const type = (el: HTMLInputElement | HTMLTextAreaElement, value: string) =>
    act(() => {
      el.value = value;
      el.dispatchEvent(new Event('input', { bubbles: true }));
    });

  beforeEach(() => {
    document.body.innerHTML = '<div id="root"></div>';
    book = { servers: { ot: [sc('o1', 'Save', ['save-all'])] } };
    answer = true;
  });
  afterEach(() => render(null, root()));

  it('shows the hint, then saves a new shortcut from the form, refusing a bad one first', async () => {
    show();
    expect(root().textContent).toContain('Aucun raccourci.');
    await act(() => button('＋ Nouveau raccourci').click());
    await act(() => root().querySelector('form')!.requestSubmit());
    expect(root().querySelector('.error')?.textContent).toBe('Donne un nom au raccourci');
    type(root().querySelector('input[type=text]') as HTMLInputElement, ' Arrêt ');
    type(root().querySelector('textarea')!, 'say bye\n\nstop');
    await act(() => root().querySelector('form')!.requestSubmit());
    expect(book.servers.me).toEqual([sc('id-1', 'Arrêt', ['say bye', 'stop'])]);
    expect(root().querySelector('form')).toBeNull();
    expect(root().querySelector('.sc-commands')?.textContent).toBe('say bye  ⏎  stop');
  });

  it("gives the form's name the focus, whether the server has shortcuts or not, from either button", async () => {
    // jsdom lays nothing out: every element counts as visible
    Element.prototype.getClientRects = () => [{}] as unknown as DOMRectList;
    const uninstall = installDialogMachinery(document);
    const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
    const cases: [string, Shortcut[], string][] = [
      ['no shortcut, new', [], '＋ Nouveau raccourci'],
      ['one shortcut, new', [sc('m1', 'Save', ['save-all'])], '＋ Nouveau raccourci'],
      ['one shortcut, edit', [sc('m1', 'Save', ['save-all'])], '✎'],
    ];
    try {
      for (const [what, list, pressed] of cases) {
        render(null, root());
        book = list.length > 0 ? { servers: { me: list } } : { servers: {} };
        show();
        await act(frame);
        const opener = button(pressed);
        opener.focus();
        await act(async () => opener.click());
        await act(frame);
        expect(document.activeElement, what).toBe(root().querySelector('.sc-form input[type=text]'));
      }
    } finally {
      uninstall();
    }
  });

  it('imports from another server and says how many', async () => {
    book.servers.me = [sc('m1', 'Save', ['save-all'])];
    book.servers.ot.push(sc('o2', 'Liste', ['list']));
    show();
    const select = root().querySelector('select')!;
    expect(Array.from(select.options).map((o) => o.textContent)).toEqual(['Importer depuis…', 'Lobby (2)']);
    await act(() => {
      select.value = 'ot';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(book.servers.me.map((s) => s.label)).toEqual(['Save', 'Liste']);
    expect(book.servers.ot).toHaveLength(2);
    expect(root().querySelector('.ok-text')?.textContent).toBe(
      '1 raccourci(s) importé(s), 1 ignoré(s) (déjà présents).',
    );
  });

  it('deletes only after the confirmation', async () => {
    book.servers.me = [sc('m1', 'Save', ['save-all'])];
    answer = false;
    show();
    await act(async () => button('🗑').click());
    expect(book.servers.me).toHaveLength(1);
    answer = true;
    await act(async () => button('🗑').click());
    expect(book.servers).not.toHaveProperty('me');
  });

  it('copies the chosen shortcuts to the chosen servers', async () => {
    book.servers.me = [sc('m1', 'Save', ['save-all']), sc('m2', 'Liste', ['list'])];
    show();
    await act(() => button("Copier vers d'autres serveurs…").click());
    const submit = () => root().querySelector<HTMLButtonElement>('button[type=submit]')!;
    expect(submit().disabled).toBe(true);
    expect(submit().textContent).toBe('Copier vers 0 serveur(s)');
    const boxes = () => Array.from(root().querySelectorAll<HTMLInputElement>('input[type=checkbox]'));
    // the group box selects its whole group
    await act(() => boxes()[2].click());
    expect(submit().textContent).toBe('Copier vers 1 serveur(s)');
    await act(() => root().querySelector('form')!.requestSubmit());
    expect(book.servers.ot.map((s) => s.label)).toEqual(['Save', 'Liste']);
    expect(root().querySelector('.ok-text')?.textContent).toBe(
      '1 raccourci(s) copié(s) vers 1 serveur(s), 1 ignoré(s) (déjà présents ou limite atteinte).',
    );
  });
});
