// The network player query of the server screen: one attempt at once and one every 15 s while
// the players tab is shown and the server runs, a back-off after three failures in a row, and for
// automatic detection the method and address that answered last, kept until they fail twice.
//
// The screen calls `usePlayerQuery` (the players tab's badge needs the answer too) with `active`
// true while the players tab is selected, and hands the result to the tab.

import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { failureText, queryPlayers } from '../../bridge';
import type { PlayerQueryResult, PlayerSource, QueryMethod, QueryTarget, ServerAllocation } from '../../bridge/types';
import { queryTargets } from './playersData';

export const QUERY_PERIOD_MS = 15_000;
export const QUERY_BACKOFF_MS = 60_000;

export type QueryStatus = 'idle' | 'loading' | 'ok' | 'error';

export interface PlayerQueryState {
  status: QueryStatus;
  data: PlayerQueryResult | null;
  error: string | null;
  /** Page time (ms) of the last success. */
  at: number | null;
}

export const IDLE_QUERY: PlayerQueryState = { status: 'idle', data: null, error: null, at: null };

export interface PlayerQueryDeps {
  query: (targets: QueryTarget[], method: QueryMethod | null) => Promise<PlayerQueryResult>;
  now: () => number;
  hidden: () => boolean;
}

const defaultDeps: PlayerQueryDeps = {
  query: queryPlayers,
  now: () => Date.now(),
  hidden: () => typeof document !== 'undefined' && document.hidden,
};

/** The first success of several queries, or the first failure to arrive when all fail. */
function firstSuccess<T>(attempts: Promise<T>[]): Promise<T> {
  return new Promise((resolve, reject) => {
    let failed = 0;
    let firstFailure: unknown;
    for (const a of attempts)
      a.then(resolve, (e) => {
        if (failed === 0) firstFailure = e;
        if (++failed === attempts.length) reject(firstFailure);
      });
  });
}

/**
 * The query's bookkeeping, apart from any view: `attempt` runs one attempt and reports the new
 * state through `onState`; `stale` drops the answers still on their way.
 */
export class PlayerQuerier {
  state: PlayerQueryState = IDLE_QUERY;
  private failures = 0;
  private lastAttempt: number | null = null;
  private request = 0;
  private cached: { method: QueryMethod; target: QueryTarget } | null = null;

  constructor(
    private targets: QueryTarget[],
    private source: PlayerSource,
    private onState: (s: PlayerQueryState) => void,
    private deps: PlayerQueryDeps = defaultDeps,
  ) {}

  stale(): void {
    this.request++;
  }

  async attempt(force = false): Promise<void> {
    if (this.source.kind === 'console' || this.deps.hidden()) return;
    const now = this.deps.now();
    if (!force && this.failures >= 3 && this.lastAttempt !== null && now - this.lastAttempt < QUERY_BACKOFF_MS) return;
    this.lastAttempt = now;
    const mine = ++this.request;
    if (!this.state.data) this.set({ ...this.state, status: 'loading', error: null });

    let answer: PlayerQueryResult;
    try {
      answer = await this.ask();
    } catch (e) {
      if (mine !== this.request) return;
      if (++this.failures >= 2) this.cached = null;
      this.set({ ...this.state, status: 'error', error: failureText(e) });
      return;
    }
    if (mine !== this.request) return;
    this.failures = 0;
    if (this.source.kind === 'auto')
      this.cached = { method: answer.method, target: { host: answer.host, port: answer.port } };
    this.set({ status: 'ok', data: answer, error: null, at: this.deps.now() });
  }

  private ask(): Promise<PlayerQueryResult> {
    const kind = this.source.kind;
    if (kind === 'auto') {
      if (this.cached) return this.deps.query([this.cached.target], this.cached.method);
      return this.deps.query(this.targets, null);
    }
    const method = kind as QueryMethod;
    if (this.targets.length === 0) return Promise.reject('Aucune adresse à interroger');
    return firstSuccess(this.targets.map((t) => this.deps.query([t], method)));
  }

  private set(s: PlayerQueryState) {
    this.state = s;
    this.onState(s);
  }
}

export interface PlayerQuery {
  state: PlayerQueryState;
  /** An attempt now, through the back-off ("↻"). */
  refresh(): void;
}

/** The screen's player query; `active` while the players tab is selected. */
export function usePlayerQuery(
  allocations: ServerAllocation[],
  source: PlayerSource,
  running: boolean,
  active: boolean,
  deps: PlayerQueryDeps = defaultDeps,
): PlayerQuery {
  const key = JSON.stringify([
    allocations.map((a) => [a.host, a.port]),
    source.kind,
    source.host ?? null,
    source.port ?? null,
  ]);
  const [stored, setStored] = useState<{ key: string; state: PlayerQueryState }>({ key, state: IDLE_QUERY });
  // A change of the addresses or of the source starts everything again.
  const querier = useMemo(
    () => new PlayerQuerier(queryTargets(allocations, source), source, (state) => setStored({ key, state }), deps),
    [key],
  );
  const current = useRef(querier);
  current.current = querier;

  useEffect(() => {
    if (!active || !running || source.kind === 'console') return;
    void querier.attempt();
    const timer = setInterval(() => void querier.attempt(), QUERY_PERIOD_MS);
    return () => {
      clearInterval(timer);
      querier.stale();
    };
  }, [querier, active, running, source.kind]);

  return {
    state: stored.key === key ? stored.state : IDLE_QUERY,
    refresh: () => void current.current.attempt(true),
  };
}
