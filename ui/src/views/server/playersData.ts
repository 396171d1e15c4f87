// The players tab's rules that need no view: query targets, moderation commands and their
// checks, the guessed game, the attendance figures and the source dialog's checks.

import type {
  Bucket,
  PlayerSource,
  PlayerSourceKind,
  QueryMethod,
  QueryTarget,
  ServerAllocation,
} from '../../bridge/types';
import type { TrackedGame } from './tracker';

// ---- query targets

/** The addresses to ask, from the allocations (default first) and the player source. */
export function queryTargets(allocations: ServerAllocation[], source: PlayerSource): QueryTarget[] {
  const host = source.host?.trim() || null;
  if (source.port !== null && source.port !== undefined) {
    const h = host ?? allocations[0]?.host ?? null;
    return h === null ? [] : [{ host: h, port: source.port }];
  }
  return allocations.map((a) => ({ host: host ?? a.host, port: a.port }));
}

export const METHOD_LABELS: Record<QueryMethod, string> = {
  a2s: 'Valve A2S',
  mcquery: 'Minecraft Query',
  mcslp: 'Minecraft Ping',
  bedrock: 'Bedrock',
};

export const SOURCE_KINDS: { id: PlayerSourceKind; label: string }[] = [
  { id: 'auto', label: 'Détection automatique' },
  { id: 'a2s', label: "Valve A2S (Rust, CS2, Garry's Mod, ARK, Valheim…)" },
  { id: 'mcquery', label: 'Minecraft Java — Query (liste complète)' },
  { id: 'mcslp', label: 'Minecraft Java — Ping (comptage + échantillon)' },
  { id: 'bedrock', label: 'Minecraft Bedrock (comptage seul)' },
  { id: 'console', label: 'Console uniquement (aucune requête réseau)' },
];

// ---- moderation

export type ModGame = 'minecraft' | 'bedrock' | 'rust' | 'source';
export type ModAction = 'kick' | 'ban' | 'unban' | 'whitelistAdd' | 'whitelistRemove';

export const MOD_GAMES: { id: ModGame; label: string }[] = [
  { id: 'minecraft', label: 'Minecraft Java' },
  { id: 'bedrock', label: 'Minecraft Bedrock' },
  { id: 'rust', label: 'Rust' },
  { id: 'source', label: "Source (CS2, Garry's Mod, TF2…)" },
];

export const ACTION_LABELS: Record<ModAction, string> = {
  kick: 'Expulser',
  ban: 'Bannir',
  unban: 'Débannir',
  whitelistAdd: 'Ajouter à la liste blanche',
  whitelistRemove: 'Retirer de la liste blanche',
};

export const DANGEROUS: ReadonlySet<ModAction> = new Set(['kick', 'ban']);

/** The actions of each game, in the order of their buttons. */
export const GAME_ACTIONS: Record<ModGame, ModAction[]> = {
  minecraft: ['kick', 'ban', 'unban', 'whitelistAdd', 'whitelistRemove'],
  bedrock: ['kick', 'whitelistAdd', 'whitelistRemove'],
  rust: ['kick', 'ban', 'unban'],
  source: ['kick'],
};

// Characters that could end or change a console command.
const UNSENDABLE = /[\u0000-\u001f\u007f-\u009f"';\\`]/;
const UNSENDABLE_ALL = /[\u0000-\u001f\u007f-\u009f"';\\`]/g;
const MINECRAFT_NAME = /^[A-Za-z0-9_.]{1,32}$/;

/** The check message of a name, or null when it can be sent. */
export function checkModName(game: ModGame, raw: string): string | null {
  const name = raw.trim();
  if (name === '') return 'Indique un pseudo';
  if ([...name].length > 64) return 'Pseudo trop long';
  if (UNSENDABLE.test(name)) return "Ce pseudo contient des caractères qu'on ne peut pas envoyer à la console";
  if (game === 'minecraft' && !MINECRAFT_NAME.test(name))
    return 'Pseudo Minecraft invalide (lettres, chiffres, _ et . seulement)';
  return null;
}

/** The reason as it may go to the console: unsendable characters blanked, spaces folded, 120 at most. */
export function cleanReason(raw: string): string {
  const folded = raw.replace(UNSENDABLE_ALL, ' ').replace(/\s+/g, ' ').trim();
  return [...folded].slice(0, 120).join('');
}

const quoted = (s: string) => `"${s}"`;

/** The console command of an action, its failure text, or null when the game has no such action. */
export function moderationCommand(
  game: ModGame,
  action: ModAction,
  rawName: string,
  rawReason: string,
): { command: string } | { error: string } {
  const problem = checkModName(game, rawName);
  if (problem) return { error: problem };
  const name = rawName.trim();
  const reason = cleanReason(rawReason);
  const withReason = (cmd: string, wrap = false) => (reason ? `${cmd} ${wrap ? quoted(reason) : reason}` : cmd);
  const spaced = name.includes(' ') ? quoted(name) : name;
  const table: Record<ModGame, Partial<Record<ModAction, () => string>>> = {
    minecraft: {
      kick: () => withReason(`kick ${name}`),
      ban: () => withReason(`ban ${name}`),
      unban: () => `pardon ${name}`,
      whitelistAdd: () => `whitelist add ${name}`,
      whitelistRemove: () => `whitelist remove ${name}`,
    },
    bedrock: {
      kick: () => withReason(`kick ${spaced}`),
      whitelistAdd: () => `allowlist add ${spaced}`,
      whitelistRemove: () => `allowlist remove ${spaced}`,
    },
    rust: {
      kick: () => withReason(`kick ${quoted(name)}`, true),
      ban: () => withReason(`ban ${quoted(name)}`, true),
      unban: () => `unban ${quoted(name)}`,
    },
    source: { kick: () => `kick ${quoted(name)}` },
  };
  const build = table[game][action];
  return build ? { command: build() } : { error: 'Action impossible' };
}

/** The game chosen for moderation when none is stored. */
export function guessGame(trackerGame: TrackedGame | null, method: QueryMethod | null): ModGame | null {
  if (trackerGame) return trackerGame;
  if (method === 'mcquery' || method === 'mcslp') return 'minecraft';
  if (method === 'bedrock') return 'bedrock';
  return null;
}

export function isModGame(v: string | null): v is ModGame {
  return v === 'minecraft' || v === 'bedrock' || v === 'rust' || v === 'source';
}

// ---- attendance

export interface Bar {
  /** Unix seconds of the hour or local day. */
  at: number;
  value: number | null;
}

export interface Attendance {
  day: Bar[];
  week: Bar[];
  peak24: { value: number; hour: number } | null;
  peak7: { value: number; hour: number } | null;
  average7: number | null;
  /** Local hour of the day (0-23). */
  busiestHour: number | null;
}

const HOUR = 3600;
const DAY = 86400;

/** The figures of the attendance block; `offset` is the local offset from UTC in seconds, east positive. */
export function attendance(buckets: Bucket[], now: number, offset: number): Attendance {
  const hourStart = now - (now % HOUR);
  const byHour = new Map<number, Bucket>();
  for (const b of buckets) byHour.set(b.hour, b);

  const day: Bar[] = [];
  for (let i = 23; i >= 0; i--) {
    const at = hourStart - i * HOUR;
    day.push({ at, value: byHour.get(at)?.peak ?? null });
  }

  const dayStart = now - ((((now + offset) % DAY) + DAY) % DAY);
  const week: Bar[] = [];
  for (let i = 6; i >= 0; i--) {
    const from = dayStart - i * DAY;
    let value: number | null = null;
    for (const b of buckets)
      if (b.hour >= from && b.hour < from + DAY) value = value === null ? b.peak : Math.max(value, b.peak);
    week.push({ at: from, value });
  }

  const peakSince = (hours: number) => {
    let best: { value: number; hour: number } | null = null;
    for (const b of buckets)
      if (b.hour > hourStart - hours * HOUR && (!best || b.peak > best.value)) best = { value: b.peak, hour: b.hour };
    return best;
  };

  let sum = 0;
  let samples = 0;
  for (const b of buckets)
    if (b.hour > hourStart - 168 * HOUR) {
      sum += b.sum;
      samples += b.samples;
    }

  const means: number[][] = Array.from({ length: 24 }, () => []);
  for (const b of buckets) {
    if (b.samples === 0) continue;
    const local = (((Math.floor((b.hour + offset) / HOUR) % 24) + 24) % 24) as number;
    means[local].push(b.sum / b.samples);
  }
  let busiestHour: number | null = null;
  let busiest = 0;
  means.forEach((list, hour) => {
    if (list.length === 0) return;
    const mean = list.reduce((a, b) => a + b, 0) / list.length;
    if (mean > busiest) {
      busiest = mean;
      busiestHour = hour;
    }
  });

  return {
    day,
    week,
    peak24: peakSince(24),
    peak7: peakSince(168),
    average7: samples > 0 ? sum / samples : null,
    busiestHour,
  };
}

// ---- the source dialog

/** The source to store, or the message that keeps the dialog open. */
export function checkSourceForm(
  kind: PlayerSourceKind,
  hostText: string,
  portText: string,
): { source: PlayerSource } | { error: string } {
  const portTrim = portText.trim();
  let port: number | null = null;
  if (portTrim !== '') {
    if (!/^\d+$/.test(portTrim) || Number(portTrim) < 1 || Number(portTrim) > 65535)
      return { error: 'Port invalide (1 à 65535)' };
    port = Number(portTrim);
  }
  const host = hostText.trim();
  if (host !== '' && !/^[A-Za-z0-9._:-]+$/.test(host))
    return { error: 'Hôte invalide : un nom de domaine ou une adresse IP' };
  return { source: { kind, host: host === '' ? null : host, port } };
}
