// The page's one list of uploads and downloads, whatever view started them. Entries are added
// and finished by the views; the native side's "vorn://transfer" events move their progress.
// A folder upload is one entry but many native transfers: each file runs under a child id whose
// progress counts from the bytes sent before it.

import { useEffect, useState } from 'preact/hooks';
import { filesCancel as bridgeCancel, listen as bridgeListen } from '../bridge';
import type { TransferProgress } from '../bridge/types';

export type TransferKind = 'download' | 'upload';
export type TransferStatus = 'running' | 'done' | 'cancelled' | 'error';

export interface Transfer {
  id: string;
  kind: TransferKind;
  name: string;
  where: string;
  done: number;
  total: number | null;
  status: TransferStatus;
  startedAt: number;
  endedAt?: number;
  error?: string;
}

/** The text with which the native side ends a cancelled transfer. */
export const CANCEL_TEXT = 'Transfert annulé';
export const DONE_REMOVE_MS = 8_000;
export const CANCELLED_REMOVE_MS = 2_500;
export const TRANSFER_EVENT = 'vorn://transfer';

export interface TransferDeps {
  listen(event: string, handler: (payload: TransferProgress) => void): () => void;
  cancel(transferId: string): Promise<boolean>;
  now(): number;
  uuid(): string;
  later(fn: () => void, ms: number): void;
}

export interface TransferList {
  list(): readonly Transfer[];
  subscribe(fn: () => void): () => void;
  add(kind: TransferKind, name: string, where: string, total: number | null): string;
  finish(id: string, failure?: unknown): void;
  remove(id: string): void;
  child(parentId: string, offset: number): string;
  removeChild(id: string): void;
  isCancelled(id: string): boolean;
  cancel(id: string): Promise<boolean>;
}

function failureString(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

export function createTransferList(deps: TransferDeps): TransferList {
  let items: readonly Transfer[] = [];
  const subscribers = new Set<() => void>();
  const children = new Map<string, { parent: string; offset: number }>();
  const cancelled = new Set<string>();
  let listening = false;

  const tell = () => {
    for (const fn of [...subscribers]) fn();
  };
  const update = (id: string, change: (t: Transfer) => Transfer) => {
    let changed = false;
    items = items.map((t) => {
      if (t.id !== id) return t;
      changed = true;
      return change(t);
    });
    if (changed) tell();
  };

  function progress(p: TransferProgress): void {
    if (!p || typeof p.id !== 'string' || typeof p.done !== 'number') return;
    const link = children.get(p.id);
    const id = link ? link.parent : p.id;
    const entry = items.find((t) => t.id === id);
    if (!entry || entry.status !== 'running') return;
    if (link) update(id, (t) => ({ ...t, done: link.offset + p.done }));
    else update(id, (t) => ({ ...t, done: p.done, total: typeof p.total === 'number' ? p.total : t.total }));
  }

  function ensureListening(): void {
    if (listening) return;
    try {
      deps.listen(TRANSFER_EVENT, progress);
      listening = true;
    } catch {
      // tried again at the next add
    }
  }

  const remove = (id: string) => {
    const before = items.length;
    items = items.filter((t) => t.id !== id);
    if (items.length !== before) tell();
  };

  return {
    list: () => items,
    subscribe(fn) {
      subscribers.add(fn);
      return () => subscribers.delete(fn);
    },
    add(kind, name, where, total) {
      ensureListening();
      const id = deps.uuid();
      items = [{ id, kind, name, where, done: 0, total, status: 'running', startedAt: deps.now() }, ...items];
      tell();
      return id;
    },
    finish(id, failure) {
      const text = failure === undefined || failure === null ? null : failureString(failure);
      const status: TransferStatus = text === null ? 'done' : text === CANCEL_TEXT ? 'cancelled' : 'error';
      const entry = items.find((t) => t.id === id);
      if (!entry || entry.status !== 'running') return;
      update(id, (t) => ({
        ...t,
        status,
        endedAt: deps.now(),
        done: status === 'done' && t.total !== null ? t.total : t.done || 0,
        ...(status === 'error' ? { error: text ?? '' } : {}),
      }));
      if (status === 'done') deps.later(() => remove(id), DONE_REMOVE_MS);
      else if (status === 'cancelled') deps.later(() => remove(id), CANCELLED_REMOVE_MS);
    },
    remove,
    child(parentId, offset) {
      const id = deps.uuid();
      children.set(id, { parent: parentId, offset });
      return id;
    },
    removeChild(id) {
      children.delete(id);
    },
    isCancelled: (id) => cancelled.has(id),
    async cancel(id) {
      cancelled.add(id);
      const ids = [id, ...[...children].filter(([, c]) => c.parent === id).map(([child]) => child)];
      const answers = await Promise.all(ids.map((t) => deps.cancel(t).catch(() => false)));
      return answers.some((a) => a === true);
    },
  };
}

// ---- figures for the dock

export function transferPercent(t: Pick<Transfer, 'done' | 'total'>): number | null {
  return t.total !== null && t.total !== 0 ? Math.min(100, (t.done / t.total) * 100) : null;
}

/** Bytes per second since the start; 0 during the first 0.2 s. */
export function transferRate(t: Pick<Transfer, 'done' | 'startedAt' | 'endedAt'>, now: number): number {
  const seconds = ((t.endedAt ?? now) - t.startedAt) / 1000;
  return seconds <= 0.2 ? 0 : t.done / seconds;
}

export function transferRemaining(t: Pick<Transfer, 'done' | 'total' | 'startedAt' | 'endedAt'>, now: number) {
  if (t.total === null) return null;
  const rate = transferRate(t, now);
  if (rate <= 0 || t.done >= t.total) return null;
  return Math.ceil((t.total - t.done) / rate);
}

// ---- the page's list

function randomUuid(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = crypto.getRandomValues(new Uint8Array(16));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

let pageList: TransferList | null = null;

/** The page-wide list, made on first use with the real bridge. */
export function transfers(): TransferList {
  if (!pageList) {
    pageList = createTransferList({
      listen: (event, handler) => bridgeListen(event, handler),
      cancel: (id) => bridgeCancel(id),
      now: () => Date.now(),
      uuid: randomUuid,
      later: (fn, ms) => void window.setTimeout(fn, ms),
    });
  }
  return pageList;
}

/** For tests: replaces the page-wide list. */
export function setTransferList(list: TransferList | null): void {
  pageList = list;
}

/** The current list, redrawn on each change. */
export function useTransfers(): readonly Transfer[] {
  const list = transfers();
  const [, setTick] = useState(0);
  useEffect(() => list.subscribe(() => setTick((n) => n + 1)), [list]);
  return list.list();
}
