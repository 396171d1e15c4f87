import { describe, expect, it } from 'vitest';
import { createTranslator, formatArgs } from '../src/i18n/translate';

// A small table in the shape of the shared one: exact entries and placeholder keys.
const table = {
  Annuler: 'Cancel',
  'Clé API refusée par le panel': 'API key rejected by the panel',
  'Clé admin : {0}': 'Admin key: {0}',
  'Connexion impossible : {0}': 'Connection failed: {0}',
  '{0} : {1}': '{0}: {1}',
  '« {0} » : {1}': '“{0}”: {1}',
  '{0} connecté{1}': '{0} connected',
  'de {0} à {1}': 'to {1} from {0}',
  'A({0})': 'B({0})',
  y: 'Y',
  'ligne\nsuivante {0}': 'line\nnext {0}',
};

const en = createTranslator(table, 'en');
const fr = createTranslator(table, 'fr');

describe('translateMessage', () => {
  it.each([
    ['an exact entry', 'Annuler', 'Cancel'],
    [
      'a pattern whose capture is an exact entry',
      'Clé admin : Clé API refusée par le panel',
      'Admin key: API key rejected by the panel',
    ],
    ['an unknown text stays French', 'Texte inconnu', 'Texte inconnu'],
    ['an unknown capture stays French inside English', 'Clé admin : erreur bizarre', 'Admin key: erreur bizarre'],
    ['the longest literal wins over a shorter pattern', '« Règle » : Annuler', '“Règle”: Cancel'],
    ['a capture splits at the first separator', 'de X à Y à Z', 'to Y à Z from X'],
    ['English may leave a placeholder out', '3 connectés', '3 connected'],
    ['English may reorder placeholders', 'de Paris à Lyon', 'to Lyon from Paris'],
    ['captures hold line breaks', 'ligne\nsuivante x\ny', 'line\nnext x\ny'],
    ['the empty text', '', ''],
  ])('%s', (_label, text, expected) => {
    expect(en.translateMessage(text)).toBe(expected);
  });

  it('applies patterns at depths 0 to 3 only, exact entries at any depth', () => {
    // the fifth A(...) is reached at depth 4: not an exact entry, so it stays French
    expect(en.translateMessage('A(A(A(A(A(x)))))')).toBe('B(B(B(B(A(x)))))');
    // "y" reached at depth 4 is an exact entry
    expect(en.translateMessage('A(A(A(A(y))))')).toBe('B(B(B(B(Y))))');
  });

  it('nests a pattern inside a pattern', () => {
    expect(en.translateMessage('Connexion impossible : Clé admin : Clé API refusée par le panel')).toBe(
      'Connection failed: Admin key: API key rejected by the panel',
    );
  });

  it('does not substitute placeholders that a translated capture brings along', () => {
    expect(en.translateMessage('de {1} à x')).toBe('to x from {1}');
  });

  it('leaves every text unchanged in French', () => {
    expect(fr.translateMessage('Clé admin : Clé API refusée par le panel')).toBe(
      'Clé admin : Clé API refusée par le panel',
    );
    expect(fr.translateMessage('Annuler')).toBe('Annuler');
  });
});

describe('uiText and formatArgs', () => {
  it('looks the French text up in English, falls back to it, and fills arguments untranslated', () => {
    expect(en.uiText('Annuler')).toBe('Cancel');
    expect(en.uiText('Pas dans la table')).toBe('Pas dans la table');
    expect(en.uiText('Clé admin : {0}', 'Annuler')).toBe('Admin key: Annuler');
    expect(fr.uiText('Clé admin : {0}', 'x')).toBe('Clé admin : x');
  });

  it('does not run patterns on page texts', () => {
    expect(en.uiText('Clé admin : Annuler')).toBe('Clé admin : Annuler');
  });

  it.each([
    ['{0} et {1}', ['a'], 'a et {1}'],
    ['{0} et {1}', [], '{0} et {1}'],
    ['{1}-{0}-{1}', ['a', 'b'], 'b-a-b'],
    ['{0}', [2.5], '2.5'],
    ['{0}', [null], 'null'],
    ['{0} {1}', ['{1}', 'x'], '{1} x'],
  ] as [string, unknown[], string][])('formatArgs(%j, %j) gives %j', (template, args, expected) => {
    expect(formatArgs(template, ...args)).toBe(expected);
  });
});

describe('formatDecimal and unitLabel', () => {
  it.each([
    [2.25, 1, '2,3', '2.3'],
    [3, 1, '3,0', '3.0'],
    [0.125, 2, '0,13', '0.13'],
    [1234.5, 0, '1235', '1235'],
    [1.005, 2, '1,00', '1.00'], // 1.005 is stored just below 1.005
    [12.345, 1, '12,3', '12.3'],
  ])('%d with %d digits: %s in French, %s in English', (value, digits, inFrench, inEnglish) => {
    expect(fr.formatDecimal(value, digits)).toBe(inFrench);
    expect(en.formatDecimal(value, digits)).toBe(inEnglish);
  });

  it('writes one digit by default', () => {
    expect(fr.formatDecimal(7)).toBe('7,0');
  });

  it.each([
    ['Go', 'GB'],
    ['Mo', 'MB'],
    ['Ko', 'KB'],
    ['o', 'B'],
    ['o/s', 'B/s'],
    ['Mo/s', 'MB/s'],
    ['%', '%'],
  ])('unitLabel(%s) is %s in English and unchanged in French', (unit, english) => {
    expect(en.unitLabel(unit)).toBe(english);
    expect(fr.unitLabel(unit)).toBe(unit);
  });

  it('gives the page locale of each language', () => {
    expect(en.locale).toBe('en-GB');
    expect(fr.locale).toBe('fr-FR');
  });
});
