import { describe, expect, it } from 'vitest';
import type { ConsoleEvent, Settings } from '../src/bridge/types';
import { consoleTarget } from '../src/views/ConsolePage';
import { browseHistory, pushHistory, runCommands } from '../src/views/server/consoleInput';
import { applyEvent, INITIAL_RECORD, type Counters, type LiveRecord } from '../src/views/server/liveLink';
import {
  effectiveState,
  POWER_BUTTONS,
  requestFresh,
  signalAllowed,
  stateLabel,
} from '../src/views/server/screenState';
import { playerSourceOf, toggleMuted, togglePinned, withPlayerSource } from '../src/views/server/settingsEdits';
import { terminalLine, webLink } from '../src/views/server/terminal';

const stats = (rx: number, tx: number, over: Partial<Extract<ConsoleEvent, { event: 'stats' }>> = {}) =>
  ({
    event: 'stats',
    state: 'running',
    cpuAbsolute: 12.5,
    memoryBytes: 100,
    memoryLimitBytes: 1000,
    diskBytes: 50,
    networkRxBytes: rx,
    networkTxBytes: tx,
    uptimeMs: 1000,
    ...over,
  }) as const;

function run(events: ConsoleEvent[], times: number[]): LiveRecord {
  let record = INITIAL_RECORD;
  let counters: Counters | null = null;
  events.forEach((ev, i) => {
    if (ev.event === 'output') return;
    ({ record, counters } = applyEvent(record, counters, ev, times[i] ?? 0));
  });
  return record;
}

describe('live record', () => {
  it('gives network rates of 0 first, then bytes per second over the real interval', () => {
    const r = run([stats(1000, 500), stats(3000, 1500)], [10_000, 12_000]);
    expect(r.stats).toMatchObject({ rxRate: 1000, txRate: 500, cpu: 12.5, memoryBytes: 100, uptimeMs: 1000 });
    expect(r.net).toEqual([0, 1500]);
  });

  it('forgets the counters on "connected", and a counter that went down gives 0', () => {
    const after = run([stats(1000, 0), { event: 'connection', state: 'connected' }, stats(5000, 0)], [0, 500, 1000]);
    expect(after.net).toEqual([0, 0]);
    expect(run([stats(5000, 0), stats(100, 0)], [0, 1000]).net).toEqual([0, 0]);
  });

  it('keeps the last 60 samples', () => {
    const events = Array.from({ length: 61 }, (_, i) => stats(0, 0, { cpuAbsolute: i }));
    const r = run(
      events,
      events.map((_, i) => i * 1000),
    );
    expect(r.cpu).toHaveLength(60);
    expect(r.cpu[0]).toBe(1);
    expect(r.cpu[59]).toBe(60);
  });

  it('takes the state from statistics unless empty, and clears an absent detail', () => {
    expect(run([{ event: 'status', state: 'starting' }, stats(0, 0, { state: '' })], []).status).toBe('starting');
    expect(run([stats(0, 0, { state: 'stopping' })], []).status).toBe('stopping');
    const r = run(
      [
        { event: 'connection', state: 'reconnecting', detail: 'Délai de connexion dépassé' },
        { event: 'connection', state: 'connected' },
      ],
      [],
    );
    expect(r.connection).toBe('connected');
    expect('detail' in r).toBe(false);
  });
});

describe('screen rules', () => {
  it('allows each power signal only in its states', () => {
    const table: [string, string[]][] = [
      ['running', ['restart', 'stop', 'kill']],
      ['starting', ['kill']],
      ['stopping', ['kill']],
      ['offline', ['start']],
      ['suspended', []],
      ['installing', []],
      ['unknown', []],
    ];
    for (const [state, allowed] of table)
      expect(POWER_BUTTONS.filter((b) => signalAllowed(b.signal, state)).map((b) => b.signal)).toEqual(allowed);
  });

  it('prefers the daemon state only while connected and known', () => {
    expect(effectiveState('connected', 'starting', 'offline')).toBe('starting');
    expect(effectiveState('reconnecting', 'starting', 'offline')).toBe('offline');
    expect(effectiveState('connected', 'weird', 'running')).toBe('running');
    expect(effectiveState('connected', null, 'running')).toBe('running');
  });

  it('honours a tab request 2.9 s old and not one 3.1 s old', () => {
    expect(requestFresh({ identifier: 'a', tab: 'files', n: 10_000 }, 12_900)).toBe(true);
    expect(requestFresh({ identifier: 'a', tab: 'files', n: 10_000 }, 13_100)).toBe(false);
    expect(requestFresh(null, 0)).toBe(false);
  });

  it('labels every state, an unknown word as unavailable', () => {
    expect(stateLabel('starting')).toBe('Démarrage…');
    expect(stateLabel('banana')).toBe('Indisponible');
  });
});

describe('command line', () => {
  it('keeps one entry per command, most recent first, at most 100', () => {
    let h: string[] = [];
    h = pushHistory(h, 'save-all');
    h = pushHistory(h, 'list');
    h = pushHistory(h, 'save-all');
    expect(h).toEqual(['save-all', 'list']);
    for (let i = 0; i < 101; i++) h = pushHistory(h, `c${i}`);
    expect(h).toHaveLength(100);
    expect(h[0]).toBe('c100');
    expect(h).not.toContain('list');
  });

  it('browses older and newer, bounded at both ends', () => {
    const h = ['new', 'old'];
    expect(browseHistory([], -1, 1)).toBeNull();
    expect(browseHistory(h, -1, 1)).toEqual({ cursor: 0, text: 'new' });
    expect(browseHistory(h, 1, 1)).toEqual({ cursor: 1, text: 'old' });
    expect(browseHistory(h, 0, -1)).toEqual({ cursor: -1, text: '' });
    expect(browseHistory(h, -1, -1)).toEqual({ cursor: -1, text: '' });
  });

  it('runs a shortcut in order and stops at the first failure', async () => {
    const sent: string[] = [];
    const send = async (c: string) => {
      if (c === 'bad') throw 'Session de console fermée';
      sent.push(c);
    };
    await expect(runCommands(['a', 'bad', 'c'], send, 0)).rejects.toBe('Session de console fermée');
    expect(sent).toEqual(['a']);
  });
});

describe('terminal lines and links', () => {
  it('writes each line once with CRLF, dropping one line end of its own', () => {
    expect(terminalLine('hello')).toBe('hello\r\n');
    expect(terminalLine('hello\n')).toBe('hello\r\n');
    expect(terminalLine('hello\r\n')).toBe('hello\r\n');
    expect(terminalLine('a\n\n')).toBe('a\n\r\n');
  });

  it('opens only http and https addresses', () => {
    expect(webLink('https://example.com/a?b')).toBe('https://example.com/a?b');
    expect(webLink('HTTP://example.com')).toBe('http://example.com/');
    for (const bad of ['javascript:alert(1)', 'file:///etc/passwd', 'vorn://localhost/x', 'not a url'])
      expect(webLink(bad)).toBeNull();
  });
});

describe('server settings edits and the console window address', () => {
  const base: Settings = {
    notify_stopped: true,
    notify_started: true,
    close_to_tray: true,
    muted: ['p/x'],
    player_sources: { 'p/a': { kind: 'a2s', host: 'h', port: 1 } },
    pinned: ['p/z'],
    theme: 'system',
    language: 'fr',
  };

  it('toggles pin and mute by key, appending at the end', () => {
    expect(togglePinned(base, 'p/a').pinned).toEqual(['p/z', 'p/a']);
    expect(togglePinned(base, 'p/z').pinned).toEqual([]);
    expect(toggleMuted(base, 'p/x').muted).toEqual([]);
  });

  it('stores a player source, leaving a bare "auto" out', () => {
    expect(playerSourceOf(base, 'p/b')).toEqual({ kind: 'auto' });
    expect(withPlayerSource(base, 'p/a', { kind: 'auto' }).player_sources).toEqual({});
    expect(withPlayerSource(base, 'p/a', { kind: 'auto', host: 'h', port: null }).player_sources).toEqual({
      'p/a': { kind: 'auto', host: 'h', port: null },
    });
  });

  it('splits the console parameter at the first slash', () => {
    expect(consoleTarget('p1/ab/cd')).toEqual({ panelId: 'p1', identifier: 'ab/cd' });
    expect(consoleTarget('p1')).toEqual({ panelId: 'p1', identifier: '' });
  });
});
