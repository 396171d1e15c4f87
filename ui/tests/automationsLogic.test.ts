import { describe, expect, it } from 'vitest';
import type { Automation, Rule, Step } from '../src/bridge/types';
import { formatArgs } from '../src/i18n';
import type { ServerChoice } from '../src/views/alertRules';
import {
  checkAutomation,
  durationText,
  moveStep,
  newAutomation,
  newStep,
  newTrigger,
  nextTarget,
  secondsField,
  statusLine,
  stepSummary,
  triggerSummary,
} from '../src/views/automationsLogic';

const t = (s: string, ...args: (string | number)[]) => formatArgs(s, ...args);
const servers: ServerChoice[] = [
  { key: 'p1/a', panelId: 'p1', panelName: 'Forge', identifier: 'a', name: 'Lobby' },
  { key: 'p1/b', panelId: 'p1', panelName: 'Forge', identifier: 'b', name: 'Survie' },
];
const rules = [{ id: 'r1', name: 'CPU' } as Rule];
const auto = (change: Partial<Automation>): Automation => ({ ...newAutomation('x'), name: 'Nuit', ...change });

describe('summaries', () => {
  it('reads triggers and steps', () => {
    expect(triggerSummary(newTrigger('schedule', rules), rules, t)).toBe('tous les jours à 04:00');
    expect(triggerSummary({ kind: 'schedule', time: '04:00', days: [4, 0] }, rules, t)).toBe('Lun, Ven à 04:00');
    expect(triggerSummary({ kind: 'alert', ruleId: 'gone' }, rules, t)).toBe('Quand « règle supprimée » se déclenche');
    expect(durationText(3725)).toBe('1 h 2 min 5 s');
    expect(durationText(0)).toBe('0 s');
    const power: Step = { kind: 'power', target: { panelId: 'p1', identifier: 'a' }, signal: 'kill' };
    expect(stepSummary(power, servers, [], t)).toBe("Forcer l'arrêt de Lobby");
    expect(stepSummary({ kind: 'wait', seconds: 3600 }, servers, [], t)).toBe('Attendre 1 h');
    const cmd: Step = { kind: 'command', target: { panelId: '', identifier: '' }, command: ' ' };
    expect(stepSummary(cmd, servers, [], t)).toBe("Envoyer « … » à le serveur de l'alerte");
    expect(stepSummary({ kind: 'webhook', webhookId: 'w', message: 'hi' }, servers, [], t)).toBe(
      'Envoyer à un webhook : « hi »',
    );
  });
});

describe('new steps', () => {
  it('follow the last target, else the alert or the first server', () => {
    const b = { panelId: 'p1', identifier: 'b' };
    expect(nextTarget(auto({ steps: [newStep('power', b), newStep('wait', b)] }), servers)).toEqual(b);
    expect(nextTarget(auto({}), servers)).toEqual({ panelId: 'p1', identifier: 'a' });
    expect(nextTarget(auto({}), [])).toEqual({ panelId: '', identifier: '' });
    expect(nextTarget(auto({ trigger: { kind: 'alert', ruleId: 'r1' } }), servers)).toEqual({
      panelId: '',
      identifier: '',
    });
    expect(secondsField('12.9')).toBe(12);
    expect(secondsField('x')).toBe(0);
    const steps = [newStep('wait', b), newStep('notify', b)];
    expect(moveStep(steps, 0, -1)).toBe(steps);
    expect(moveStep(steps, 0, 1).map((s) => s.kind)).toEqual(['notify', 'wait']);
  });
});

describe('the editor check', () => {
  const empty = { panelId: '', identifier: '' };
  const cases: [Partial<Automation>, string | null][] = [
    [{ steps: [{ kind: 'notify', message: 'x' }] }, null],
    [{ name: ' ' }, "Donne un nom à l'automatisation"],
    [{ trigger: { kind: 'schedule', time: '7:05', days: [0] } }, 'Heure invalide (HH:MM)'],
    [{ trigger: { kind: 'schedule', time: '07:05', days: [] } }, 'Choisis au moins un jour'],
    [{ trigger: { kind: 'alert', ruleId: 'gone' } }, "Choisis la règle d'alerte"],
    [{}, 'Ajoute au moins une étape'],
    [{ steps: [{ kind: 'command', target: empty, command: 'x' }] }, 'Étape 1 : choisis le serveur visé'],
    [
      { trigger: { kind: 'alert', ruleId: 'r1' }, steps: [{ kind: 'command', target: empty, command: 'a\nb' }] },
      'Étape 1 : commande vide',
    ],
    [
      {
        steps: [
          { kind: 'notify', message: 'x' },
          { kind: 'wait', seconds: 3601 },
        ],
      },
      'Étape 2 : attente entre 1 s et 1 h',
    ],
    [{ steps: [{ kind: 'wait', seconds: 3600 }] }, null],
    [{ steps: [{ kind: 'webhook', webhookId: 'w9', message: 'x' }] }, 'Étape 1 : choisis le webhook'],
  ];
  it.each(cases)('%o gives %s', (change, message) => expect(checkAutomation(auto(change), rules, [], t)).toBe(message));
});

describe('status lines', () => {
  it('tells a run in progress and a finished one', () => {
    const running = { at: 0, running: true, ok: true, step: 2, message: 'étape 3', reason: 'manuel' };
    expect(statusLine(running, 'fr-FR', t, (s) => s)).toEqual({ text: 'En cours · étape 3', tone: 'info' });
    const failed = { ...running, running: false, ok: false, message: "échec à l'étape 3 : arrêtée" };
    const line = statusLine(failed, 'fr-FR', t, (s) => s.toUpperCase());
    expect(line?.tone).toBe('bad');
    expect(line?.text).toMatch(/^✗ .* \(MANUEL\) · ÉCHEC À L'ÉTAPE 3 : ARRÊTÉE$/);
    expect(statusLine(undefined, 'fr-FR', t, (s) => s)).toBeNull();
  });
});
