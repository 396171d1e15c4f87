// What the dashboards compute from the overview: per-panel and overall totals, the overall
// status, the watch list, the pinned servers and the players peak.

import type { MonitorViews, PanelView, PlayerCount, Sample, ServerView } from '../bridge/types';
import type { Formats } from '../frame/format';

const MIB = 1024 * 1024;

export interface Totals {
  total: number;
  online: number;
  starting: number;
  offline: number;
  cpu: number;
  memoryBytes: number;
  memoryLimitBytes: number | null;
  players: number | null;
  gameServers: number;
}

/** The CPU figure of a server view; the native side sends null when it is not a number. */
export const cpuOf = (s: ServerView): number => s.cpuAbsolute ?? 0;

export function panelTotals(servers: readonly ServerView[], players: Record<string, PlayerCount>): Totals {
  let online = 0;
  let starting = 0;
  let cpu = 0;
  let memoryBytes = 0;
  let limit = 0;
  let unlimited = false;
  let playerSum = 0;
  let gameServers = 0;
  for (const s of servers) {
    if (s.state === 'running') {
      online++;
      cpu += cpuOf(s);
      memoryBytes += s.memoryBytes;
      if (s.memoryLimitMb === 0) unlimited = true;
      limit += s.memoryLimitMb * MIB;
    } else if (s.state === 'starting' || s.state === 'stopping' || s.state === 'installing') {
      starting++;
    }
    const p = players[s.identifier];
    if (p) {
      playerSum += p.online;
      gameServers++;
    }
  }
  return {
    total: servers.length,
    online,
    starting,
    offline: servers.length - online - starting,
    cpu,
    memoryBytes,
    memoryLimitBytes: online === 0 || unlimited ? null : limit,
    players: gameServers === 0 ? null : playerSum,
    gameServers,
  };
}

export function allTotals(panels: readonly Totals[]): Totals {
  const sum = (f: (t: Totals) => number) => panels.reduce((a, t) => a + f(t), 0);
  const running = panels.filter((t) => t.online > 0);
  const withPlayers = panels.filter((t) => t.players !== null);
  return {
    total: sum((t) => t.total),
    online: sum((t) => t.online),
    starting: sum((t) => t.starting),
    offline: sum((t) => t.offline),
    cpu: sum((t) => t.cpu),
    memoryBytes: sum((t) => t.memoryBytes),
    memoryLimitBytes:
      running.length === 0 || running.some((t) => t.memoryLimitBytes === null)
        ? null
        : running.reduce((a, t) => a + (t.memoryLimitBytes ?? 0), 0),
    players: withPlayers.length === 0 ? null : withPlayers.reduce((a, t) => a + (t.players ?? 0), 0),
    gameServers: sum((t) => t.gameServers),
  };
}

/** Flagged server keys of one panel. */
export function flaggedCount(alerts: readonly string[] | undefined, panelId: string): number {
  if (!alerts) return 0;
  const prefix = panelId + '/';
  return alerts.filter((k) => k.startsWith(prefix)).length;
}

export type Status =
  | { tone: 'bad' | 'on'; kind: 'flagged'; count: number }
  | { tone: 'bad'; kind: 'unreachable'; names: string[] }
  | { tone: 'on'; kind: 'ok' };

export function overallStatus(ov: MonitorViews): Status {
  if (ov.alerts.length > 0) return { tone: 'bad', kind: 'flagged', count: ov.alerts.length };
  const down = ov.panels.filter((p) => p.error);
  if (down.length > 0) return { tone: 'bad', kind: 'unreachable', names: down.map((p) => p.name) };
  return { tone: 'on', kind: 'ok' };
}

export type WatchReason = 'unreachable' | 'stopped' | 'cpu' | 'memory' | 'disk';

export interface WatchItem {
  key: string;
  panelId: string;
  panelName: string;
  server: ServerView | null;
  reason: WatchReason;
  severity: 'bad' | 'warn';
  /** Detail as a French template with its arguments, so that the view can translate it. */
  detail: { text: string; args: string[] };
}

const WATCH_MAX = 8;

/** `message` translates a native text (a panel's failure). */
export function watchList(
  ov: MonitorViews,
  f: Pick<Formats, 'percent' | 'size'>,
  message: (text: string) => string,
): WatchItem[] {
  const flagged = new Set(ov.alerts);
  const items: WatchItem[] = [];
  for (const p of ov.panels) {
    if (p.error) {
      items.push({
        key: p.panelId + '/!',
        panelId: p.panelId,
        panelName: p.name,
        server: null,
        reason: 'unreachable',
        severity: 'bad',
        detail: { text: 'Panel injoignable · {0}', args: [message(p.error)] },
      });
    }
    for (const s of p.servers) {
      const key = `${p.panelId}/${s.identifier}`;
      const base = { key, panelId: p.panelId, panelName: p.name, server: s };
      if (flagged.has(key) && s.state !== 'running') {
        items.push({
          ...base,
          reason: 'stopped',
          severity: 'bad',
          detail: { text: '{0} · arrêt inattendu', args: [p.name] },
        });
        continue;
      }
      if (s.state !== 'running') continue;
      const cpu = cpuOf(s);
      if (s.cpuLimit > 0 && cpu >= 0.9 * s.cpuLimit) {
        items.push({
          ...base,
          reason: 'cpu',
          severity: 'warn',
          detail: { text: '{0} · CPU à {1} (limite {2})', args: [p.name, f.percent(cpu), f.percent(s.cpuLimit)] },
        });
      } else if (s.memoryLimitMb > 0 && s.memoryBytes >= 0.9 * s.memoryLimitMb * MIB) {
        items.push({
          ...base,
          reason: 'memory',
          severity: 'warn',
          detail: {
            text: '{0} · mémoire à {1}',
            args: [p.name, f.percent((s.memoryBytes / (s.memoryLimitMb * MIB)) * 100)],
          },
        });
      }
      if (s.diskLimitMb > 0 && s.diskBytes >= 0.9 * s.diskLimitMb * MIB) {
        items.push({
          ...base,
          key: key + '#disk',
          reason: 'disk',
          severity: 'warn',
          detail: {
            text: '{0} · disque à {1} ({2})',
            args: [p.name, f.percent((s.diskBytes / (s.diskLimitMb * MIB)) * 100), f.size(s.diskBytes)],
          },
        });
      }
    }
  }
  // a stable sort keeps the built order within each severity
  return items.sort((a, b) => (a.severity === b.severity ? 0 : a.severity === 'bad' ? -1 : 1)).slice(0, WATCH_MAX);
}

export interface Pinned {
  panel: PanelView;
  server: ServerView;
  key: string;
}

export function pinnedServers(ov: MonitorViews, pinned: readonly string[]): Pinned[] {
  const out: Pinned[] = [];
  for (const key of pinned) {
    const slash = key.indexOf('/');
    if (slash < 0) continue;
    const panelId = key.slice(0, slash);
    const identifier = key.slice(slash + 1);
    const panel = ov.panels.find((p) => p.panelId === panelId);
    const server = panel?.servers.find((s) => s.identifier === identifier);
    if (panel && server) out.push({ panel, server, key });
  }
  return out;
}

/** The sample with the most players, the earliest on a tie. */
export function playersPeak(history: readonly Sample[]): Sample | null {
  let best: Sample | null = null;
  for (const s of history) if (best === null || s.players > best.players) best = s;
  return best;
}

/** Greeting by local hour. */
export function greeting(hour: number): string {
  if (hour < 6) return 'Bonne nuit';
  if (hour < 18) return 'Bonjour';
  return 'Bonsoir';
}
