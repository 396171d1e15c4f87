// The network and settings tabs' rules: an allocation's address, the allocation limit, the
// SFTP connection values and when a rename can be saved.

import type { NetworkAllocation, ServerDetails } from '../../bridge/types';

export const DEFAULT_SFTP_PORT = 2022;

export const addressText = (a: NetworkAllocation): string => `${a.ipAlias || a.ip}:${a.port}`;

/** The allocation limit, or null when the panel gives none. */
export function allocationLimit(details: ServerDetails | null): number | null {
  return details?.featureLimits?.allocations ?? null;
}

export const limitReached = (count: number, limit: number | null): boolean => limit !== null && count >= limit;

export interface SftpValues {
  server: string | null;
  user: string | null;
  full: string | null;
}

export function sftpValues(details: ServerDetails | null, username: string | null, identifier: string): SftpValues {
  const host = details?.sftpHost || null;
  const port = typeof details?.sftpPort === 'number' ? details.sftpPort : DEFAULT_SFTP_PORT;
  const user = username ? `${username}.${identifier}` : null;
  return {
    server: host === null ? null : `${host}:${port}`,
    user,
    full: host === null || user === null ? null : `sftp://${user}@${host}:${port}`,
  };
}

export interface RenameForm {
  name: string;
  description: string;
}

/** Changed when the trimmed name or description differs from the server's. */
export function renameChanged(form: RenameForm, server: { name: string; description: string | null }): boolean {
  return form.name.trim() !== server.name || form.description.trim() !== (server.description ?? '');
}

export const canRename = (
  form: RenameForm,
  server: { name: string; description: string | null },
  running: boolean,
): boolean => renameChanged(form, server) && form.name.trim() !== '' && !running;
