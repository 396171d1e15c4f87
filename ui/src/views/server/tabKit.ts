// Helpers shared by the server tabs that show a list: a loader that holds one fetched thing per
// key, a runner that marks one item busy while its action runs, the copy mark, and the short
// date-time text of panel dates.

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
  /** the key of the action running, or null */
  busy: string | null;
  error: string | null;
  /** Runs the action under the key; answers whether it succeeded. */
  run: (key: string, action: () => Promise<unknown>) => Promise<boolean>;
  clearError: () => void;
}

export function useBusyRunner(): BusyRunner {
  const [busy, setBusy] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);
  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  const run = useCallback(async (key: string, action: () => Promise<unknown>) => {
    setBusy(key);
    setError(null);
    try {
      await action();
      return live.current;
    } catch (e) {
      if (live.current) setError(errorText(e));
      return false;
    } finally {
      if (live.current) setBusy((b) => (b === key ? null : b));
    }
  }, []);

  const clearError = useCallback(() => setError(null), []);
  return { busy, error, run, clearError };
}

export const COPY_MARK_MS = 1_500;

/** The key of the value copied last, for COPY_MARK_MS; a refused clipboard shows nothing. */
export function useCopyMark(): { copied: string | null; copy: (key: string, text: string) => Promise<void> } {
  const [copied, setCopied] = useState<string | null>(null);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);

  const copy = useCallback(async (key: string, text: string) => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    window.clearTimeout(timer.current);
    setCopied(key);
    timer.current = window.setTimeout(() => setCopied(null), COPY_MARK_MS);
  }, []);
  return { copied, copy };
}

const two = (n: number) => String(n).padStart(2, '0');

/** "dd/mm/yyyy hh:mm" in local time, or "—" when missing or unreadable. */
export function shortDateTime(text: string | null | undefined): string {
  if (typeof text !== 'string' || text === '') return '—';
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return '—';
  return `${two(d.getDate())}/${two(d.getMonth() + 1)}/${d.getFullYear()} ${two(d.getHours())}:${two(d.getMinutes())}`;
}
