// French-to-English translation of page texts and native messages, and the few formats that
// depend on the language. Pure: the table and the language are given, so tests can use a
// small table of their own.

import type { Language } from '../storage';

export type Table = Readonly<Record<string, string>>;

const PLACEHOLDER = /\{(\d+)\}/g;
const HAS_PLACEHOLDER = /\{\d+\}/;
// Patterns apply at depths 0 to 3; exact entries at every depth.
const MAX_PATTERN_DEPTH = 3;

interface Pattern {
  matcher: RegExp;
  // for each capture group, in order, the placeholder number it fills
  slots: number[];
  english: string;
}

export function formatArgs(template: string, ...args: unknown[]): string {
  if (args.length === 0) return template;
  return template.replace(PLACEHOLDER, (whole, digits: string) => {
    const n = Number(digits);
    return n < args.length ? String(args[n]) : whole;
  });
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function buildPattern(key: string, english: string): { pattern: Pattern; literal: number } {
  let source = '^';
  let literal = 0;
  let last = 0;
  const slots: number[] = [];
  const groupOf = new Map<number, number>();
  for (const m of key.matchAll(PLACEHOLDER)) {
    const text = key.slice(last, m.index);
    source += escapeRegExp(text);
    literal += text.length;
    const n = Number(m[1]);
    const group = groupOf.get(n);
    if (group === undefined) {
      // as short as possible, line breaks included
      source += '([\\s\\S]*?)';
      slots.push(n);
      groupOf.set(n, slots.length);
    } else {
      source += `\\${group}`;
    }
    last = m.index + m[0].length;
  }
  const tail = key.slice(last);
  source += escapeRegExp(tail) + '$';
  literal += tail.length;
  return { pattern: { matcher: new RegExp(source), slots, english }, literal };
}

function buildPatterns(table: Map<string, string>): Pattern[] {
  const built: { pattern: Pattern; literal: number }[] = [];
  for (const [key, english] of table) {
    if (HAS_PLACEHOLDER.test(key)) built.push(buildPattern(key, english));
  }
  // stable sort: equal literal lengths keep the table's order
  built.sort((a, b) => b.literal - a.literal);
  return built.map((b) => b.pattern);
}

export interface Translator {
  readonly language: Language;
  readonly locale: string;
  uiText(french: string, ...args: unknown[]): string;
  translateMessage(text: string): string;
  formatDecimal(value: number, digits?: number): string;
  unitLabel(unit: string): string;
}

export function createTranslator(entries: Table, language: Language): Translator {
  const table = new Map<string, string>(Object.entries(entries));
  let patterns: Pattern[] | null = null;

  function translateAt(text: string, depth: number): string {
    if (language !== 'en' || text === '') return text;
    const exact = table.get(text);
    if (exact !== undefined) return exact;
    if (depth > MAX_PATTERN_DEPTH) return text;
    patterns ??= buildPatterns(table);
    for (const p of patterns) {
      const m = p.matcher.exec(text);
      if (!m) continue;
      const parts = new Map<number, string>();
      p.slots.forEach((n, i) => parts.set(n, translateAt(m[i + 1], depth + 1)));
      return p.english.replace(PLACEHOLDER, (whole, digits: string) => parts.get(Number(digits)) ?? whole);
    }
    return text;
  }

  return {
    language,
    locale: language === 'en' ? 'en-GB' : 'fr-FR',
    uiText(french, ...args) {
      const text = language === 'en' ? (table.get(french) ?? french) : french;
      return formatArgs(text, ...args);
    },
    translateMessage(text) {
      return translateAt(text, 0);
    },
    formatDecimal(value, digits = 1) {
      // toFixed rounds the exact binary value to the nearest decimal, ties to the larger
      const text = value.toFixed(digits);
      return language === 'fr' ? text.replace('.', ',') : text;
    },
    unitLabel(unit) {
      if (language !== 'en') return unit;
      for (const [fr, en] of UNIT_PREFIXES) {
        if (unit.startsWith(fr)) return en + unit.slice(fr.length);
      }
      return unit;
    },
  };
}

// two-letter prefixes before the bare "o"
const UNIT_PREFIXES: [string, string][] = [
  ['Ko', 'KB'],
  ['Mo', 'MB'],
  ['Go', 'GB'],
  ['o', 'B'],
];
