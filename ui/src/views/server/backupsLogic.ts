// The backups tab's rules that do not need the screen: status, limit and count texts, and the
// file name offered when a backup is downloaded.

import type { Backup } from '../../bridge/types';
import { uiText } from '../../i18n';
import type { Text } from './cronText';

export type BackupStatus = 'running' | 'ok' | 'failed';

export function backupStatus(b: Pick<Backup, 'completedAt' | 'isSuccessful'>): BackupStatus {
  if (b.completedAt === null || b.completedAt === undefined) return 'running';
  return b.isSuccessful ? 'ok' : 'failed';
}

export const STATUS_TAGS: Record<BackupStatus, { text: string; look: 'warn' | 'ok' | 'bad' }> = {
  running: { text: 'En cours…', look: 'warn' },
  ok: { text: 'Terminée', look: 'ok' },
  failed: { text: 'Échec', look: 'bad' },
};

/** Why no backup can be made, or null. `limit` is undefined while the details load, null when the panel gives none. */
export function backupLimitText(limit: number | null | undefined, count: number, t: Text = uiText): string | null {
  if (limit == null) return null;
  if (limit === 0) return t('Les sauvegardes sont désactivées pour ce serveur');
  if (count < limit) return null;
  return t('Limite atteinte : supprime une ancienne sauvegarde (non verrouillée)');
}

/** The create button's title: the limit text, else the running backup, else nothing. */
export function createTitle(limitText: string | null, anyRunning: boolean, t: Text = uiText): string {
  if (limitText) return limitText;
  return anyRunning ? t('Une sauvegarde est déjà en cours') : '';
}

export function exclusionsText(count: number, t: Text = uiText): string {
  return `${count} ${t('exclusion')}${count > 1 ? 's' : ''}`;
}

/** Characters no file name may hold become "_", white space runs one space. */
export function cleanFileText(text: string): string {
  return text
    .replace(/[\\/:*?"<>|]+/g, '_')
    .replace(/\s+/g, ' ')
    .trim();
}

export function downloadFileName(serverName: string, backup: Pick<Backup, 'name' | 'createdAt'>): string {
  const date = backup.createdAt ? backup.createdAt.slice(0, 10) : 'sauvegarde';
  const server = cleanFileText(serverName) || 'serveur';
  const name = cleanFileText(backup.name) || date;
  return `${server} - ${name} (${date}).tar.gz`;
}

/** What the transfers dock calls a backup's download: its name, or "Sauvegarde" when it has none. */
export const backupTransferName = (backup: Pick<Backup, 'name'>, t: Text = uiText): string =>
  (backup.name ?? '').trim() === '' ? t('Sauvegarde') : backup.name;
