import { describe, expect, it } from 'vitest';
import type { PlayerQueryResult, PlayerSource, QueryMethod, QueryTarget } from '../src/bridge/types';
import { PlayerQuerier, type PlayerQueryDeps, type PlayerQueryState } from '../src/views/server/playerQuery';

const answer = (method: QueryMethod, host: string, port: number): PlayerQueryResult => ({
  method,
  host,
  port,
  players: [],
  online: 1,
  max: 5,
  namesComplete: false,
  serverName: null,
});

interface Call {
  targets: QueryTarget[];
  method: QueryMethod | null;
  resolve: (r: PlayerQueryResult) => void;
  reject: (e: unknown) => void;
}

function harness(source: PlayerSource, targets: QueryTarget[]) {
  const calls: Call[] = [];
  const states: PlayerQueryState[] = [];
  let clock = 0;
  let hidden = false;
  const deps: PlayerQueryDeps = {
    query: (t, m) => new Promise((resolve, reject) => calls.push({ targets: t, method: m, resolve, reject })),
    now: () => clock,
    hidden: () => hidden,
  };
  const q = new PlayerQuerier(targets, source, (s) => states.push(s), deps);
  return {
    q,
    calls,
    states,
    tick: (ms: number) => (clock += ms),
    hide: (h: boolean) => (hidden = h),
  };
}

const two = [
  { host: '10.0.0.5', port: 27015 },
  { host: '10.0.0.5', port: 27016 },
];
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('player query attempts', () => {
  it('reuses the answering method and address under automatic detection until it fails twice', async () => {
    const h = harness({ kind: 'auto', host: null, port: null }, two);
    let p = h.q.attempt();
    expect(h.states.at(-1)).toMatchObject({ status: 'loading', error: null });
    expect(h.calls[0]).toMatchObject({ targets: two, method: null });
    h.calls[0].resolve(answer('mcslp', '10.0.0.5', 27016));
    await p;
    expect(h.q.state).toMatchObject({ status: 'ok', at: 0 });

    for (let i = 1; i <= 2; i++) {
      p = h.q.attempt();
      expect(h.calls[i]).toMatchObject({ targets: [{ host: '10.0.0.5', port: 27016 }], method: 'mcslp' });
      h.calls[i].reject('Pas de réponse');
      await p;
    }
    // The older answer stays in view with the failure beside it.
    expect(h.q.state).toMatchObject({ status: 'error', error: 'Pas de réponse' });
    expect(h.q.state.data?.method).toBe('mcslp');
    p = h.q.attempt();
    expect(h.calls[3]).toMatchObject({ targets: two, method: null });
    h.calls[3].resolve(answer('a2s', '10.0.0.5', 27015));
    await p;
  });

  it('asks every address at once for a fixed method and keeps the first answer', async () => {
    const h = harness({ kind: 'a2s', host: null, port: null }, two);
    const p = h.q.attempt();
    expect(h.calls.map((c) => [c.targets, c.method])).toEqual([
      [[two[0]], 'a2s'],
      [[two[1]], 'a2s'],
    ]);
    h.calls[1].resolve(answer('a2s', '10.0.0.5', 27016));
    h.calls[0].resolve(answer('a2s', '10.0.0.5', 27015));
    await p;
    expect(h.q.state.data?.port).toBe(27016);

    const all = harness({ kind: 'bedrock', host: null, port: null }, two);
    const q = all.q.attempt();
    all.calls[1].reject('second');
    all.calls[0].reject('first');
    await q;
    expect(all.q.state.error).toBe('second');

    const none = harness({ kind: 'mcquery', host: null, port: null }, []);
    await none.q.attempt();
    expect(none.q.state.error).toBe('Aucune adresse à interroger');
  });

  it('backs off after three failures, except when asked by hand', async () => {
    const h = harness({ kind: 'bedrock', host: null, port: null }, [two[0]]);
    for (let i = 0; i < 3; i++) {
      const p = h.q.attempt();
      h.calls.at(-1)!.reject('Pas de réponse');
      await p;
      h.tick(15_000);
    }
    const before = h.calls.length;
    void h.q.attempt();
    expect(h.calls.length).toBe(before);
    h.tick(44_999);
    void h.q.attempt();
    expect(h.calls.length).toBe(before);
    h.tick(1); // 60 s after the last attempt
    void h.q.attempt();
    expect(h.calls.length).toBe(before + 1);
    void h.q.attempt(true);
    expect(h.calls.length).toBe(before + 2);
  });

  it('skips the console source and hidden pages, and drops stale answers', async () => {
    const c = harness({ kind: 'console', host: null, port: null }, two);
    await c.q.attempt(true);
    expect(c.calls).toHaveLength(0);

    const h = harness({ kind: 'auto', host: null, port: null }, two);
    h.hide(true);
    await h.q.attempt();
    expect(h.calls).toHaveLength(0);
    h.hide(false);
    const p = h.q.attempt();
    h.q.stale();
    h.calls[0].resolve(answer('a2s', 'x', 1));
    await p;
    await settle();
    expect(h.q.state.status).toBe('loading');
  });
});
