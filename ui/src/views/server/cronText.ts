// Panel schedule timings: the five cron fields, their check, the presets offered in the editor
// and the plain French description shown on each schedule card.

import type { Cron } from '../../bridge/types';
import { uiText } from '../../i18n';

/** Page text lookup; tests give their own. */
export type Text = (french: string, ...args: unknown[]) => string;

export type CronKey = keyof Cron;

export interface CronField {
  key: CronKey;
  label: string;
  hint: string;
  /** the name used in messages */
  name: string;
  /** the message name is shown in French in both languages */
  nameStaysFrench: boolean;
}

export const CRON_FIELDS: readonly CronField[] = [
  { key: 'minute', label: 'Minute', hint: '0-59', name: 'minute', nameStaysFrench: true },
  { key: 'hour', label: 'Heure', hint: '0-23', name: 'heure', nameStaysFrench: true },
  { key: 'day_of_month', label: 'Jour du mois', hint: '1-31', name: 'jour du mois', nameStaysFrench: false },
  { key: 'month', label: 'Mois', hint: '1-12', name: 'mois', nameStaysFrench: true },
  {
    key: 'day_of_week',
    label: 'Jour sem.',
    hint: '0-6 (0 = dim.)',
    name: 'jour de la semaine',
    nameStaysFrench: false,
  },
];

const cronOf = (minute: string, hour: string, day_of_month: string, month: string, day_of_week: string): Cron => ({
  minute,
  hour,
  day_of_month,
  month,
  day_of_week,
});

export const CRON_PRESETS: readonly { label: string; cron: Cron }[] = [
  { label: 'Toutes les 15 min', cron: cronOf('*/15', '*', '*', '*', '*') },
  { label: 'Toutes les heures', cron: cronOf('0', '*', '*', '*', '*') },
  { label: 'Toutes les 6 h', cron: cronOf('0', '*/6', '*', '*', '*') },
  { label: 'Chaque nuit à 4 h', cron: cronOf('0', '4', '*', '*', '*') },
  { label: 'Lundi à 6 h', cron: cronOf('0', '6', '*', '*', '1') },
  { label: 'Le 1er du mois', cron: cronOf('0', '3', '1', '*', '*') },
];

/** What a new schedule starts with: the nightly preset. */
export const DEFAULT_CRON: Cron = CRON_PRESETS[3].cron;

export const sameCron = (a: Cron, b: Cron): boolean => CRON_FIELDS.every((f) => a[f.key] === b[f.key]);

const DAY_NAMES = ['dimanche', 'lundi', 'mardi', 'mercredi', 'jeudi', 'vendredi', 'samedi'];
// numbered from 1
const MONTH_NAMES = [
  '',
  'janvier',
  'février',
  'mars',
  'avril',
  'mai',
  'juin',
  'juillet',
  'août',
  'septembre',
  'octobre',
  'novembre',
  'décembre',
];

const FIELD_CHARS = /^[0-9*/,-]+$/;
const MAX_FIELD_CHARS = 64;

/** The message of the first field that fails, or null when the timing is acceptable. */
export function checkCron(cron: Cron, t: Text = uiText): string | null {
  for (const f of CRON_FIELDS) {
    const v = cron[f.key];
    if (v === '' || v.length > MAX_FIELD_CHARS || !FIELD_CHARS.test(v)) {
      return t('Champ « {0} » invalide', f.nameStaysFrench ? f.name : t(f.name));
    }
  }
  return null;
}

export const rawCron = (cron: Cron): string => CRON_FIELDS.map((f) => cron[f.key]).join(' ');

const isNumber = (v: string) => /^\d+$/.test(v);
const stepOf = (v: string): number | null => (/^\*\/\d+$/.test(v) ? Number(v.slice(2)) : null);
const twoDigit = (v: string) => String(Number(v)).padStart(2, '0');

/** Reads "1,3-5" over names (index = number); null when an item has no reading. */
function readList(text: string, names: readonly string[], t: Text): string | null {
  const nameOf = (digits: string) => {
    const name = names[Number(digits)];
    return name ? t(name) : null;
  };
  const parts: string[] = [];
  for (const item of text.split(',')) {
    const range = /^(\d+)-(\d+)$/.exec(item);
    if (range) {
      const from = nameOf(range[1]);
      const to = nameOf(range[2]);
      if (from === null || to === null) return null;
      parts.push(t('du {0} au {1}', from, to));
    } else if (isNumber(item)) {
      const name = nameOf(item);
      if (name === null) return null;
      parts.push(name);
    } else {
      return null;
    }
  }
  return parts.join(', ');
}

function timePart(m: string, h: string, t: Text): string | null {
  const step = { m: stepOf(m), h: stepOf(h) };
  if (m === '*' && h === '*') return t('chaque minute');
  if (step.m !== null && h === '*') return t('toutes les {0} minutes', step.m);
  if (!isNumber(m)) return null;
  if (h === '*') return Number(m) === 0 ? t('toutes les heures') : t('toutes les heures à {0}', twoDigit(m));
  // " à " and the minute stay French in both languages
  if (step.h !== null) return t('toutes les {0} heures{1}', step.h, Number(m) === 0 ? '' : ` à ${twoDigit(m)}`);
  if (isNumber(h)) return `à ${Number(h)} h ${twoDigit(m)}`;
  const hours = h.split(',');
  if (hours.length >= 2 && hours.every(isNumber)) {
    return 'à ' + hours.map((x) => `${Number(x)} h ${twoDigit(m)}`).join(', ');
  }
  return null;
}

/** '' for no day part, null when the days cannot be described. */
function dayPart(d: string, w: string, t: Text): string | null {
  if (d === '*' && w === '*') return '';
  if (d === '*') {
    // 7 is Sunday too
    const days = w.replace(/(?<!\d)7(?!\d)/g, '0');
    const reading = readList(days, DAY_NAMES, t);
    if (reading === null) return null;
    if (days === '1-5') return t('en semaine');
    if (days === '0,6' || days === '6,0') return t('le week-end');
    return `le ${reading}`;
  }
  if (isNumber(d) && w === '*') return `le ${Number(d) === 1 ? '1er' : Number(d)} du mois`;
  return null;
}

/** The timing in plain words, or its raw form when it cannot be described. */
export function describeCron(cron: Cron, t: Text = uiText): string {
  const raw = rawCron(cron);
  if (checkCron(cron, t) !== null) return raw;
  const time = timePart(cron.minute, cron.hour, t);
  if (time === null) return raw;
  const days = dayPart(cron.day_of_month, cron.day_of_week, t);
  if (days === null) return raw;
  let months = '';
  if (cron.month !== '*') {
    const reading = readList(cron.month, MONTH_NAMES, t);
    if (reading === null) return raw;
    months = `en ${reading}`;
  }
  const text = [time, days, months].filter((p) => p !== '').join(', ');
  return text.charAt(0).toUpperCase() + text.slice(1);
}
