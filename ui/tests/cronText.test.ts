import { describe, expect, it } from 'vitest';
import type { Cron } from '../src/bridge/types';
import table from '../src/i18n/en.json';
import { createTranslator } from '../src/i18n/translate';
import { checkCron, CRON_PRESETS, describeCron, sameCron } from '../src/views/server/cronText';

const fr = createTranslator(table as Record<string, string>, 'fr').uiText;
const en = createTranslator(table as Record<string, string>, 'en').uiText;

const cron = (text: string): Cron => {
  const [minute, hour, day_of_month, month, day_of_week] = text.split(' ');
  return { minute, hour, day_of_month, month, day_of_week };
};

describe('cron description', () => {
  it.each([
    ['* * * * *', 'Chaque minute'],
    ['*/15 * * * *', 'Toutes les 15 minutes'],
    ['0 * * * *', 'Toutes les heures'],
    ['5 * * * *', 'Toutes les heures à 05'],
    ['0 */6 * * *', 'Toutes les 6 heures'],
    ['30 */2 * * *', 'Toutes les 2 heures à 30'],
    ['0 4 * * *', 'À 4 h 00'],
    ['0 6 * * 1', 'À 6 h 00, le lundi'],
    ['30 8,20 * * 1-5', 'À 8 h 30, 20 h 30, en semaine'],
    ['0 3 1 * *', 'À 3 h 00, le 1er du mois'],
    ['0 3 15 * *', 'À 3 h 00, le 15 du mois'],
    ['0 */6 * 7 *', 'Toutes les 6 heures, en juillet'],
    ['0 4 * * 0,6', 'À 4 h 00, le week-end'],
    ['0 4 * * 6,7', 'À 4 h 00, le week-end'],
    ['0 4 * * 1-3,7', 'À 4 h 00, le du lundi au mercredi, dimanche'],
    ['0 0 * 1-3,12 *', 'À 0 h 00, en du janvier au mars, décembre'],
  ])('%s reads "%s"', (text, words) => {
    expect(describeCron(cron(text), fr)).toBe(words);
  });

  it.each([
    // the check fails
    '5 4 * * 1#2',
    // no reading of the time
    '*/5 */2 * * *',
    '0 1-5 * * *',
    // day of month and day of week together, or a day that has no name
    '0 4 1 * 1',
    '0 4 * * 8',
    '0 4 * * 17',
    '0 4 */2 * *',
    // months are numbered from 1
    '0 4 * 0 *',
    '0 4 * 13 *',
  ])('%s stays raw', (text) => {
    expect(describeCron(cron(text), fr)).toBe(text);
  });

  it('keeps the built fragments French in the English interface', () => {
    expect(describeCron(cron('*/15 * * * *'), en)).toBe('Every 15 minutes');
    expect(describeCron(cron('30 */2 * * *'), en)).toBe('Every 2 hours à 30');
    expect(describeCron(cron('0 6 * * 1'), en)).toBe('À 6 h 00, le Monday');
    expect(describeCron(cron('30 8 * * 1-5'), en)).toBe('À 8 h 30, on weekdays');
    expect(describeCron(cron('0 3 1 7 *'), en)).toBe('À 3 h 00, le 1er du mois, en July');
  });
});

describe('cron check', () => {
  it.each([
    ['0 4 * * *', null],
    ['*/5 1,2 1-31 */2 0-6', null],
    [' 4 * * *', 'Champ « minute » invalide'],
    ['0 4h * * *', 'Champ « heure » invalide'],
    ['0 4 L * *', 'Champ « jour du mois » invalide'],
    ['0 4 * JAN *', 'Champ « mois » invalide'],
    ['5 4 * * 1#2', 'Champ « jour de la semaine » invalide'],
    // the first field that fails is named
    ['x 4 * * y', 'Champ « minute » invalide'],
  ])('%s', (text, message) => {
    expect(checkCron(cron(text), fr)).toBe(message);
  });

  it('refuses a field over 64 characters and names the translated fields in English', () => {
    expect(checkCron({ ...cron('0 4 * * *'), minute: '1,'.repeat(32) + '1' }, fr)).toBe('Champ « minute » invalide');
    expect(checkCron({ ...cron('0 4 * * *'), minute: '1,'.repeat(31) + '1' }, fr)).toBeNull();
    expect(checkCron(cron('0 4 * * 1#2'), en)).toBe('Invalid “day of the week” field');
    expect(checkCron(cron('0 x * * *'), en)).toBe('Invalid “heure” field');
  });
});

describe('presets', () => {
  it('marks a preset only while all five fields match it', () => {
    const monday = CRON_PRESETS.find((p) => p.label === 'Lundi à 6 h')!;
    expect(sameCron(cron('0 6 * * 1'), monday.cron)).toBe(true);
    expect(sameCron(cron('0 6 * * 2'), monday.cron)).toBe(false);
    expect(CRON_PRESETS.filter((p) => sameCron(cron('0 6 * * 1'), p.cron))).toHaveLength(1);
    for (const p of CRON_PRESETS) expect(checkCron(p.cron, fr)).toBeNull();
  });
});
