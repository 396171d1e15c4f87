// Helpers shared by the server tabs that show a list: a loader that holds one fetched thing per
// key, a runner that marks items busy while their actions run, the copy mark, the short date-time
// text of panel dates, and the repeated reload while something runs on the panel.

import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../../bridge';

export interface TabLoader<T> {
  /** null until the first answer for the current key */
  data: T | null;
  error: string | null;
  loading: boolean;
  reload: () => Promise<void>;
  /** replaces the held data in place, without asking again */
  replace: (next: (data: T | null) => T | null) => void;
}

/** Fetches when built and whenever `key` changes (emptying the data first); only the newest answer counts. */
export function useTabLoader<T>(fetch: () => Promise<T>, key: string): TabLoader<T> {
  const [data, setData] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const request = useRef(0);
  const live = useRef(true);
  const fetcher = useRef(fetch);
  fetcher.current = fetch;

  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  const reload = useCallback(async () => {
    const n = ++request.current;
    setLoading(true);
    try {
      const answer = await fetcher.current();
      if (!live.current || n !== request.current) return;
      setData(answer);
      setError(null);
    } catch (e) {
      if (live.current && n === request.current) setError(errorText(e));
    } finally {
      if (live.current && n === request.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    setData(null);
    setError(null);
    void reload();
  }, [key, reload]);

  const replace = useCallback((next: (d: T | null) => T | null) => setData(next), []);
  return { data, error, loading, reload, replace };
}

export interface BusyRunner {
  /** the key of the action started last, while it runs, or null */
  busy: string | null;
  isBusy: (key: string) => boolean;
  error: string | null;
  setError: (text: string | null) => void;
  /** Runs the action unless one under the same key still runs; answers whether it succeeded. */
  run: (key: string, action: () => Promise<unknown>) => Promise<boolean>;
  clearError: () => void;
}

export function useBusyRunner(): BusyRunner {
  const [running, setRunning] = useState<readonly string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const keys = useRef(new Set<string>());
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  const run = useCallback(async (key: string, action: () => Promise<unknown>) => {
    if (keys.current.has(key)) return false;
    keys.current.add(key);
    setRunning([...keys.current]);
    setError(null);
    try {
      await action();
      return live.current;
    } catch (e) {
      if (live.current) setError(errorText(e));
      return false;
    } finally {
      keys.current.delete(key);
      if (live.current) setRunning([...keys.current]);
    }
  }, []);

  const isBusy = useCallback((key: string) => running.includes(key), [running]);
  const clearError = useCallback(() => setError(null), []);
  const busy = running.length ? running[running.length - 1] : null;
  return { busy, isBusy, error, setError, run, clearError };
}

export const COPY_MARK_MS = 1_500;

/** The key of the value copied last, for COPY_MARK_MS; a refused clipboard marks nothing and answers false. */
export function useCopyMark(): { copied: string | null; copy: (key: string, text: string) => Promise<boolean> } {
  const [copied, setCopied] = useState<string | null>(null);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);

  const copy = useCallback(async (key: string, text: string) => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return false;
    }
    window.clearTimeout(timer.current);
    setCopied(key);
    timer.current = window.setTimeout(() => setCopied(null), COPY_MARK_MS);
    return true;
  }, []);
  return { copied, copy };
}

/** A list's count, followed by " / " and the limit when the panel gives one. */
export const countText = (count: number, limit: number | null | undefined): string =>
  limit == null ? String(count) : `${count} / ${limit}`;

const two = (n: number) => String(n).padStart(2, '0');

/** "dd/mm/yyyy hh:mm" in local time, or "—" when missing or unreadable. */
export function shortDateTime(text: string | null | undefined): string {
  if (typeof text !== 'string' || text === '') return '—';
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return '—';
  return `${two(d.getDate())}/${two(d.getMonth() + 1)}/${d.getFullYear()} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

/** Runs `tick` every `periodMs` while `on`; stops when off or when the view goes. */
export function useRepeat(on: boolean, periodMs: number, tick: () => unknown): void {
  const tickRef = useRef(tick);
  tickRef.current = tick;
  useEffect(() => {
    if (!on) return;
    const t = setInterval(() => void tickRef.current(), periodMs);
    return () => clearInterval(t);
  }, [on, periodMs]);
}
