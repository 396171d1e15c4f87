import { describe, expect, it } from 'vitest';
import { createTranslator } from '../src/i18n/translate';
import { createFormats, perSecondRate, sampleWindow, sparklinePaths, initials } from '../src/frame/format';

const table = {
  "s'est arrêté de façon inattendue": 'stopped unexpectedly',
  '{0} depuis Vorn': '{0} from Vorn',
  redémarré: 'restarted',
  alerte: 'alert',
  'retour à la normale': 'back to normal',
  'CPU au-dessus de {0} %': 'CPU above {0} %',
};
const fr = createFormats(createTranslator(table, 'fr'));
const en = createFormats(createTranslator(table, 'en'));

describe('sizes, limits, rates, durations', () => {
  it.each([
    ['size', 1023, '1023 o', '1023 B'],
    ['size', 1024, '1 Ko', '1 KB'],
    ['size', 1048576, '1 Mo', '1 MB'],
    ['size', 1024 ** 3, '1,0 Go', '1.0 GB'],
    ['size', 2.25 * 1024 ** 3, '2,3 Go', '2.3 GB'],
    ['limit', 0, '∞', '∞'],
    ['limit', 512, '512 Mo', '512 MB'],
    ['limit', 1536, '1,5 Go', '1.5 GB'],
    ['mebibytes', 0, '0 Mo', '0 MB'],
    ['mebibytes', 1024, '1,0 Go', '1.0 GB'],
    ['rate', 1023.4, '1023 o/s', '1023 B/s'],
    ['rate', 1536, '1,5 Ko/s', '1.5 KB/s'],
    ['rate', 3 * 1024 * 1024, '3,0 Mo/s', '3.0 MB/s'],
    ['duration', 59_999, '59 s', '59 s'],
    ['duration', 60_000, '1 min', '1 min'],
    ['duration', 3_600_000, '1 h 00', '1 h 00'],
    ['duration', 3_660_000 + 5 * 60_000, '1 h 06', '1 h 06'],
    ['duration', 90_000_000, '1 j 1 h', '1 j 1 h'],
    ['percent', 94.5, '95 %', '95 %'],
  ] as const)('%s of %s', (kind, value, french, english) => {
    expect(fr[kind](value)).toBe(french);
    expect(en[kind](value)).toBe(english);
  });
});

describe('event time and text', () => {
  const now = new Date(2026, 4, 10, 12, 0, 0);
  const at = (d: Date) => d.getTime() / 1000;

  it('shows the time alone today and the day and month before it otherwise', () => {
    expect(fr.eventTime(at(new Date(2026, 4, 10, 8, 5)), now)).toBe('08:05');
    expect(fr.eventTime(at(new Date(2026, 4, 9, 23, 59)), now)).toBe('09/05 23:59');
    expect(en.eventTime(at(new Date(2026, 4, 9, 23, 59)), now)).toBe('09/05 23:59');
  });

  it.each([
    [{ kind: 'stopped' }, "s'est arrêté de façon inattendue", 'stopped unexpectedly'],
    [{ kind: 'started' }, 'a démarré', 'a démarré'],
    [{ kind: 'action', detail: 'restart' }, 'redémarré depuis Vorn', 'restarted from Vorn'],
    [
      { kind: 'action', detail: 'restore' },
      'restauré depuis une sauvegarde depuis Vorn',
      'restauré depuis une sauvegarde from Vorn',
    ],
    [{ kind: 'action', detail: null }, 'action depuis Vorn', 'action from Vorn'],
    [{ kind: 'action', detail: 'weird' }, 'action depuis Vorn', 'action from Vorn'],
    [{ kind: 'alert', detail: 'CPU au-dessus de 90 %' }, 'alerte · CPU au-dessus de 90 %', 'alert · CPU above 90 %'],
    [{ kind: 'resolved' }, 'retour à la normale', 'back to normal'],
    [{ kind: 'resolved', detail: 'CPU au-dessus de 90 %' }, 'CPU au-dessus de 90 %', 'CPU above 90 %'],
    [{ kind: 'automation', detail: 'fini' }, 'automatisation · fini', 'automatisation · fini'],
  ] as const)('%o', (event, french, english) => {
    expect(fr.eventText(event)).toBe(french);
    expect(en.eventText(event)).toBe(english);
  });
});

describe('sparkline', () => {
  it('shows the placeholder for fewer than two values', () => {
    expect(sparklinePaths([])).toBeNull();
    expect(sparklinePaths([5])).toBeNull();
  });

  it('puts two values of a 60-sample span at the right edge', () => {
    // dx = 120 / 59 ≈ 2.034, so the first point sits just left of 120
    expect(sparklinePaths([0, 10])!.line).toBe('M118.0,30.5 L120.0,1.5');
  });

  it('fills the whole width with "fit"', () => {
    const p = sparklinePaths([1, 2, 3], undefined, 'fit')!;
    expect(p.line).toBe('M0.0,20.8 L60.0,11.2 L120.0,1.5');
    expect(p.area).toBe('M0.0,32 L0.0,20.8 L60.0,11.2 L120.0,1.5 L120,32 Z');
  });

  it('draws all-zero values flat 1.5 above the bottom and keeps values within the maximum', () => {
    expect(sparklinePaths([0, 0], undefined, 'fit')!.line).toBe('M0.0,30.5 L120.0,30.5');
    expect(sparklinePaths([50, 200], 100, 'fit')!.line).toBe('M0.0,16.0 L120.0,1.5');
  });
});

describe('helpers', () => {
  it('keeps the last samples of a window', () => {
    expect(sampleWindow([1, 2, 3], 4, 3)).toEqual([2, 3, 4]);
    expect(sampleWindow([], 1)).toEqual([1]);
  });

  it.each([
    [0, 2048, 1000, 2048],
    [100, 50, 1000, 0],
    [0, 100, 0, 0],
    [0, 100, 500, 200],
  ])('rate from %i to %i over %i ms is %i', (a, b, e, r) => {
    expect(perSecondRate(a, b, e)).toBe(r);
  });

  it.each([
    ['Mon hébergeur', 'MH'],
    ['  élan  vital extra', 'ÉV'],
    ['solo', 'S'],
    ['   ', '?'],
  ])('initials of %j', (name, want) => {
    expect(initials(name)).toBe(want);
  });
});
