// Text formats shared by the dashboards, the sidebar, the update banner and the server screen:
// sizes, limits, rates, durations, percentages, event times and event texts. The language
// parts (decimal comma, unit names, locale) come from a translator so that tests can use both.

import type { EventKind, VornEvent } from '../bridge/types';
import type { Translator } from '../i18n/translate';

type Lang = Pick<Translator, 'uiText' | 'translateMessage' | 'formatDecimal' | 'unitLabel' | 'locale'>;

const KIB = 1024;
const MIB = 1024 * 1024;
const GIB = 1024 * 1024 * 1024;

export const EVENT_MARKS: Record<EventKind, { icon: string; tone: 'ok' | 'bad' | 'warn' | 'info' }> = {
  stopped: { icon: '⚠', tone: 'bad' },
  started: { icon: '▶', tone: 'ok' },
  action: { icon: '↻', tone: 'info' },
  alert: { icon: '🔔', tone: 'warn' },
  resolved: { icon: '✓', tone: 'ok' },
  automation: { icon: '⚙', tone: 'info' },
};

const ACTION_WORDS: Record<string, string> = {
  start: 'démarré',
  stop: 'arrêté',
  restart: 'redémarré',
  kill: 'arrêté de force',
  restore: 'restauré depuis une sauvegarde',
  reinstall: 'réinstallé',
};

const pad2 = (n: number) => String(n).padStart(2, '0');

export interface Formats {
  size(bytes: number): string;
  limit(mebibytes: number): string;
  mebibytes(mebibytes: number): string;
  rate(bytesPerSecond: number): string;
  duration(ms: number): string;
  percent(value: number): string;
  /** Hour and minute, preceded by day/month when not today. */
  eventTime(unixSeconds: number, now?: Date): string;
  /** Two-digit hour and minute in the page locale. */
  clock(date: Date): string;
  eventText(event: Pick<VornEvent, 'kind' | 'detail'>): string;
}

export function createFormats(t: Lang): Formats {
  const unit = (u: string) => t.unitLabel(u);
  const dec = (v: number) => t.formatDecimal(v, 1);
  const clock = (d: Date) => d.toLocaleTimeString(t.locale, { hour: '2-digit', minute: '2-digit' });

  const gib = (mb: number) => `${dec(mb / 1024)} ${unit('Go')}`;
  const mebibytes = (mb: number) => (mb >= 1024 ? gib(mb) : `${mb} ${unit('Mo')}`);

  return {
    size(bytes) {
      if (bytes < KIB) return `${bytes} ${unit('o')}`;
      if (bytes < MIB) return `${Math.round(bytes / KIB)} ${unit('Ko')}`;
      if (bytes < GIB) return `${Math.round(bytes / MIB)} ${unit('Mo')}`;
      return `${dec(bytes / GIB)} ${unit('Go')}`;
    },
    limit: (mb) => (mb === 0 ? '∞' : mebibytes(mb)),
    mebibytes,
    rate(v) {
      if (v < KIB) return `${Math.round(v)} ${unit('o/s')}`;
      if (v < MIB) return `${dec(v / KIB)} ${unit('Ko/s')}`;
      return `${dec(v / MIB)} ${unit('Mo/s')}`;
    },
    duration(ms) {
      const s = Math.floor(ms / 1000);
      if (s < 60) return `${s} s`;
      const m = Math.floor(s / 60);
      if (m < 60) return `${m} min`;
      const h = Math.floor(m / 60);
      if (h < 24) return `${h} h ${pad2(m % 60)}`;
      return `${Math.floor(h / 24)} j ${h % 24} h`;
    },
    percent: (v) => `${Math.round(v)} %`,
    clock,
    eventTime(at, now = new Date()) {
      const d = new Date(at * 1000);
      const time = clock(d);
      const today =
        d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate();
      return today ? time : `${pad2(d.getDate())}/${pad2(d.getMonth() + 1)} ${time}`;
    },
    eventText({ kind, detail }) {
      const has = detail !== undefined && detail !== null && detail !== '';
      switch (kind) {
        case 'stopped':
          return t.uiText("s'est arrêté de façon inattendue");
        case 'started':
          return t.uiText('a démarré');
        case 'action': {
          const word = has && ACTION_WORDS[detail] ? t.uiText(ACTION_WORDS[detail]) : 'action';
          return t.uiText('{0} depuis Vorn', word);
        }
        case 'alert':
          return `${t.uiText('alerte')} · ${t.translateMessage(detail ?? '')}`;
        case 'resolved':
          return has ? t.translateMessage(detail) : t.uiText('retour à la normale');
        case 'automation':
          return `${t.uiText('automatisation')} · ${t.translateMessage(detail ?? '')}`;
        default:
          return '';
      }
    },
  };
}

/** Appends a value, keeping only the last `keep`. */
export function sampleWindow(list: readonly number[], value: number, keep = 60): number[] {
  const next = [...list, value];
  return next.length > keep ? next.slice(next.length - keep) : next;
}

/** Counter change per second; 0 for no time or a counter that restarted. */
export function perSecondRate(before: number, after: number, elapsedMs: number): number {
  if (elapsedMs <= 0 || after < before) return 0;
  return (after - before) / (elapsedMs / 1000);
}

export const SPARK_W = 120;
export const SPARK_H = 32;

/** The sparkline's area and line paths, or null when there are fewer than two values. */
export function sparklinePaths(
  values: readonly number[],
  max?: number,
  span: number | 'fit' = 60,
): { area: string; line: string } | null {
  const n = values.length;
  if (n < 2) return null;
  const s = span === 'fit' ? Math.max(n, 2) : span;
  const m = max !== undefined && max > 0 ? max : Math.max(1, ...values);
  const dx = SPARK_W / (s - 1);
  const firstX = SPARK_W - (n - 1) * dx;
  const pts = values.map((v, i) => {
    const c = Math.min(1, Math.max(0, v / m));
    return `${(firstX + i * dx).toFixed(1)},${(SPARK_H - 1.5 - c * 29).toFixed(1)}`;
  });
  return {
    area: `M${firstX.toFixed(1)},${SPARK_H} L${pts.join(' L')} L${SPARK_W},${SPARK_H} Z`,
    line: `M${pts.join(' L')}`,
  };
}

/** Server state to the status-dot mark. */
export function stateDot(state: string): 'on' | 'st' | 'off' | 'bad' {
  switch (state) {
    case 'running':
      return 'on';
    case 'starting':
    case 'stopping':
    case 'installing':
      return 'st';
    case 'suspended':
      return 'bad';
    default:
      return 'off';
  }
}

/** Initials of a panel name: first letter of each of the first two words, or "?". */
export function initials(name: string): string {
  const letters = name
    .trim()
    .split(/\s+/)
    .filter((w) => w !== '')
    .slice(0, 2)
    .map((w) => Array.from(w)[0] ?? '')
    .join('')
    .toUpperCase();
  return letters === '' ? '?' : letters;
}

/** A base URL without its leading scheme. */
export function bareUrl(url: string): string {
  return url.replace(/^https?:\/\//, '');
}
