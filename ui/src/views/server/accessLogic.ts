// The access tab's rules: how the panel's permission groups are ordered and labelled, the
// group check boxes over the chosen permissions, and the invitation's e-mail check.

import type { PermissionGroup } from '../../bridge/types';

/** Known groups in display order, with their French labels. */
export const GROUP_LABELS: readonly [key: string, label: string][] = [
  ['websocket', 'Console en direct'],
  ['control', 'Contrôle du serveur'],
  ['file', 'Fichiers'],
  ['backup', 'Sauvegardes'],
  ['database', 'Bases de données'],
  ['schedule', 'Tâches planifiées'],
  ['startup', 'Démarrage'],
  ['allocation', 'Réseau (allocations)'],
  ['user', 'Sous-utilisateurs'],
  ['settings', 'Paramètres'],
  ['activity', "Journal d'activité"],
];

// this one label is shown in French in both languages
const UNTRANSLATED_GROUPS = new Set(['user']);

export const ACTION_LABELS: Readonly<Record<string, string>> = {
  connect: 'Se connecter',
  console: 'Envoyer des commandes',
  start: 'Démarrer',
  stop: 'Arrêter',
  restart: 'Redémarrer',
  create: 'Créer',
  read: 'Voir',
  update: 'Modifier',
  delete: 'Supprimer',
  'read-content': 'Lire le contenu',
  sftp: 'Accès SFTP',
  archive: 'Compresser / décompresser',
  download: 'Télécharger',
  restore: 'Restaurer',
  'view-password': 'Voir le mot de passe',
  rename: 'Renommer',
  reinstall: 'Réinstaller',
  'docker-image': "Changer l'image Docker",
};

export const INVITATION_PERMISSIONS: readonly string[] = ['websocket.connect', 'control.console'];
export const CONSOLE_PERMISSION = 'websocket.connect';

const rankOf = (key: string) => {
  const i = GROUP_LABELS.findIndex(([k]) => k === key);
  return i === -1 ? GROUP_LABELS.length : i;
};

/** The groups the dialog shows: those with permissions, known ones first in their order, others by key. */
export function shownGroups(groups: readonly PermissionGroup[]): PermissionGroup[] {
  return groups
    .filter((g) => Object.keys(g.permissions ?? {}).length > 0)
    .sort((a, b) => rankOf(a.key) - rankOf(b.key) || (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
}

/** A group's title: the table's label (translated by `t`), else the panel's description, else its key. */
export function groupTitle(group: PermissionGroup, t: (text: string) => string): string {
  const known = GROUP_LABELS.find(([k]) => k === group.key);
  if (known) return UNTRANSLATED_GROUPS.has(group.key) ? known[1] : t(known[1]);
  return group.description || group.key;
}

/** A permission's label: by its action (translated by `t`), else the panel's description, else the action. */
export function permissionLabel(key: string, description: string, t: (text: string) => string): string {
  if (key === 'file.read') return t('Lister les fichiers');
  const dot = key.indexOf('.');
  const action = dot === -1 ? key : key.slice(dot + 1);
  const label = ACTION_LABELS[action];
  if (label !== undefined) return t(label);
  return description || action;
}

export type GroupCheck = 'all' | 'some' | 'none';

export function groupCheck(group: PermissionGroup, chosen: ReadonlySet<string>): GroupCheck {
  const keys = Object.keys(group.permissions);
  const n = keys.filter((k) => chosen.has(k)).length;
  return n === 0 ? 'none' : n === keys.length ? 'all' : 'some';
}

export function chosenInGroup(group: PermissionGroup, chosen: ReadonlySet<string>): number {
  return Object.keys(group.permissions).filter((k) => chosen.has(k)).length;
}

/** Adds every permission of the group (ticked) or removes them all. */
export function withGroup(chosen: ReadonlySet<string>, group: PermissionGroup, ticked: boolean): Set<string> {
  const next = new Set(chosen);
  for (const key of Object.keys(group.permissions)) {
    if (ticked) next.add(key);
    else next.delete(key);
  }
  return next;
}

export function withPermission(chosen: ReadonlySet<string>, key: string, ticked: boolean): Set<string> {
  const next = new Set(chosen);
  if (ticked) next.add(key);
  else next.delete(key);
  return next;
}

/** The chosen keys as sent: sorted in ascending order. */
export const sortedPermissions = (chosen: ReadonlySet<string>): string[] =>
  [...chosen].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]*$/u;

/** An invitation's address: something before one "@", then a "." after something. */
export const emailLooksValid = (text: string): boolean => EMAIL.test(text.trim());
