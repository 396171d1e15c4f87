import { describe, expect, it, vi } from 'vitest';
import type { TransferProgress } from '../src/bridge/types';
import { createTransferList, type TransferList } from '../src/frame/transfers';
import {
  folderUploadTooBig,
  uploadDroppedFiles,
  uploadFolders,
  walkDropped,
  type WalkEntry,
} from '../src/views/server/filesUpload';

function list() {
  let n = 0;
  let emit: (p: TransferProgress) => void = () => {};
  const l = createTransferList({
    listen: (_e, h) => {
      emit = h;
      return () => {};
    },
    cancel: async () => false,
    now: () => 0,
    uuid: () => `t${++n}`,
    later: () => {},
  });
  return { l, emit: (p: TransferProgress) => emit(p) };
}

// a dropped tree: a string is a file of that many bytes' content, an object a folder
type Tree = { [name: string]: string | Tree };
function entry(name: string, node: string | Tree, batch = 2): WalkEntry {
  if (typeof node === 'string')
    return { name, isFile: true, isDirectory: false, file: (ok) => ok(new File([node], name)) };
  const kids = Object.entries(node).map(([n, v]) => entry(n, v, batch));
  return {
    name,
    isFile: false,
    isDirectory: true,
    createReader() {
      let at = 0;
      return {
        readEntries(ok) {
          const out = kids.slice(at, at + batch);
          at += batch;
          ok(out);
        },
      };
    },
  };
}

describe('walking dropped folders', () => {
  it('reads every batch, names files by their path and remembers empty folders', async () => {
    const w = await walkDropped([
      entry('mods', { 'a.jar': 'aa', sub: { 'b.txt': 'b', 'c.txt': 'ccc' }, empty: {} }),
      entry('top.txt', 'x'),
    ]);
    expect(w.files.map((f) => [f.rel, f.size])).toEqual([
      ['mods/a.jar', 2],
      ['mods/sub/b.txt', 1],
      ['mods/sub/c.txt', 3],
      ['top.txt', 1],
    ]);
    expect(w.empty).toEqual(['mods/empty']);
    expect(w.over).toBe(false);
  });

  it('stops past 2,000 files, and the upload is refused with the count and size', async () => {
    const many: Tree = {};
    for (let i = 0; i < 2_001; i++) many[`f${i}`] = 'x';
    const w = await walkDropped([entry('big', many, 100)]);
    expect(w.over).toBe(true);
    expect(w.files).toHaveLength(2_001);
    const tr = (fr: string, ...a: unknown[]) => fr.replace('{0}', String(a[0])).replace('{1}', String(a[1]));
    expect(folderUploadTooBig(2_001, 2_001, (b) => `${b} o`, tr)).toMatch(
      /^Trop gros pour un envoi direct \(2001 fichiers, 2001 o\)/,
    );
    expect(folderUploadTooBig(2_000, 536_870_912, String, tr)).toBeNull();
    expect(folderUploadTooBig(1, 536_870_913, String, tr)).not.toBeNull();
  });

  it('fails when a file cannot be read', async () => {
    const bad: WalkEntry = {
      name: 'x',
      isFile: true,
      isDirectory: false,
      file: (_ok, fail) => fail(new Error('gone')),
    };
    await expect(walkDropped([bad])).rejects.toThrow('gone');
  });
});

describe('folder upload', () => {
  const files = [
    { rel: 'mods/a.jar', size: 10, file: 'A' },
    { rel: 'mods/b.jar', size: 20, file: 'B' },
  ];

  it('creates the folders (ignoring failures), sends each file under a child counted from its offset', async () => {
    const { l, emit } = list();
    const calls: string[] = [];
    const parentDone: number[] = [];
    const failure = await uploadFolders(files, ['mods/empty'], '/srv', 'mods', {
      transfers: l,
      mkdir: async (root, name) => {
        calls.push(`mkdir ${root} ${name}`);
        throw 'Le dossier existe déjà';
      },
      send: async (dir, name, id, file) => {
        calls.push(`send ${dir} ${name} ${file}`);
        emit({ id, done: 5, total: null });
        parentDone.push(l.list()[0].done);
      },
    });
    expect(failure).toBeNull();
    expect(calls).toEqual([
      'mkdir /srv mods',
      'mkdir /srv/mods empty',
      'send /srv/mods a.jar A',
      'send /srv/mods b.jar B',
    ]);
    expect(parentDone).toEqual([5, 15]);
    expect(l.list()[0]).toMatchObject({ name: 'mods', where: 'dans /srv', total: 30, status: 'done', done: 30 });
  });

  it('stops before the next file once cancelled, ends as cancelled and keeps what was sent', async () => {
    const { l } = list();
    let cancel: (() => void) | null = null;
    const sent: string[] = [];
    const done = uploadFolders(files, [], '/', 'mods', {
      transfers: l,
      mkdir: async () => null,
      send: async (_d, name) => {
        sent.push(name);
        cancel?.();
      },
    });
    cancel = () => void l.cancel(l.list()[0].id);
    expect(await done).toBe('Transfert annulé');
    expect(sent).toEqual(['a.jar']);
    expect(l.list()[0].status).toBe('cancelled');
  });

  it('ends with the failure of a file', async () => {
    const { l } = list();
    const failure = await uploadFolders(files, [], '/', 'mods', {
      transfers: l,
      mkdir: async () => null,
      send: async () => {
        throw 'Accès refusé';
      },
    });
    expect(failure).toBe('Accès refusé');
    expect(l.list()[0]).toMatchObject({ status: 'error', error: 'Accès refusé' });
  });
});

describe('dropped files', () => {
  it('sends them one at a time, skips the unreadable and refuses the too big before reading', async () => {
    const { l } = list();
    const read = vi.fn(async (f: string) => {
      if (f === 'bad') throw new Error('unreadable');
      return new TextEncoder().encode(f).buffer as ArrayBuffer;
    });
    const sent: string[] = [];
    const out = await uploadDroppedFiles(
      [
        { name: 'a.txt', size: 1, file: 'a' },
        { name: 'b.txt', size: 1, file: 'bad' },
        { name: 'huge.iso', size: 536_870_913, file: 'huge' },
        { name: 'c.txt', size: 1, file: 'c' },
      ],
      '/w',
      {
        transfers: l,
        read,
        send: async (dir, name) => {
          sent.push(`${dir} ${name}`);
          if (name === 'c.txt') throw 'Accès refusé';
        },
      },
    );
    expect(out).toEqual({ unreadable: ['b.txt'], tooBig: ['huge.iso'] });
    expect(read).not.toHaveBeenCalledWith('huge');
    expect(sent).toEqual(['/w a.txt', '/w c.txt']);
    expect((l as TransferList).list().map((t) => [t.name, t.status])).toEqual([
      ['c.txt', 'error'],
      ['a.txt', 'done'],
    ]);
  });
});
