// How an activity-log entry reads: the sentence and icon of its event, a one-line detail drawn
// from its properties, and the filter over the loaded entries.

import type { ActivityItem } from '../../bridge/types';

/** French sentence by event name without its "server:" prefix. */
export const EVENT_SENTENCES: Readonly<Record<string, string>> = {
  'power.start': 'a démarré le serveur',
  'power.stop': 'a arrêté le serveur',
  'power.restart': 'a redémarré le serveur',
  'power.kill': "a forcé l'arrêt du serveur",
  'console.command': 'a envoyé une commande',
  'file.read': 'a lu un fichier',
  'file.write': 'a modifié un fichier',
  'file.delete': 'a supprimé des fichiers',
  'file.rename': 'a renommé / déplacé des fichiers',
  'file.copy': 'a copié un fichier',
  'file.compress': 'a compressé des fichiers',
  'file.decompress': 'a décompressé une archive',
  'file.upload': 'a envoyé un fichier',
  'file.uploaded': 'a envoyé un fichier',
  'file.download': 'a téléchargé un fichier',
  'file.create-directory': 'a créé un dossier',
  'file.pull': 'a téléchargé depuis une URL',
  'file.chmod': 'a changé des permissions',
  'sftp.write': 'a modifié des fichiers (SFTP)',
  'sftp.create': 'a créé des fichiers (SFTP)',
  'sftp.delete': 'a supprimé des fichiers (SFTP)',
  'sftp.rename': 'a renommé des fichiers (SFTP)',
  'sftp.create-directory': 'a créé un dossier (SFTP)',
  'backup.start': 'a lancé une sauvegarde',
  'backup.complete': 'sauvegarde terminée',
  'backup.fail': 'sauvegarde échouée',
  'backup.delete': 'a supprimé une sauvegarde',
  'backup.download': 'a téléchargé une sauvegarde',
  'backup.restore': 'a restauré une sauvegarde',
  'backup.restore-complete': 'restauration terminée',
  'backup.restore-failed': 'restauration échouée',
  'backup.lock': 'a verrouillé une sauvegarde',
  'backup.unlock': 'a déverrouillé une sauvegarde',
  'database.create': 'a créé une base de données',
  'database.rotate-password': 'a changé un mot de passe de base',
  'database.delete': 'a supprimé une base de données',
  'schedule.create': 'a créé une planification',
  'schedule.update': 'a modifié une planification',
  'schedule.delete': 'a supprimé une planification',
  'schedule.execute': 'a exécuté une planification',
  'task.create': 'a ajouté une tâche',
  'task.update': 'a modifié une tâche',
  'task.delete': 'a supprimé une tâche',
  'subuser.create': 'a invité un sous-utilisateur',
  'subuser.update': 'a modifié des permissions',
  'subuser.delete': 'a retiré un sous-utilisateur',
  'allocation.create': 'a ajouté un port',
  'allocation.notes': "a modifié la note d'un port",
  'allocation.primary': "a changé l'adresse principale",
  'allocation.delete': 'a supprimé un port',
  'startup.edit': 'a modifié une variable de démarrage',
  'startup.image': "a changé l'image Docker",
  'settings.rename': 'a renommé le serveur',
  'settings.description': 'a modifié la description',
  'settings.reinstall': 'a réinstallé le serveur',
};

const bareEvent = (event: string) => (event.startsWith('server:') ? event.slice('server:'.length) : event);

/** The French sentence of a known event (to pass through uiText), or null for an unknown one. */
export function knownSentence(event: string): string | null {
  const bare = bareEvent(event);
  return Object.prototype.hasOwnProperty.call(EVENT_SENTENCES, bare) ? EVENT_SENTENCES[bare] : null;
}

const ICONS: [prefixes: string[], icon: string][] = [
  [['power.'], '⏻'],
  [['console.'], '›_'],
  [['file.', 'sftp.'], '📄'],
  [['backup.'], '💾'],
  [['database.'], '🗄'],
  [['schedule.', 'task.'], '⏱'],
  [['subuser.'], '👤'],
  [['allocation.'], '🌐'],
];

export function eventIcon(event: string): string {
  const bare = bareEvent(event);
  return ICONS.find(([prefixes]) => prefixes.some((p) => bare.startsWith(p)))?.[1] ?? '⚙';
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** A string or a number as text; anything else as the empty text. */
const textOf = (v: unknown): string => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');

const FILES_SHOWN = 3;
const DETAIL_KEYS = ['file', 'name', 'email', 'url', 'identifier', 'allocation', 'variable', 'new', 'image'];

/** The one-line detail of an entry, from its properties. */
export function detailText(properties: unknown): string {
  if (!isObject(properties)) return '';
  const parts: string[] = [];
  const command = textOf(properties.command);
  if (command !== '') parts.push(command);
  if (Array.isArray(properties.files)) {
    const names = properties.files.map((f) => (isObject(f) ? `${textOf(f.from)} → ${textOf(f.to)}` : textOf(f)));
    const dir = textOf(properties.directory);
    let part = dir !== '' && dir !== '/' ? `${dir}/ ` : '';
    part += names.slice(0, FILES_SHOWN).join(', ');
    if (names.length > FILES_SHOWN) part += ` +${names.length - FILES_SHOWN}`;
    if (part !== '') parts.push(part);
  }
  for (const key of DETAIL_KEYS) {
    if (!(key in properties)) continue;
    let text = textOf(properties[key]);
    if (text === '' || parts.includes(text)) continue;
    if (key === 'new' && 'old' in properties) text = `${textOf(properties.old)} → ${text}`;
    parts.push(text);
  }
  return parts.join(' · ');
}

/** The entries whose sentence, detail, actor or IP address holds the filter text. */
export function filterEntries(
  entries: readonly ActivityItem[],
  filter: string,
  sentence: (event: string) => string,
): ActivityItem[] {
  const needle = filter.trim().toLowerCase();
  if (needle === '') return [...entries];
  return entries.filter((e) =>
    [sentence(e.event), detailText(e.properties), e.actor ?? '', e.ip ?? ''].some((t) =>
      t.toLowerCase().includes(needle),
    ),
  );
}
