import { describe, expect, it } from 'vitest';
import type { PanelProfile, Rule } from '../src/bridge/types';
import { formatArgs } from '../src/i18n';
import { createTranslator } from '../src/i18n/translate';
import table from '../src/i18n/en.json';
import {
  changeMetric,
  checkRule,
  checkWebhookUrl,
  deliveryLine,
  minutesField,
  namesFromText,
  newRule,
  ruleSummary,
  serversSummary,
  toggleServer,
  type ServerChoice,
} from '../src/views/alertRules';

const t = (s: string, ...args: (string | number)[]) => formatArgs(s, ...args);

const rule = (change: Partial<Rule> = {}): Rule => ({ ...newRule('cpu', [], t, 'r1'), ...change });

describe('new rules and metric changes', () => {
  it('ticks every webhook and takes the metric defaults', () => {
    const r = newRule('disk', ['w1', 'w2', 'w3'], t, 'x');
    expect(r).toMatchObject({ name: 'Disque presque plein', threshold: 90, for_mins: 0, cooldown_mins: 360 });
    expect(r.webhooks).toEqual(['w1', 'w2', 'w3']);
    expect(r.notify_resolved).toBe(false);
    expect(newRule('cpu', [], t).notify_resolved).toBe(true);
    expect(newRule('leave', [], t).notify_resolved).toBe(false);
  });
  it('renames only a rule that kept its label', () => {
    const disk = changeMetric(rule(), 'disk', t);
    expect(disk).toMatchObject({ name: 'Disque presque plein', threshold: 90, for_mins: 0, cooldown_mins: 360 });
    expect(changeMetric(rule({ name: 'Mon CPU' }), 'disk', t).name).toBe('Mon CPU');
    expect(changeMetric(rule({ notify_resolved: true }), 'disk', t).notify_resolved).toBe(true);
  });
});

describe('the rule check', () => {
  const cases: [Partial<Rule>, string | null][] = [
    [{}, null],
    [{ name: '  ' }, 'Donne un nom à la règle'],
    [{ name: 'é'.repeat(81) }, 'Nom trop long (80 caractères max)'],
    [{ threshold: 0 }, 'Le seuil doit être compris entre 1 et 1000 %'],
    [{ threshold: 1000 }, null],
    [{ threshold: 1001 }, 'Le seuil doit être compris entre 1 et 1000 %'],
    [{ metric: 'stopped', threshold: 0 }, null],
    [{ metric: 'stopped', for_mins: 2000 }, 'Durée : 0 à 1440 minutes'],
    [{ for_mins: minutesField('abc') }, 'Durée : 0 à 1440 minutes'],
    [{ cooldown_mins: 10080 }, null],
    [{ cooldown_mins: 10081 }, 'Délai entre deux alertes : 0 à 10080 minutes'],
    [{ all_servers: false }, 'Choisis au moins un serveur'],
    [{ names: ['a'.repeat(65)] }, 'Liste de joueurs invalide (100 pseudos de 64 caractères max)'],
    [{ metric: 'stopped', desktop: false }, 'Choisis au moins une façon de prévenir (bureau ou webhook)'],
  ];
  it.each(cases)('%o gives %s', (change, message) => expect(checkRule(rule(change), t)).toBe(message));
  it('reads the number fields and the names', () => {
    expect(minutesField('')).toBe(0);
    expect(minutesField('12.6')).toBe(13);
    expect(minutesField('-5')).toBe(0);
    expect(namesFromText(' Bob \n\n Alice\n')).toEqual(['Bob', 'Alice']);
    expect(namesFromText(Array.from({ length: 120 }, (_, i) => `p${i}`).join('\n'))).toHaveLength(100);
    expect(toggleServer(['a', 'b'], 'a', true)).toEqual(['b', 'a']);
    expect(toggleServer(['a', 'b'], 'a', false)).toEqual(['b']);
  });
});

describe('summaries', () => {
  const panels: PanelProfile[] = [{ id: 'p1', name: 'Forge', base_url: 'https://x', has_admin: false }];
  const servers: ServerChoice[] = [{ key: 'p1/a', panelId: 'p1', panelName: 'Forge', identifier: 'a', name: 'Lobby' }];
  it('describes the condition', () => {
    expect(ruleSummary(rule({ for_mins: 90 }), t)).toBe('CPU > 90 % pendant 1 h 30');
    expect(ruleSummary(rule({ metric: 'memory', for_mins: 120 }), t)).toBe('Mémoire > 90 % pendant 2 h');
    expect(ruleSummary(rule({ metric: 'empty', for_mins: 5 }), t)).toBe('Aucun joueur pendant 5 min');
    expect(ruleSummary(rule({ metric: 'join', names: ['Ann', 'Bo', 'Cy', 'Di'] }), t)).toBe(
      'Ann, Bo, Cy… se connectent',
    );
    expect(ruleSummary(rule({ metric: 'leave' }), t)).toBe('Un joueur se déconnecte');
  });
  it('builds the player sentences whole in each language, for one player and for several', () => {
    const en = createTranslator(table as Record<string, string>, 'en').uiText;
    const cases: [Rule['metric'], string[], string, string][] = [
      ['join', [], 'Un joueur se connecte', 'A player connects'],
      ['join', ['Ann'], 'Ann se connecte', 'Ann connects'],
      ['join', ['Ann', 'Bo', 'Cy', 'Di'], 'Ann, Bo, Cy… se connectent', 'Ann, Bo, Cy… connect'],
      ['leave', [], 'Un joueur se déconnecte', 'A player disconnects'],
      ['leave', ['Ann'], 'Ann se déconnecte', 'Ann disconnects'],
      ['leave', ['Ann', 'Bo'], 'Ann, Bo se déconnectent', 'Ann, Bo disconnect'],
    ];
    for (const [metric, names, french, english] of cases) {
      expect(ruleSummary(rule({ metric, names }), t)).toBe(french);
      expect(ruleSummary(rule({ metric, names }), en)).toBe(english);
    }
  });
  it('describes the servers', () => {
    const on = (s: string[]) => serversSummary(rule({ all_servers: false, servers: s }), panels, servers, t);
    expect(serversSummary(rule(), panels, servers, t)).toBe('Tous les serveurs');
    expect(on(['p1/a', 'p1/b', 'p1/c', 'p1/d'])).toBe('Lobby + 3 autres');
    expect(on(['p9/*'])).toBe('Tout panel supprimé');
    expect(on(['p1/*', 'p1/zz'])).toBe('Tout Forge, zz');
    expect(on([])).toBe('Aucun serveur');
  });
  it('tells the last delivery, its failure in the native text translated', () => {
    const now = 1_700_000_000_000;
    const line = (status: Parameters<typeof deliveryLine>[0]) => deliveryLine(status, now, t, (s) => s);
    expect(line(undefined)).toBe('Jamais utilisé');
    expect(line({ ok: true, at: now / 1000 - 30, error: null })).toBe("Dernier envoi réussi à l'instant");
    expect(line({ ok: false, at: now / 1000 - 7200, error: null })).toBe('Échec il y a 2 h : erreur inconnue');
    expect(line({ ok: false, at: now / 1000 - 600, error: 'Délai dépassé' })).toBe(
      'Échec il y a 10 min : Délai dépassé',
    );
    const en = createTranslator(table as Record<string, string>, 'en');
    expect(
      deliveryLine(
        { ok: false, at: now / 1000 - 5, error: 'Connexion impossible : Délai dépassé' },
        now,
        en.uiText,
        en.translateMessage,
      ),
    ).toBe('Failed just now: Cannot connect: Timed out');
  });
});

describe('the page URL check', () => {
  it.each([
    ['discord', 'https://discord.com/api/webhooks/123/abc_DEF-1', null],
    ['discord', 'https://canary.discordapp.com/api/webhooks/1/x?wait=true', null],
    ['discord', 'https://hooks.example.com/api/webhooks/1/x', 'discord'],
    ['discord', 'http://discord.com/api/webhooks/1/x', 'discord'],
    ['http', 'https://hooks.example.com/x', null],
    ['http', 'ftp://x', 'http'],
    ['http', 'https:///x', 'http'],
    ['http', '   ', null],
  ] as const)('%s %s', (kind, url, fault) => {
    const r = checkWebhookUrl(kind, url, t);
    if (fault === null) expect(r).toBeNull();
    else
      expect(r).toBe(
        fault === 'discord'
          ? "Colle l'URL donnée par Discord (Paramètres du salon › Intégrations › Webhooks)"
          : "L'URL doit commencer par http:// ou https://",
      );
  });
});
