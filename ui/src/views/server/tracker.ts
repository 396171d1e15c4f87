// The console tracker: who is on the server according to its console output (Minecraft Java,
// Minecraft Bedrock and Rust lines), and the merge of that list with a network player query.
//
// The server screen keeps one tracker for its whole life: it feeds every console output line to
// `feed` (in order), calls `flush` 1,500 ms after it asked the console for "status", `clear` when
// the server goes offline, and redraws whenever one of them answers true.

import type { PlayerQueryResult } from '../../bridge/types';

export type TrackedGame = 'minecraft' | 'rust';

export interface TrackedPlayer {
  name: string;
  /** Page time (ms) of the join, or null when only seen in a list. */
  joinedAt: number | null;
  /** Rust status rows only. */
  durationSecs?: number;
  pingMs?: number;
}

/** What the tab and the badge read of a tracker. */
export interface TrackerView {
  players: TrackedPlayer[];
  reportedOnline: number | null;
  reportedMax: number | null;
  game: TrackedGame | null;
}

const NAME = /^[A-Za-z0-9_ .-]{1,32}$/;
const ESCAPES = /\x1b\[[0-9;?]*[\x20-\x2f]*[\x40-\x7e]|\r/g;
const STATUS_HEADER = /^id\s+name\s+ping\s+connected(\s|$)/;
const STATUS_ROW = /^(\d{17})\s+(?:"([^"]*)"|(.+?))\s+(\d+)\s+(\d+)s\s+\S/;
const RUST_COUNT = /^players\s*:\s*(\d+)\s*\((\d+) max\)/;
const RUST_JOIN = /^\S+:\d+\/\d{17}\/(.+?) joined \[\w+\/\d+\]/;
const RUST_LEAVE = /^\S+:\d+\/\d{17}\/(.+?) disconnecting:/;
const PREFIXES = /^(?:\[[^\]]*\]\s*)+:?\s*/;
const MC_COUNT = /There are (\d+)(?: of a max of |\/)(\d+) players online:?\s*(.*)$/;
const MC_JOIN = /^(.+) joined the game$/;
const MC_LEAVE = /^(.+) left the game$/;
const BEDROCK_JOIN = /^Player connected: (.+?), xuid:/;
const BEDROCK_LEAVE = /^Player disconnected: (.+?), xuid:/;

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

/** The comma-separated names of a list line that look like player names. */
function listedNames(text: string): string[] {
  return text
    .split(',')
    .map((p) => p.trim())
    .filter((p) => NAME.test(p));
}

function sameSet(a: Iterable<string>, b: Iterable<string>): boolean {
  const x = [...a].sort();
  const y = [...b].sort();
  return x.length === y.length && x.every((v, i) => v === y[i]);
}

export class ConsoleTracker {
  private map = new Map<string, TrackedPlayer>();
  private table: TrackedPlayer[] | null = null;
  private awaitingNames = false;
  game: TrackedGame | null = null;
  reportedOnline: number | null = null;
  reportedMax: number | null = null;

  /** The players, sorted by name ignoring case and accents. */
  get players(): TrackedPlayer[] {
    return [...this.map.values()].sort((a, b) => collator.compare(a.name, b.name));
  }

  view(): TrackerView {
    return {
      players: this.players,
      reportedOnline: this.reportedOnline,
      reportedMax: this.reportedMax,
      game: this.game,
    };
  }

  /** Reads one console line; answers whether what the tracker shows changed. */
  feed(raw: string, now: number): boolean {
    const line = raw.replace(ESCAPES, '').trim();
    if (line === '') return false;

    if (STATUS_HEADER.test(line)) {
      this.game = 'rust';
      this.table = [];
      return false;
    }
    if (this.table) {
      const row = STATUS_ROW.exec(line);
      if (row) {
        const secs = Number(row[5]);
        this.table.push({
          name: row[2] ?? row[3],
          joinedAt: now - secs * 1000,
          durationSecs: secs,
          pingMs: Number(row[4]),
        });
        return false;
      }
      // The first line that is not a row ends the table and is not read further.
      return this.flush();
    }

    const count = RUST_COUNT.exec(line);
    if (count) {
      this.game = 'rust';
      return this.setCounts(Number(count[1]), Number(count[2]));
    }
    const rustJoin = RUST_JOIN.exec(line);
    if (rustJoin) {
      this.game = 'rust';
      return this.add({ name: rustJoin[1], joinedAt: now });
    }
    const rustLeave = RUST_LEAVE.exec(line);
    if (rustLeave) {
      this.game = 'rust';
      return this.remove(rustLeave[1]);
    }

    const text = line.replace(PREFIXES, '');
    if (this.awaitingNames) {
      this.awaitingNames = false;
      const names = listedNames(text);
      if (names.length > 0) return this.replace(names);
    }

    const mc = MC_COUNT.exec(text);
    if (mc) {
      this.game = 'minecraft';
      const n = Number(mc[1]);
      let changed = this.setCounts(n, Number(mc[2]));
      const names = listedNames(mc[3]);
      if (n === 0) changed = this.replace([]) || changed;
      else if (names.length > 0) changed = this.replace(names) || changed;
      else this.awaitingNames = true;
      return changed;
    }

    for (const [pattern, join] of [
      [MC_JOIN, true],
      [MC_LEAVE, false],
      [BEDROCK_JOIN, true],
      [BEDROCK_LEAVE, false],
    ] as const) {
      const m = pattern.exec(text);
      if (!m || !NAME.test(m[1])) continue;
      this.game = 'minecraft';
      return join ? this.add({ name: m[1], joinedAt: now }) : this.remove(m[1]);
    }
    return false;
  }

  /** Ends a pending status table: its names become the list, with their full rows. */
  flush(): boolean {
    const rows = this.table;
    this.table = null;
    if (!rows) return false;
    const changed = this.replace(rows.map((r) => r.name));
    for (const r of rows) this.map.set(r.name, { ...r });
    return changed || rows.length > 0;
  }

  /** The server went offline: nothing is known any more but the game. */
  clear(): void {
    this.map = new Map();
    this.table = null;
    this.awaitingNames = false;
    this.reportedOnline = null;
    this.reportedMax = null;
  }

  private setCounts(online: number, max: number): boolean {
    const changed = online !== this.reportedOnline || max !== this.reportedMax;
    this.reportedOnline = online;
    this.reportedMax = max;
    return changed;
  }

  private add(p: TrackedPlayer): boolean {
    const known = this.map.get(p.name);
    if (!known) {
      this.map.set(p.name, p);
      return true;
    }
    // A list line never erases a known join time; a join line sets it.
    if (p.joinedAt !== null) this.map.set(p.name, { ...known, ...p });
    return false;
  }

  private remove(name: string): boolean {
    return this.map.delete(name);
  }

  private replace(names: string[]): boolean {
    const before = [...this.map.keys()];
    const next = new Map<string, TrackedPlayer>();
    for (const name of names) next.set(name, this.map.get(name) ?? { name, joinedAt: null });
    this.map = next;
    return !sameSet(before, next.keys());
  }
}

// ---- the merge of the two sources

export type MergedSource = 'query' | 'sample' | 'console' | 'none';

export interface PlayerRow {
  name: string;
  score?: number;
  durationSecs?: number;
}

export interface MergedPlayers {
  source: MergedSource;
  online: number | null;
  max: number | null;
  serverName: string | null;
  rows: PlayerRow[];
  complete: boolean;
  approximate: boolean;
}

function consoleRows(tracker: TrackerView, now: number): PlayerRow[] {
  return tracker.players.map((p) => {
    const row: PlayerRow = { name: p.name };
    if (p.durationSecs !== undefined) row.durationSecs = p.durationSecs;
    else if (p.joinedAt !== null) row.durationSecs = Math.max(0, Math.floor((now - p.joinedAt) / 1000));
    return row;
  });
}

/** What the tab and its badge show: the query answer (while the server runs) and the console's list. */
export function mergePlayers(
  answer: PlayerQueryResult | null,
  running: boolean,
  tracker: TrackerView,
  now: number,
): MergedPlayers {
  const fromConsole = consoleRows(tracker, now);
  if (answer && running) {
    const fromQuery: PlayerRow[] = answer.players.map((p) => {
      const row: PlayerRow = { name: p.name };
      if (p.score !== null) row.score = p.score;
      if (p.durationSecs !== null) row.durationSecs = p.durationSecs;
      return row;
    });
    const base = { online: answer.online, max: answer.max, serverName: answer.serverName };
    if (answer.namesComplete) return { ...base, source: 'query', rows: fromQuery, complete: true, approximate: false };
    if (fromConsole.length > fromQuery.length)
      return {
        ...base,
        source: 'console',
        rows: fromConsole,
        complete: fromConsole.length >= answer.online,
        approximate: true,
      };
    return {
      ...base,
      source: fromQuery.length > 0 ? 'sample' : 'none',
      rows: fromQuery,
      complete: false,
      approximate: false,
    };
  }
  if (fromConsole.length > 0 || tracker.reportedOnline !== null) {
    const reported = tracker.reportedOnline;
    return {
      source: 'console',
      online: reported ?? fromConsole.length,
      max: tracker.reportedMax,
      serverName: null,
      rows: fromConsole,
      complete: reported !== null && fromConsole.length >= reported,
      approximate: true,
    };
  }
  return { source: 'none', online: null, max: null, serverName: null, rows: [], complete: false, approximate: false };
}
