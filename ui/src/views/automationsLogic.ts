// The automations dialog's logic: summaries, new steps and triggers, and the editor's check.

import type { Automation, PowerSignal, Rule, RunStatus, Step, Target, Trigger, Webhook } from '../bridge/types';
import type { ServerChoice } from './alertRules';

type Text = (french: string, ...args: (string | number)[]) => string;

export const STEP_KINDS: { kind: Step['kind']; label: string; icon: string }[] = [
  { kind: 'command', label: 'Commande console', icon: '⌨' },
  { kind: 'power', label: 'Démarrer / arrêter', icon: '⏻' },
  { kind: 'wait', label: 'Attendre', icon: '⏱' },
  { kind: 'waitFor', label: 'Attendre un état', icon: '⏳' },
  { kind: 'webhook', label: 'Webhook', icon: '🔗' },
  { kind: 'notify', label: 'Notification', icon: '🔔' },
];

export const SIGNALS: { signal: PowerSignal; label: string }[] = [
  { signal: 'start', label: 'Démarrer' },
  { signal: 'stop', label: 'Arrêter' },
  { signal: 'restart', label: 'Redémarrer' },
  { signal: 'kill', label: "Forcer l'arrêt de" },
];

export const DAYS = ['Lun', 'Mar', 'Mer', 'Jeu', 'Ven', 'Sam', 'Dim'];
export const EMPTY_TARGET: Target = { panelId: '', identifier: '' };
export const MAX_STEPS = 30;

export const stepInfo = (kind: Step['kind']) => STEP_KINDS.find((s) => s.kind === kind) ?? STEP_KINDS[0];
export const hasTarget = (s: Step): s is Extract<Step, { target: Target }> =>
  s.kind === 'command' || s.kind === 'power' || s.kind === 'waitFor';
export const isEmptyTarget = (t: Target) => t.panelId === '' && t.identifier === '';

export function newAutomation(id: string = crypto.randomUUID()): Automation {
  return { id, name: '', enabled: true, trigger: { kind: 'manual' }, steps: [] };
}

export function newTrigger(kind: Trigger['kind'], rules: readonly Rule[]): Trigger {
  if (kind === 'schedule') return { kind, time: '04:00', days: [0, 1, 2, 3, 4, 5, 6] };
  if (kind === 'alert') return { kind, ruleId: rules[0]?.id ?? '' };
  return { kind: 'manual' };
}

/** The target of a step added now: the last one used, else the alert's server or the first server. */
export function nextTarget(a: Automation, servers: readonly ServerChoice[]): Target {
  for (let i = a.steps.length - 1; i >= 0; i--) {
    const s = a.steps[i];
    if (hasTarget(s)) return { ...s.target };
  }
  if (a.trigger.kind === 'alert' || servers.length === 0) return { ...EMPTY_TARGET };
  return { panelId: servers[0].panelId, identifier: servers[0].identifier };
}

export function newStep(kind: Step['kind'], target: Target): Step {
  switch (kind) {
    case 'command':
      return { kind, target, command: '' };
    case 'power':
      return { kind, target, signal: 'restart' };
    case 'wait':
      return { kind, seconds: 60 };
    case 'waitFor':
      return { kind, target, state: 'offline', timeoutSecs: 300 };
    case 'webhook':
      return { kind, webhookId: '', message: '' };
    default:
      return { kind: 'notify', message: '' };
  }
}

/** A number field: truncated towards zero; 0 when empty or not a number. */
export function secondsField(text: string): number {
  const n = Math.trunc(Number(text));
  return Number.isFinite(n) ? n : 0;
}

export function moveStep(steps: Step[], i: number, by: -1 | 1): Step[] {
  const j = i + by;
  if (j < 0 || j >= steps.length) return steps;
  const out = [...steps];
  [out[i], out[j]] = [out[j], out[i]];
  return out;
}

// shown in French in both languages
export function durationText(seconds: number): string {
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = seconds % 60;
  const parts = [h ? `${h} h` : '', m ? `${m} min` : '', s ? `${s} s` : ''].filter((p) => p !== '');
  return parts.length ? parts.join(' ') : '0 s';
}

export function triggerSummary(trigger: Trigger, rules: readonly Rule[], t: Text): string {
  if (trigger.kind === 'manual') return t('À la main');
  if (trigger.kind === 'schedule') {
    const days =
      trigger.days.length === 7
        ? t('tous les jours')
        : [...trigger.days]
            .sort((a, b) => a - b)
            .map((d) => t(DAYS[d] ?? String(d)))
            .join(', ');
    return `${days} à ${trigger.time}`;
  }
  const rule = rules.find((r) => r.id === trigger.ruleId);
  return t('Quand « {0} » se déclenche', rule ? rule.name : t('règle supprimée'));
}

export function targetName(target: Target, servers: readonly ServerChoice[], t: Text): string {
  if (isEmptyTarget(target)) return t("le serveur de l'alerte");
  return (
    servers.find((s) => s.panelId === target.panelId && s.identifier === target.identifier)?.name ?? target.identifier
  );
}

export function stepSummary(
  step: Step,
  servers: readonly ServerChoice[],
  webhooks: readonly Webhook[],
  t: Text,
): string {
  const text = (s: string) => (s.trim() === '' ? '…' : s.trim());
  switch (step.kind) {
    case 'command':
      return t('Envoyer « {0} » à {1}', text(step.command), targetName(step.target, servers, t));
    case 'power':
      return `${t(SIGNALS.find((s) => s.signal === step.signal)?.label ?? step.signal)} ${targetName(step.target, servers, t)}`;
    case 'wait':
      return t('Attendre {0}', durationText(step.seconds));
    case 'waitFor':
      return t(
        'Attendre que {0} soit {1} (max {2})',
        targetName(step.target, servers, t),
        t(step.state === 'running' ? 'démarré' : 'arrêté'),
        durationText(step.timeoutSecs),
      );
    case 'webhook':
      return t(
        'Envoyer à {0} : « {1} »',
        webhooks.find((w) => w.id === step.webhookId)?.name ?? t('un webhook'),
        text(step.message),
      );
    default:
      return t('Notification : « {0} »', text(step.message));
  }
}

export function checkAutomation(
  a: Automation,
  rules: readonly Rule[],
  webhooks: readonly Webhook[],
  t: Text,
): string | null {
  if (a.name.trim() === '') return t("Donne un nom à l'automatisation");
  if (a.trigger.kind === 'schedule') {
    if (!/^([01]\d|2[0-3]):[0-5]\d$/.test(a.trigger.time)) return t('Heure invalide (HH:MM)');
    if (a.trigger.days.length === 0) return t('Choisis au moins un jour');
  }
  if (a.trigger.kind === 'alert') {
    const id = a.trigger.ruleId;
    if (!rules.some((r) => r.id === id)) return t("Choisis la règle d'alerte");
  }
  if (a.steps.length === 0) return t('Ajoute au moins une étape');
  for (let i = 0; i < a.steps.length; i++) {
    const problem = stepProblem(a.steps[i], a.trigger.kind === 'alert', webhooks);
    if (problem) return t('Étape {0} : {1}', i + 1, t(problem));
  }
  return null;
}

function stepProblem(s: Step, alert: boolean, webhooks: readonly Webhook[]): string | null {
  if (hasTarget(s) && isEmptyTarget(s.target) && !alert) return 'choisis le serveur visé';
  switch (s.kind) {
    case 'command':
      return s.command.trim() === '' || /[\r\n]/.test(s.command) ? 'commande vide' : null;
    case 'wait':
      return s.seconds < 1 || s.seconds > 3600 ? 'attente entre 1 s et 1 h' : null;
    case 'waitFor':
      return s.timeoutSecs < 10 || s.timeoutSecs > 1800 ? 'délai entre 10 s et 30 min' : null;
    case 'webhook':
      if (!webhooks.some((w) => w.id === s.webhookId)) return 'choisis le webhook';
      return s.message.trim() === '' ? 'message vide' : null;
    case 'notify':
      return s.message.trim() === '' ? 'message vide' : null;
    default:
      return null;
  }
}

export type StatusLine = { text: string; tone: 'info' | 'ok' | 'bad' } | null;

/** `msg` translates the runner's own texts (reason and message). */
export function statusLine(
  status: RunStatus | undefined,
  locale: string,
  t: Text,
  msg: (text: string) => string,
): StatusLine {
  if (!status) return null;
  if (status.running) return { text: t('En cours · étape {0}', (status.step ?? 0) + 1), tone: 'info' };
  const when = new Date(status.at * 1000).toLocaleString(locale, { dateStyle: 'short', timeStyle: 'short' });
  return {
    text: `${status.ok ? '✓' : '✗'} ${when} (${msg(status.reason)}) · ${msg(status.message)}`,
    tone: status.ok ? 'ok' : 'bad',
  };
}
