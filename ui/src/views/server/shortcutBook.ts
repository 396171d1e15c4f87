// The shortcut book's operations: every change answers a new book, and a server whose list
// becomes empty leaves the book.

import type { Layout, ServerView, Shortcut, ShortcutBook } from '../../bridge/types';

export const LABEL_MAX = 40;
export const COMMANDS_MAX = 20;
export const COMMAND_MAX_CHARS = 2000;
export const SHORTCUTS_MAX = 60;

export const EMPTY_BOOK: ShortcutBook = { servers: {} };

const chars = (text: string) => Array.from(text).length;

/** The server's shortcuts in display order (empty when it has none). */
export function shortcutsOf(book: ShortcutBook, identifier: string): Shortcut[] {
  return book.servers[identifier] ?? [];
}

/** The book with the server's list replaced; an empty list removes the server. */
export function withList(book: ShortcutBook, identifier: string, list: Shortcut[]): ShortcutBook {
  const servers = { ...book.servers };
  if (list.length === 0) delete servers[identifier];
  else servers[identifier] = list;
  return { servers };
}

/** One command per line: lines trimmed, empty ones dropped. */
export function commandList(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== '');
}

export const sameShortcut = (a: Shortcut, b: Shortcut): boolean =>
  a.label === b.label && a.commands.join('\n') === b.commands.join('\n');

export interface ShortcutForm {
  /** null for a new shortcut */
  id: string | null;
  label: string;
  commands: string;
  confirm: boolean;
}

export interface FormProblem {
  text: string;
  args: unknown[];
  /** shown in French in both languages */
  french?: boolean;
}

/** The first rule the form breaks, or null. */
export function checkForm(form: ShortcutForm, existing: number): FormProblem | null {
  const label = form.label.trim();
  if (label === '') return { text: 'Donne un nom au raccourci', args: [] };
  if (chars(label) > LABEL_MAX) return { text: 'Nom trop long ({0} caractères max)', args: [LABEL_MAX] };
  const commands = commandList(form.commands);
  if (commands.length === 0) return { text: 'Ajoute au moins une commande', args: [] };
  if (commands.length > COMMANDS_MAX) return { text: '20 commandes maximum', args: [], french: true };
  if (commands.some((c) => chars(c) > COMMAND_MAX_CHARS))
    return { text: 'Commande trop longue ({0} caractères max)', args: [COMMAND_MAX_CHARS] };
  if (form.id === null && existing >= SHORTCUTS_MAX)
    return { text: '{0} raccourcis maximum par serveur', args: [SHORTCUTS_MAX] };
  return null;
}

/** The book with the (already checked) form saved: appended when new, in place when edited. */
export function saveForm(
  book: ShortcutBook,
  identifier: string,
  form: ShortcutForm,
  newId: () => string,
): ShortcutBook {
  const list = shortcutsOf(book, identifier);
  const values = { label: form.label.trim(), commands: commandList(form.commands), confirm: form.confirm };
  if (form.id === null) return withList(book, identifier, [...list, { id: newId(), ...values }]);
  return withList(
    book,
    identifier,
    list.map((s) => (s.id === form.id ? { id: s.id, ...values } : s)),
  );
}

/** Swaps the shortcut with its neighbour; nothing past either end. */
export function moveShortcut(book: ShortcutBook, identifier: string, id: string, step: 1 | -1): ShortcutBook {
  const list = [...shortcutsOf(book, identifier)];
  const i = list.findIndex((s) => s.id === id);
  const j = i + step;
  if (i < 0 || j < 0 || j >= list.length) return book;
  [list[i], list[j]] = [list[j], list[i]];
  return withList(book, identifier, list);
}

export function deleteShortcut(book: ShortcutBook, identifier: string, id: string): ShortcutBook {
  return withList(
    book,
    identifier,
    shortcutsOf(book, identifier).filter((s) => s.id !== id),
  );
}

/** Copies shortcuts to each target in mode "add" or "replace"; answers the book and the counts. */
export function copyShortcuts(
  book: ShortcutBook,
  shortcuts: readonly Shortcut[],
  targets: readonly string[],
  mode: 'add' | 'replace',
  newId: () => string,
): { book: ShortcutBook; added: number; skipped: number } {
  let next = book;
  let added = 0;
  let skipped = 0;
  for (const target of targets) {
    const list = mode === 'replace' ? [] : [...shortcutsOf(next, target)];
    for (const s of shortcuts) {
      if (list.length >= SHORTCUTS_MAX || list.some((t) => sameShortcut(t, s))) {
        skipped++;
        continue;
      }
      list.push({ id: newId(), label: s.label, commands: [...s.commands], confirm: s.confirm });
      added++;
    }
    next = withList(next, target, list);
  }
  return { book: next, added, skipped };
}

export interface TargetGroup {
  name: string;
  /** a name of the page's own ("Sans dossier", "Serveurs"), translated when shown */
  untitled: boolean;
  servers: ServerView[];
}

/** The other listed servers grouped by the layout's folders, then those in no folder. */
export function targetGroups(layout: Layout, servers: readonly ServerView[], self: string): TargetGroup[] {
  const byId = new Map(servers.filter((s) => s.identifier !== self).map((s) => [s.identifier, s]));
  const filed = new Set<string>();
  const groups: TargetGroup[] = [];
  for (const f of layout.folders) {
    const taken: ServerView[] = [];
    for (const id of f.servers) {
      const s = byId.get(id);
      if (!s || filed.has(id)) continue;
      filed.add(id);
      taken.push(s);
    }
    if (taken.length > 0) groups.push({ name: f.name, untitled: false, servers: taken });
  }
  const rest = [...byId.values()].filter((s) => !filed.has(s.identifier));
  if (rest.length > 0)
    groups.push({ name: layout.folders.length > 0 ? 'Sans dossier' : 'Serveurs', untitled: true, servers: rest });
  return groups;
}

/** A random version-4 UUID. */
export function newShortcutId(): string {
  return crypto.randomUUID();
}
