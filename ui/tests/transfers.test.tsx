import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { TransferProgress } from '../src/bridge/types';
import { createFormats } from '../src/frame/format';
import { transferLine, TransfersDock } from '../src/frame/TransfersDock';
import {
  CANCEL_TEXT,
  createTransferList,
  setTransferList,
  transferPercent,
  transferRate,
  transferRemaining,
  type Transfer,
  type TransferList,
} from '../src/frame/transfers';
import { createTranslator } from '../src/i18n/translate';
import table from '../src/i18n/en.json';

function harness() {
  let clock = 1_000;
  let n = 0;
  let handler: ((p: TransferProgress) => void) | null = null;
  const timers: { at: number; fn: () => void }[] = [];
  const cancels: string[] = [];
  const known = new Set<string>();
  const listen = vi.fn((_event: string, h: (p: TransferProgress) => void) => {
    handler = h;
    return () => {};
  });
  const list = createTransferList({
    listen,
    cancel: async (id) => {
      cancels.push(id);
      return known.has(id);
    },
    now: () => clock,
    uuid: () => `id-${++n}`,
    later: (fn, ms) => timers.push({ at: clock + ms, fn }),
  });
  return {
    list,
    listen,
    cancels,
    known,
    emit: (p: TransferProgress) => handler?.(p),
    advance(ms: number) {
      clock += ms;
      for (const t of timers.filter((t) => t.at <= clock)) {
        timers.splice(timers.indexOf(t), 1);
        t.fn();
      }
    },
    get: (id: string) => list.list().find((t) => t.id === id),
  };
}

describe('page transfer list', () => {
  it('adds newest first, listens once and tells subscribers on every change', () => {
    const h = harness();
    const seen = vi.fn();
    h.list.subscribe(seen);
    const a = h.list.add('download', 'a.zip', 'vers /tmp/a.zip', 100);
    const b = h.list.add('upload', 'b', 'dans /', null);
    expect(h.list.list().map((t) => t.id)).toEqual([b, a]);
    expect(h.get(a)).toMatchObject({ status: 'running', done: 0, total: 100, startedAt: 1_000 });
    expect(h.listen).toHaveBeenCalledTimes(1);
    expect(seen).toHaveBeenCalledTimes(2);
  });

  it('retries listening at the next add when subscribing failed', () => {
    const h = harness();
    h.listen.mockImplementationOnce(() => {
      throw new Error('no bridge');
    });
    h.list.add('upload', 'x', 'dans /', null);
    h.list.add('upload', 'y', 'dans /', null);
    expect(h.listen).toHaveBeenCalledTimes(2);
  });

  it('moves progress, keeps its own total when the event has none, and ignores the unknown and finished', () => {
    const h = harness();
    const id = h.list.add('download', 'a', 'vers x', 100);
    h.emit({ id, done: 40, total: null });
    expect(h.get(id)).toMatchObject({ done: 40, total: 100 });
    h.emit({ id, done: 50, total: 200 });
    expect(h.get(id)).toMatchObject({ done: 50, total: 200 });
    h.emit({ id: 'nobody', done: 1, total: 1 });
    h.list.finish(id, 'boom');
    h.emit({ id, done: 60, total: 200 });
    expect(h.get(id)).toMatchObject({ done: 50, status: 'error', error: 'boom' });
  });

  it('shows a finished download with a known total as complete, removed 8 s later', () => {
    const h = harness();
    const id = h.list.add('download', 'a', 'vers x', 100);
    h.emit({ id, done: 97, total: 100 });
    h.advance(1_000);
    h.list.finish(id);
    expect(h.get(id)).toMatchObject({ status: 'done', done: 100, endedAt: 2_000 });
    expect(transferPercent(h.get(id)!)).toBe(100);
    h.advance(7_999);
    expect(h.get(id)).toBeDefined();
    h.advance(1);
    expect(h.get(id)).toBeUndefined();
  });

  it('tells a cancellation by the native text, in any page language, and removes it 2.5 s later', () => {
    const h = harness();
    const id = h.list.add('download', 'a', 'vers x', null);
    h.list.finish(id, CANCEL_TEXT);
    expect(h.get(id)).toMatchObject({ status: 'cancelled', done: 0 });
    expect(h.get(id)!.error).toBeUndefined();
    h.advance(2_500);
    expect(h.get(id)).toBeUndefined();
  });

  it('keeps a failure until it is removed', () => {
    const h = harness();
    const id = h.list.add('upload', 'a', 'dans /', 10);
    h.list.finish(id, new Error('Téléchargement refusé par le serveur (403)'));
    h.advance(60_000);
    expect(h.get(id)).toMatchObject({ status: 'error', error: 'Téléchargement refusé par le serveur (403)', done: 0 });
    h.list.remove(id);
    expect(h.list.list()).toEqual([]);
  });

  it("adds a child transfer's progress to its parent from the child's offset", () => {
    const h = harness();
    const parent = h.list.add('upload', 'mods', 'dans /', 30);
    const first = h.list.child(parent, 0);
    h.emit({ id: first, done: 10, total: 10 });
    h.list.removeChild(first);
    const second = h.list.child(parent, 10);
    h.emit({ id: second, done: 7, total: 20 });
    expect(h.get(parent)).toMatchObject({ done: 17, total: 30 });
    h.emit({ id: first, done: 3, total: 10 }); // forgotten child: ignored
    expect(h.get(parent)!.done).toBe(17);
  });

  it('cancels the entry and its children at once, true when the native side knew one', async () => {
    const h = harness();
    const parent = h.list.add('upload', 'mods', 'dans /', 30);
    const child = h.list.child(parent, 10);
    h.known.add(child);
    expect(await h.list.cancel(parent)).toBe(true);
    expect(h.cancels.sort()).toEqual([child, parent].sort());
    expect(h.list.isCancelled(parent)).toBe(true);

    const lone = h.list.add('upload', 'x', 'dans /', null);
    expect(await h.list.cancel(lone)).toBe(false);
  });

  it('counts a failed cancel call as false', async () => {
    const list = createTransferList({
      listen: () => () => {},
      cancel: async () => {
        throw 'Connexion impossible';
      },
      now: () => 0,
      uuid: () => 'u',
      later: () => {},
    });
    list.add('download', 'a', 'vers x', 1);
    expect(await list.cancel('u')).toBe(false);
  });
});

describe('dock figures and line text', () => {
  const t = (over: Partial<Transfer>): Transfer => ({
    id: 'i',
    kind: 'download',
    name: 'a',
    where: 'vers /x',
    done: 0,
    total: null,
    status: 'running',
    startedAt: 0,
    ...over,
  });
  const tr = createTranslator(table as Record<string, string>, 'fr');
  const f = createFormats(tr);
  const line = (x: Transfer, now: number) => transferLine(x, now, f, tr.uiText, tr.translateMessage);

  it('has no rate and no time left during the first 0.2 s', () => {
    const x = t({ done: 500, total: 1000 });
    expect(transferRate(x, 200)).toBe(0);
    expect(transferRemaining(x, 200)).toBeNull();
    expect(line(x, 200)).toBe('500 o / 1000 o');
  });

  it('gives rate and time left once running, and none without a total', () => {
    const x = t({ done: 1024 * 1024, total: 4 * 1024 * 1024 });
    expect(transferRate(x, 2_000)).toBe(512 * 1024);
    expect(transferRemaining(x, 2_000)).toBe(6);
    expect(line(x, 2_000)).toBe('1 Mo / 4 Mo · 512,0 Ko/s · 6 s restant(es)');
    const unknown = t({ done: 2048 });
    expect(transferPercent(unknown)).toBeNull();
    expect(line(unknown, 2_000)).toBe('2 Ko · 1,0 Ko/s');
  });

  it('reads the finished states', () => {
    expect(line(t({ status: 'done', done: 10, total: 10, endedAt: 5 }), 9)).toBe('Terminé · 10 o / 10 o');
    expect(line(t({ status: 'cancelled' }), 9)).toBe('Annulé');
    expect(line(t({ status: 'error' }), 9)).toBe('Échec');
    expect(line(t({ status: 'error', error: 'Transfert refusé' }), 9)).toBe('Transfert refusé');
    expect(transferPercent(t({ done: 150, total: 100 }))).toBe(100);
    expect(transferPercent(t({ done: 0, total: 0 }))).toBeNull();
  });
});

describe('transfers dock', () => {
  let list: TransferList;
  let cancelled: string[];
  let emit: (p: TransferProgress) => void = () => {};
  beforeEach(() => {
    document.body.innerHTML = '<div id="root"></div>';
    cancelled = [];
    let n = 0;
    list = createTransferList({
      listen: (_e, h) => {
        emit = h;
        return () => {};
      },
      cancel: async (id) => {
        cancelled.push(id);
        return true;
      },
      now: () => Date.now(),
      uuid: () => `t${++n}`,
      later: () => {},
    });
    setTransferList(list);
  });
  afterEach(() => {
    render(null, document.getElementById('root')!);
    setTransferList(null);
  });
  const root = () => document.getElementById('root')!;

  it('shows nothing for an empty list, then the first six transfers', async () => {
    await act(async () => render(<TransfersDock />, root()));
    expect(root().innerHTML).toBe('');
    await act(async () => {
      for (let i = 1; i <= 7; i++) list.add('upload', `f${i}`, 'dans /', null);
    });
    const names = [...root().querySelectorAll('.transfer-name')].map((e) => e.textContent);
    expect(names).toEqual(['f7', 'f6', 'f5', 'f4', 'f3', 'f2']);
    expect(root().querySelector('[role="status"]')?.getAttribute('aria-live')).toBe('polite');
    await act(async () => list.remove('t7'));
    expect(root().textContent).toContain('f1');
  });

  it('offers cancel while running and close once finished, with the right bar', async () => {
    await act(async () => render(<TransfersDock />, root()));
    let id = '';
    await act(async () => {
      id = list.add('download', 'world.zip', 'vers /tmp/w.zip', null);
    });
    expect(root().querySelector('.transfer-bar.indeterminate')).not.toBeNull();
    expect(root().querySelector('.transfer-name')?.getAttribute('title')).toBe('world.zip — vers /tmp/w.zip');
    const cancel = [...root().querySelectorAll('button')].find((b) => b.textContent === 'Annuler')!;
    await act(async () => cancel.click());
    expect(cancelled).toEqual([id]);
    await act(async () => list.finish(id, 'Transfert annulé'));
    expect(root().textContent).toContain('Annulé');
    const close = root().querySelector<HTMLButtonElement>('button[title="Fermer"]')!;
    await act(async () => close.click());
    expect(root().innerHTML).toBe('');
  });

  it('shows the percentage in bold while running with a total, and a failure as its text', async () => {
    await act(async () => render(<TransfersDock />, root()));
    let id = '';
    await act(async () => {
      id = list.add('download', 'a', 'vers /a', 1000);
    });
    await act(async () => emit({ id, done: 505, total: 1000 }));
    expect(root().querySelector('.transfer-line b')?.textContent).toBe('50 % · ');
    expect((root().querySelector('.transfer-bar .fill') as HTMLElement).style.width).toBe('50.5%');
    await act(async () => list.finish(id, 'Connexion impossible : délai dépassé'));
    expect(root().querySelector('.transfer.error .transfer-line')?.textContent).toBe(
      'Connexion impossible : délai dépassé',
    );
    expect(root().querySelector('.transfer-line b')).toBeNull();
  });
});
