// Helpers shared by the server tabs that show a list: the tab loader (one thing fetched for a
// key, newest answer only), the busy runner (one action per key, its failure as the tab's
// error) and the short date-time text of panel dates.

import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { errorText } from '../../bridge';

export interface TabLoader<T> {
  /** null until the first answer for the current key */
  data: T | null;
  error: string | null;
  loading: boolean;
  reload: () => void;
  /** replaces the held data in place, without fetching */
  replace: (change: (data: T) => T) => void;
}

export function useTabLoader<T>(fetch: () => Promise<T>, key: string): TabLoader<T> {
  const [data, setData] = useState<T | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  // the fetch function changes on every render; the key decides when to fetch
  const fetchRef = useRef(fetch);
  fetchRef.current = fetch;
  const latest = useRef(0);
  const live = useRef(true);

  const load = useCallback(() => {
    const mine = ++latest.current;
    setLoading(true);
    fetchRef.current().then(
      (answer) => {
        if (!live.current || mine !== latest.current) return;
        setData(answer);
        setError(null);
        setLoading(false);
      },
      (failure) => {
        if (!live.current || mine !== latest.current) return;
        // the previous data stays on screen
        setError(errorText(failure));
        setLoading(false);
      },
    );
  }, []);

  useEffect(() => {
    live.current = true;
    setData(null);
    setError(null);
    load();
    return () => {
      live.current = false;
      latest.current++;
    };
  }, [key, load]);

  const replace = useCallback((change: (d: T) => T) => setData((d) => (d === null ? d : change(d))), []);
  return { data, error, loading, reload: load, replace };
}

export interface BusyRunner {
  /** the key of the action started last, while it runs */
  busy: string | null;
  error: string | null;
  setError: (text: string | null) => void;
  isBusy: (key: string) => boolean;
  /** Runs the action unless one with the same key runs; answers whether it succeeded. */
  run: (key: string, action: () => Promise<unknown>) => Promise<boolean>;
}

export function useBusyRunner(): BusyRunner {
  const [running, setRunning] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const keys = useRef(new Set<string>());
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const run = useCallback(async (key: string, action: () => Promise<unknown>) => {
    if (keys.current.has(key)) return false;
    keys.current.add(key);
    setRunning([...keys.current]);
    setError(null);
    try {
      await action();
      return true;
    } catch (failure) {
      if (live.current) setError(errorText(failure));
      return false;
    } finally {
      keys.current.delete(key);
      if (live.current) setRunning([...keys.current]);
    }
  }, []);

  const isBusy = useCallback((key: string) => running.includes(key), [running]);
  return { busy: running.length ? running[running.length - 1] : null, error, setError, isBusy, run };
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** dd/mm/yyyy hh:mm in local time, or "—" when missing or unreadable. */
export function shortDateTime(text: string | null | undefined): string {
  if (!text) return '—';
  const d = new Date(text);
  if (Number.isNaN(d.getTime())) return '—';
  return `${pad2(d.getDate())}/${pad2(d.getMonth() + 1)}/${d.getFullYear()} ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

/** Runs `tick` every `periodMs` while `on`; stops when off or when the view goes. */
export function useRepeat(on: boolean, periodMs: number, tick: () => void): void {
  const tickRef = useRef(tick);
  tickRef.current = tick;
  useEffect(() => {
    if (!on) return;
    const t = setInterval(() => tickRef.current(), periodMs);
    return () => clearInterval(t);
  }, [on, periodMs]);
}
