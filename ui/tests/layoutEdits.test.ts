import { describe, expect, it } from 'vitest';
import type { Layout } from '../src/bridge/types';
import {
  addFolder,
  deleteFolder,
  moveFolder,
  moveServer,
  renameFolder,
  setColor,
  setHidden,
  toggleFolder,
} from '../src/views/layoutEdits';

const base: Layout = Object.freeze({
  folders: [
    { id: 'f1', name: 'Survie', collapsed: false, servers: ['a', 'b'], color: null },
    { id: 'f2', name: 'Créatif', collapsed: true, servers: ['c'], color: '#6c93ff' },
  ],
  hidden: ['z'],
}) as Layout;
const snapshot = JSON.stringify(base);

const ids = (l: Layout) => l.folders.map((f) => `${f.id}:${f.servers.join(',')}`);

describe('layout edits', () => {
  it.each([
    ['into a folder before a server', moveServer(base, 'c', 'f1', 'b'), ['f1:a,c,b', 'f2:']],
    ['to the end when the before server is elsewhere', moveServer(base, 'c', 'f1', 'x'), ['f1:a,b,c', 'f2:']],
    ['unfiled', moveServer(base, 'a', null, null), ['f1:b', 'f2:c']],
    ['onto itself', moveServer(base, 'a', 'f1', 'a'), ['f1:b,a', 'f2:c']],
    ['folder before a folder', moveFolder(base, 'f2', 'f1'), ['f2:c', 'f1:a,b']],
    ['folder to the end', moveFolder(base, 'f1', null), ['f2:c', 'f1:a,b']],
    ['folder onto itself', moveFolder(base, 'f1', 'f1'), ['f1:a,b', 'f2:c']],
    ['unknown folder', moveFolder(base, 'nope', 'f1'), ['f1:a,b', 'f2:c']],
    ['delete keeps the other folders', deleteFolder(base, 'f1'), ['f2:c']],
  ])('moves %s', (_l, got, want) => {
    expect(ids(got)).toEqual(want);
    expect(JSON.stringify(base)).toBe(snapshot);
  });

  it('moves a server out of every folder that held it', () => {
    const twice: Layout = { ...base, folders: [base.folders[0], { ...base.folders[1], servers: ['a', 'c'] }] };
    expect(ids(moveServer(twice, 'a', 'f2', null))).toEqual(['f1:b', 'f2:c,a']);
  });

  it('adds a trimmed, open, empty folder and renames with a trimmed name', () => {
    const { layout, id } = addFolder(base, '  Nouveaux  ');
    expect(id).toMatch(/^[0-9a-f-]{36}$/);
    expect(layout.folders[2]).toEqual({ id, name: 'Nouveaux', collapsed: false, servers: [], color: null });
    expect(renameFolder(base, 'f2', ' Art ').folders[1].name).toBe('Art');
    expect(toggleFolder(base, 'f2').folders[1].collapsed).toBe(false);
  });

  it.each([
    ['#A1B2C3', '#a1b2c3'],
    [null, null],
    ['#abc', '#6c93ff'],
    ['red', '#6c93ff'],
  ])('sets colour %j', (color, want) => {
    expect(setColor(base, 'f2', color).folders[1].color).toBe(want);
  });

  it('hides at the end and shows again', () => {
    expect(setHidden(base, 'a', true).hidden).toEqual(['z', 'a']);
    expect(setHidden(base, 'z', true).hidden).toEqual(['z']);
    expect(setHidden(base, 'z', false).hidden).toEqual([]);
  });
});
