import { describe, expect, it } from 'vitest';
import type { PlayerQueryResult } from '../src/bridge/types';
import { ConsoleTracker, mergePlayers, type TrackerView } from '../src/views/server/tracker';

const T0 = 1_700_000_000_000;

function fed(lines: string[], now = T0): ConsoleTracker {
  const t = new ConsoleTracker();
  for (const l of lines) t.feed(l, now);
  return t;
}
const names = (t: ConsoleTracker) => t.players.map((p) => p.name);

describe('console tracker: Minecraft', () => {
  it('reads a count line behind a time and level prefix', () => {
    const t = new ConsoleTracker();
    expect(
      t.feed('[12:00:01] [Server thread/INFO]: There are 2 of a max of 20 players online: Alex, steve_2', T0),
    ).toBe(true);
    expect(t.game).toBe('minecraft');
    expect([t.reportedOnline, t.reportedMax]).toEqual([2, 20]);
    expect(names(t)).toEqual(['Alex', 'steve_2']);
  });

  it('takes the names from the next line when the count line has none', () => {
    const t = fed(['[INFO] There are 3/10 players online:']);
    expect(names(t)).toEqual([]);
    expect(t.feed('[12:00:02 INFO]: Amy, Bob, not a name!, Cy', T0)).toBe(true);
    expect(names(t)).toEqual(['Amy', 'Bob', 'Cy']);
    // The wait is over after one line.
    expect(t.feed('Dan, Eve', T0)).toBe(false);
  });

  it('empties the list on a count of zero', () => {
    const t = fed(['There are 1 of a max of 5 players online: Amy', 'There are 0 of a max of 5 players online:']);
    expect(names(t)).toEqual([]);
    expect(t.reportedOnline).toBe(0);
  });

  it('follows joins and leaves, Java and Bedrock, through escape sequences', () => {
    const t = new ConsoleTracker();
    expect(t.feed('\x1b[33;1m[10:00:00 INFO]: Alex joined the game\x1b[0m\r', T0)).toBe(true);
    expect(t.feed('[INFO] Player connected: Bob Smith, xuid: 2535', T0)).toBe(true);
    expect(names(t)).toEqual(['Alex', 'Bob Smith']);
    expect(t.feed('[INFO] Alex left the game', T0)).toBe(true);
    expect(t.feed('[INFO] Player disconnected: Bob Smith, xuid: 2535', T0)).toBe(true);
    expect(names(t)).toEqual([]);
    expect(t.feed('[INFO] <Alex> I joined the game yesterday', T0)).toBe(false);
    expect(t.feed('   ', T0)).toBe(false);
  });

  it('keeps join times: a join sets one, a list never erases it', () => {
    const t = fed(['There are 1 of a max of 5 players online: Amy']);
    expect(t.players[0].joinedAt).toBeNull();
    expect(t.feed('Amy joined the game', T0 + 5000)).toBe(false);
    expect(t.players[0].joinedAt).toBe(T0 + 5000);
    t.feed('There are 1 of a max of 5 players online: Amy', T0 + 9000);
    expect(t.players[0].joinedAt).toBe(T0 + 5000);
  });

  it('sorts by name ignoring case and accents, and keeps the game when cleared', () => {
    const t = fed([
      'There are 3 of a max of 5 players online: zed, Bob, alex',
      '1.2.3.4:5/76561198000000001/Émile joined [windows/76561198000000001]',
      'Player connected: bob, xuid: 1',
    ]);
    expect(names(t)).toEqual(['alex', 'Bob', 'bob', 'Émile', 'zed']);
    t.clear();
    expect(t.view()).toEqual({ players: [], reportedOnline: null, reportedMax: null, game: 'minecraft' });
    t.feed('1.2.3.4:5/76561198000000001/x joined [windows/76561198000000001]', T0);
    t.clear();
    expect(t.game).toBe('rust');
  });
});

describe('console tracker: Rust', () => {
  const header = 'id                name    ping connected addr                 owner violation kicks';
  const row1 = '76561198000000001 "Big Bob" 45   125s      192.168.1.10:54321         0.0       0';
  const row2 = '76561198000000002 Amy 12 3600s 10.0.0.2:1111 0.0 0';

  it('collects a status table and ends it on the first other line, which is not read', () => {
    const t = new ConsoleTracker();
    expect(t.feed(header, T0)).toBe(false);
    expect(t.game).toBe('rust');
    t.feed(row1, T0);
    t.feed(row2, T0);
    expect(t.feed('players : 2 (50 max)', T0)).toBe(true);
    expect(t.reportedOnline).toBeNull();
    expect(t.players).toEqual([
      { name: 'Amy', joinedAt: T0 - 3_600_000, durationSecs: 3600, pingMs: 12 },
      { name: 'Big Bob', joinedAt: T0 - 125_000, durationSecs: 125, pingMs: 45 },
    ]);
    // Outside a table the count line is read.
    expect(t.feed('players : 2 (50 max)', T0)).toBe(true);
    expect([t.reportedOnline, t.reportedMax]).toEqual([2, 50]);
    expect(t.feed('players : 2 (50 max)', T0)).toBe(false);
  });

  it('flushes a pending table on request', () => {
    const t = fed([header, row2]);
    expect(t.flush()).toBe(true);
    expect(names(t)).toEqual(['Amy']);
    expect(t.flush()).toBe(false);
    // An empty table that changes nothing reports nothing.
    t.feed(header, T0);
    t.clear();
    expect(t.flush()).toBe(false);
  });

  it('follows joins and disconnections', () => {
    const t = new ConsoleTracker();
    expect(t.feed('192.168.1.10:54321/76561198000000001/Big Bob joined [windows/76561198000000001]', T0)).toBe(true);
    expect(t.players[0]).toEqual({ name: 'Big Bob', joinedAt: T0 });
    expect(t.feed('192.168.1.10:54321/76561198000000001/Big Bob disconnecting: closing', T0)).toBe(true);
    expect(names(t)).toEqual([]);
    expect(t.game).toBe('rust');
  });
});

describe('merge of the query and the console', () => {
  const answer = (over: Partial<PlayerQueryResult>): PlayerQueryResult => ({
    method: 'a2s',
    host: 'h',
    port: 1,
    players: [],
    online: 0,
    max: 10,
    namesComplete: false,
    serverName: 'Srv',
    ...over,
  });
  const tracker = (players: TrackerView['players'], reportedOnline: number | null = null): TrackerView => ({
    players,
    reportedOnline,
    reportedMax: reportedOnline === null ? null : 20,
    game: null,
  });
  const two = tracker([
    { name: 'a', joinedAt: T0 - 61_000 },
    { name: 'b', joinedAt: null, durationSecs: 5 },
  ]);
  const p = (name: string, score: number | null = null, durationSecs: number | null = null) => ({
    name,
    score,
    durationSecs,
  });

  it('covers each source', () => {
    const complete = mergePlayers(answer({ players: [p('x', 3, 9)], online: 1, namesComplete: true }), true, two, T0);
    expect(complete).toEqual({
      source: 'query',
      online: 1,
      max: 10,
      serverName: 'Srv',
      rows: [{ name: 'x', score: 3, durationSecs: 9 }],
      complete: true,
      approximate: false,
    });
    const console = mergePlayers(answer({ players: [p('x')], online: 3 }), true, two, T0);
    expect(console.source).toBe('console');
    expect(console.rows).toEqual([
      { name: 'a', durationSecs: 61 },
      { name: 'b', durationSecs: 5 },
    ]);
    expect([console.complete, console.approximate, console.online]).toEqual([false, true, 3]);
    expect(mergePlayers(answer({ players: [p('x')], online: 2 }), true, two, T0).complete).toBe(true);
    expect(mergePlayers(answer({ players: [p('x'), p('y')], online: 5 }), true, two, T0).source).toBe('sample');
    expect(mergePlayers(answer({ online: 5 }), true, tracker([]), T0).source).toBe('none');
    expect(mergePlayers(answer({ online: 5 }), true, tracker([]), T0).online).toBe(5);
  });

  it('uses the console alone without an answer or while the server is stopped', () => {
    const alone = mergePlayers(null, true, tracker([{ name: 'a', joinedAt: null }], 1), T0);
    expect(alone).toMatchObject({ source: 'console', online: 1, max: 20, complete: true, approximate: true });
    expect(alone.rows).toEqual([{ name: 'a' }]);
    expect(mergePlayers(null, true, tracker([], 3), T0)).toMatchObject({ online: 3, complete: false });
    expect(mergePlayers(answer({ online: 4 }), false, tracker([]), T0)).toEqual({
      source: 'none',
      online: null,
      max: null,
      serverName: null,
      rows: [],
      complete: false,
      approximate: false,
    });
    // A join time in the future counts as zero seconds.
    expect(mergePlayers(null, true, tracker([{ name: 'a', joinedAt: T0 + 5000 }]), T0).rows[0].durationSecs).toBe(0);
  });
});
