// The settings edits that the server screen asks of the frame, by server key.

import type { PlayerSource, Settings } from '../../bridge/types';

/** The list with the key removed, or appended at the end when it was not there. */
function toggled(list: readonly string[], key: string): string[] {
  return list.includes(key) ? list.filter((k) => k !== key) : [...list, key];
}

export const togglePinned = (s: Settings, key: string): Settings => ({ ...s, pinned: toggled(s.pinned ?? [], key) });

export const toggleMuted = (s: Settings, key: string): Settings => ({ ...s, muted: toggled(s.muted ?? [], key) });

export const AUTO_SOURCE: PlayerSource = { kind: 'auto' };

export function playerSourceOf(s: Settings, key: string): PlayerSource {
  return s.player_sources?.[key] ?? AUTO_SOURCE;
}

/** Stores the source under the key; "auto" with neither host nor port leaves the key out. */
export function withPlayerSource(s: Settings, key: string, source: PlayerSource): Settings {
  const sources = { ...(s.player_sources ?? {}) };
  delete sources[key];
  const bare = source.kind === 'auto' && (source.host ?? null) === null && (source.port ?? null) === null;
  if (!bare) sources[key] = source;
  return { ...s, player_sources: sources };
}
