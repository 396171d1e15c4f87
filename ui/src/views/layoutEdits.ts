// Edits of a panel's folder layout. Each answers a new layout and leaves the given one as it was.

import type { Folder, Layout } from '../bridge/types';

export const FOLDER_COLORS = [
  '#6c93ff',
  '#a78bfa',
  '#f472b6',
  '#f87171',
  '#fb923c',
  '#fbbf24',
  '#34d399',
  '#22d3ee',
  '#94a3b8',
] as const;
export const DEFAULT_FOLDER_COLOR = '#e8b84a';

export const EMPTY_LAYOUT: Layout = { folders: [], hidden: [] };

const VALID_COLOR = /^#[0-9a-fA-F]{6}$/;
export const isValidColor = (c: string) => VALID_COLOR.test(c);

function mapFolder(layout: Layout, id: string, change: (f: Folder) => Folder): Layout {
  return { ...layout, folders: layout.folders.map((f) => (f.id === id ? change(f) : f)) };
}

export function addFolder(
  layout: Layout,
  name: string,
  id: string = crypto.randomUUID(),
): { layout: Layout; id: string } {
  const folder: Folder = { id, name: name.trim(), collapsed: false, servers: [], color: null };
  return { layout: { ...layout, folders: [...layout.folders, folder] }, id };
}

export const renameFolder = (layout: Layout, id: string, name: string): Layout =>
  mapFolder(layout, id, (f) => ({ ...f, name: name.trim() }));

export const deleteFolder = (layout: Layout, id: string): Layout => ({
  ...layout,
  folders: layout.folders.filter((f) => f.id !== id),
});

export const toggleFolder = (layout: Layout, id: string): Layout =>
  mapFolder(layout, id, (f) => ({ ...f, collapsed: !f.collapsed }));

export function moveServer(layout: Layout, identifier: string, folderId: string | null, before: string | null): Layout {
  const folders = layout.folders.map((f) =>
    f.servers.includes(identifier) ? { ...f, servers: f.servers.filter((s) => s !== identifier) } : f,
  );
  if (folderId !== null) {
    const i = folders.findIndex((f) => f.id === folderId);
    if (i >= 0) {
      const servers = [...folders[i].servers];
      const at = before === null ? -1 : servers.indexOf(before);
      if (at >= 0) servers.splice(at, 0, identifier);
      else servers.push(identifier);
      folders[i] = { ...folders[i], servers };
    }
  }
  return { ...layout, folders };
}

export function moveFolder(layout: Layout, id: string, before: string | null): Layout {
  const folder = layout.folders.find((f) => f.id === id);
  if (!folder || id === before) return layout;
  const rest = layout.folders.filter((f) => f.id !== id);
  const at = before === null ? -1 : rest.findIndex((f) => f.id === before);
  if (at >= 0) rest.splice(at, 0, folder);
  else rest.push(folder);
  return { ...layout, folders: rest };
}

export function setColor(layout: Layout, id: string, color: string | null): Layout {
  if (color !== null && !isValidColor(color)) return layout;
  return mapFolder(layout, id, (f) => ({ ...f, color: color === null ? null : color.toLowerCase() }));
}

export function setHidden(layout: Layout, identifier: string, on: boolean): Layout {
  const hidden = layout.hidden.filter((h) => h !== identifier);
  if (on) hidden.push(identifier);
  return { ...layout, hidden };
}

/** The folder that holds a server: the first whose list has it. */
export const folderOf = (layout: Layout, identifier: string): Folder | undefined =>
  layout.folders.find((f) => f.servers.includes(identifier));
