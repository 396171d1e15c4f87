import { describe, expect, it } from 'vitest';
import type { MonitorViews, PanelView, ServerView } from '../src/bridge/types';
import { createTranslator } from '../src/i18n/translate';
import { createFormats } from '../src/frame/format';
import { serverView } from './fixtures';
import {
  allTotals,
  flaggedCount,
  greeting,
  overallStatus,
  panelTotals,
  pinnedServers,
  playersPeak,
  watchList,
} from '../src/views/homeData';

const MIB = 1024 * 1024;
const f = createFormats(createTranslator({}, 'fr'));

const srv = serverView;

function panel(panelId: string, servers: ServerView[], over: Partial<PanelView> = {}): PanelView {
  return {
    panelId,
    name: panelId.toUpperCase(),
    baseUrl: 'https://x',
    hasAdmin: false,
    servers,
    players: {},
    error: null,
    ageSecs: 1,
    stops7d: 0,
    ...over,
  };
}

const views = (panels: PanelView[], alerts: string[] = []): MonitorViews => ({
  panels,
  alerts,
  history: [],
  stops24h: 0,
});

describe('totals', () => {
  it('counts states, sums running figures and players of any state', () => {
    const t = panelTotals(
      [
        srv('a', 'running', { cpuAbsolute: 50, memoryBytes: 100, memoryLimitMb: 1 }),
        srv('b', 'running', { cpuAbsolute: null, memoryBytes: 50, memoryLimitMb: 2 }),
        srv('c', 'starting', { cpuAbsolute: 80, memoryBytes: 999 }),
        srv('d', 'installing'),
        srv('e', 'suspended'),
        srv('f', 'unknown'),
      ],
      { a: { online: 3, max: 10 }, e: { online: 1, max: 5 } },
    );
    expect(t).toEqual({
      total: 6,
      online: 2,
      starting: 2,
      offline: 2,
      cpu: 50,
      memoryBytes: 150,
      memoryLimitBytes: 3 * MIB,
      players: 4,
      gameServers: 2,
    });
  });

  it.each([
    ['one running server without a limit', [srv('a', 'running', { memoryLimitMb: 4 }), srv('b', 'running')]],
    ['no running server', [srv('a', 'offline', { memoryLimitMb: 4 })]],
  ])('has no memory limit with %s', (_l, servers) => {
    expect(panelTotals(servers, {}).memoryLimitBytes).toBeNull();
  });

  it('sums panels, leaving out the limit of panels with nothing running and players of panels without any', () => {
    const a = panelTotals([srv('a', 'running', { memoryLimitMb: 1 })], { a: { online: 2, max: 4 } });
    const idle = panelTotals([srv('b', 'offline')], {});
    const all = allTotals([a, idle]);
    expect(all.memoryLimitBytes).toBe(MIB);
    expect(all.players).toBe(2);
    expect(all.total).toBe(2);
    const unlimited = panelTotals([srv('c', 'running')], {});
    expect(allTotals([a, unlimited]).memoryLimitBytes).toBeNull();
    expect(allTotals([idle]).players).toBeNull();
    expect(allTotals([idle]).memoryLimitBytes).toBeNull();
  });

  it('counts the flagged keys of one panel by its id and a slash', () => {
    expect(flaggedCount(['p1/a', 'p1/b', 'p10/c'], 'p1')).toBe(2);
    expect(flaggedCount(undefined, 'p1')).toBe(0);
  });
});

describe('overall status', () => {
  it('puts flagged stops first, then unreachable panels, else all is well', () => {
    expect(overallStatus(views([panel('p', [], { error: 'x' })], ['p/a']))).toEqual({
      tone: 'bad',
      kind: 'flagged',
      count: 1,
    });
    expect(overallStatus(views([panel('p', [], { error: 'x' }), panel('q', [], { error: 'y' })]))).toEqual({
      tone: 'bad',
      kind: 'unreachable',
      names: ['P', 'Q'],
    });
    expect(overallStatus(views([panel('p', [])]))).toEqual({ tone: 'on', kind: 'ok' });
  });
});

describe('watch list', () => {
  it('gives cpu before memory, disk on its own key, and skips servers without limits', () => {
    const hot = srv('hot', 'running', {
      cpuAbsolute: 95,
      cpuLimit: 100,
      memoryBytes: 0.95 * 1024 * MIB,
      memoryLimitMb: 1024,
      diskBytes: 0.95 * 100 * MIB,
      diskLimitMb: 100,
    });
    const mem = srv('mem', 'running', { memoryBytes: 0.9 * 10 * MIB, memoryLimitMb: 10 });
    const free = srv('free', 'running', { cpuAbsolute: 400, memoryBytes: 1e12, diskBytes: 1e12 });
    const items = watchList(views([panel('p', [hot, mem, free])]), f, (s) => s);
    expect(items.map((i) => [i.key, i.reason, i.severity])).toEqual([
      ['p/hot', 'cpu', 'warn'],
      ['p/hot#disk', 'disk', 'warn'],
      ['p/mem', 'memory', 'warn'],
    ]);
    expect(items[0].detail).toEqual({ text: '{0} · CPU à {1} (limite {2})', args: ['P', '95 %', '100 %'] });
    expect(items[1].detail.args).toEqual(['P', '95 %', '95 Mo']);
    expect(items[2].detail.args).toEqual(['P', '90 %']);
  });

  it('flags a stopped server only while it is not running, and an unreachable panel', () => {
    const items = watchList(
      views([panel('p', [srv('a', 'offline'), srv('b', 'running')], { error: 'boom' })], ['p/a', 'p/b']),
      f,
      (s) => `[${s}]`,
    );
    expect(items.map((i) => [i.key, i.reason])).toEqual([
      ['p/!', 'unreachable'],
      ['p/a', 'stopped'],
    ]);
    // the panel's failure is a native text: translated by the caller's rule
    expect(items[0].detail).toEqual({ text: 'Panel injoignable · {0}', args: ['[boom]'] });
  });

  it('keeps 8 items, every bad one before any warn one', () => {
    const warn = Array.from({ length: 5 }, (_, i) => srv('w' + i, 'running', { cpuAbsolute: 100, cpuLimit: 100 }));
    const bad = Array.from({ length: 5 }, (_, i) => srv('b' + i, 'offline'));
    const items = watchList(
      views(
        [panel('p', [...warn, ...bad])],
        bad.map((s) => 'p/' + s.identifier),
      ),
      f,
      (s) => s,
    );
    expect(items.map((i) => i.key)).toEqual(['p/b0', 'p/b1', 'p/b2', 'p/b3', 'p/b4', 'p/w0', 'p/w1', 'p/w2']);
  });
});

describe('pinned servers, peak and greeting', () => {
  it('leaves out pinned keys whose panel or server is gone', () => {
    const ov = views([panel('p', [srv('a', 'running'), srv('b', 'offline')])]);
    const got = pinnedServers(ov, ['p/b', 'gone/a', 'p/zz', 'nokey', 'p/a']);
    expect(got.map((g) => g.key)).toEqual(['p/b', 'p/a']);
  });

  it('takes the earliest sample with the most players', () => {
    const s = (at: number, players: number) => ({ at, players, online: 0, total: 0, cpu: 0, memoryBytes: 0 });
    expect(playersPeak([s(1, 2), s(2, 5), s(3, 5)])?.at).toBe(2);
    expect(playersPeak([])).toBeNull();
  });

  it.each([
    [5, 'Bonne nuit'],
    [6, 'Bonjour'],
    [17, 'Bonjour'],
    [18, 'Bonsoir'],
  ])('greets at %i h with %s', (h, want) => {
    expect(greeting(h)).toBe(want);
  });
});
