// The databases tab's rules that do not need the screen: the limit text, the name check of the
// create dialog and the connection address offered to copy.

import type { Database } from '../../bridge/types';
import { uiText } from '../../i18n';
import type { Text } from './cronText';

export const MAX_DATABASE_NAME = 48;

export function databaseLimitText(limit: number | null | undefined, count: number, t: Text = uiText): string | null {
  if (limit == null) return null;
  if (limit === 0) return t('Les bases de données sont désactivées pour ce serveur');
  if (count < limit) return null;
  return t('Limite de bases atteinte');
}

export const databaseNameValid = (name: string): boolean => /^[A-Za-z0-9_.-]{1,48}$/.test(name.trim());

/** The mysql:// address, or null when the password is not known. */
export function connectionUrl(db: Database): string | null {
  if (db.password === null) return null;
  const enc = encodeURIComponent;
  return `mysql://${enc(db.username)}:${enc(db.password)}@${db.host}:${db.port}/${enc(db.name)}`;
}

export type CopyItem = 'host' | 'user' | 'pw' | 'url';
export const copyKey = (id: string, item: CopyItem) => `${id}:${item}`;
