// The alert rules dialog's logic: new rules, the checks before a save, the summaries and status lines.

import type { DeliveryStatus, MonitorViews, PanelProfile, Rule, RuleMetric, WebhookKind } from '../bridge/types';

type Text = (french: string, ...args: (string | number)[]) => string;

export interface MetricInfo {
  metric: RuleMetric;
  label: string;
  icon: string;
  threshold: number;
  for_mins: number;
  cooldown_mins: number;
}

export const METRICS: MetricInfo[] = [
  { metric: 'cpu', label: 'CPU élevé', icon: '⚡', threshold: 90, for_mins: 5, cooldown_mins: 30 },
  { metric: 'memory', label: 'Mémoire élevée', icon: '▦', threshold: 90, for_mins: 5, cooldown_mins: 30 },
  { metric: 'disk', label: 'Disque presque plein', icon: '◔', threshold: 90, for_mins: 0, cooldown_mins: 360 },
  { metric: 'empty', label: 'Serveur vide', icon: '∅', threshold: 0, for_mins: 30, cooldown_mins: 120 },
  { metric: 'stopped', label: 'Arrêt inattendu', icon: '⚠', threshold: 0, for_mins: 0, cooldown_mins: 0 },
  { metric: 'join', label: 'Joueur arrivé', icon: '→', threshold: 0, for_mins: 0, cooldown_mins: 0 },
  { metric: 'leave', label: 'Joueur parti', icon: '←', threshold: 0, for_mins: 0, cooldown_mins: 0 },
];

export const metricInfo = (m: RuleMetric): MetricInfo => METRICS.find((x) => x.metric === m) ?? METRICS[0];
export const isThresholdMetric = (m: RuleMetric) => m === 'cpu' || m === 'memory' || m === 'disk';
export const isPlayerMetric = (m: RuleMetric) => m === 'join' || m === 'leave';

export interface ServerChoice {
  key: string;
  panelId: string;
  panelName: string;
  identifier: string;
  name: string;
}

/** Every server of the last overview, panel by panel; empty without one. */
export function serverChoices(overview: MonitorViews | null): ServerChoice[] {
  return (overview?.panels ?? []).flatMap((p) =>
    p.servers.map((s) => ({
      key: `${p.panelId}/${s.identifier}`,
      panelId: p.panelId,
      panelName: p.name,
      identifier: s.identifier,
      name: s.name,
    })),
  );
}

export function newRule(metric: RuleMetric, webhookIds: string[], t: Text, id: string = crypto.randomUUID()): Rule {
  const m = metricInfo(metric);
  return {
    id,
    name: t(m.label),
    enabled: true,
    metric,
    threshold: m.threshold,
    for_mins: m.for_mins,
    cooldown_mins: m.cooldown_mins,
    all_servers: true,
    servers: [],
    desktop: true,
    webhooks: [...webhookIds],
    notify_resolved: !(metric === 'disk' || metric === 'join' || metric === 'leave'),
    names: [],
  };
}

/** The editor's type list: the new metric's figures, and its label as name when the old label stood there. */
export function changeMetric(rule: Rule, metric: RuleMetric, t: Text): Rule {
  const m = metricInfo(metric);
  const name = rule.name.trim() === t(metricInfo(rule.metric).label) ? t(m.label) : rule.name;
  return { ...rule, metric, name, threshold: m.threshold, for_mins: m.for_mins, cooldown_mins: m.cooldown_mins };
}

/** The threshold: the typed number, 0 for an empty field. */
export function thresholdField(text: string): number {
  return text.trim() === '' ? 0 : Number(text);
}

/** "Pendant" and the cooldown: 0 when empty, else rounded and at least 0 (NaN for text that is no number). */
export function minutesField(text: string): number {
  if (text.trim() === '') return 0;
  return Math.max(0, Math.round(Number(text)));
}

const isIntIn = (v: number, lo: number, hi: number) => Number.isInteger(v) && v >= lo && v <= hi;

export function checkRule(rule: Rule, t: Text): string | null {
  const name = rule.name.trim();
  if (name === '') return t('Donne un nom à la règle');
  if ([...name].length > 80) return t('Nom trop long (80 caractères max)');
  if (isThresholdMetric(rule.metric) && !(rule.threshold >= 1 && rule.threshold <= 1000))
    return t('Le seuil doit être compris entre 1 et 1000 %');
  if (!isIntIn(rule.for_mins, 0, 1440)) return t('Durée : 0 à 1440 minutes');
  if (!isIntIn(rule.cooldown_mins, 0, 10080)) return t('Délai entre deux alertes : 0 à 10080 minutes');
  if (!rule.all_servers && rule.servers.length === 0) return t('Choisis au moins un serveur');
  if (rule.names.length > 100 || rule.names.some((n) => n.trim() === '' || [...n].length > 64))
    return t('Liste de joueurs invalide (100 pseudos de 64 caractères max)');
  if (!rule.desktop && rule.webhooks.length === 0)
    return t('Choisis au moins une façon de prévenir (bureau ou webhook)');
  return null;
}

/** The player names text area: lines trimmed, empty ones dropped, the first 100 kept. */
export function namesFromText(text: string): string[] {
  return text
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '')
    .slice(0, 100);
}

export function toggleServer(servers: string[], key: string, on: boolean): string[] {
  const rest = servers.filter((s) => s !== key);
  return on ? [...rest, key] : rest;
}

// shown in French in both languages
function durationPart(mins: number): string {
  if (!(mins > 0)) return '';
  if (mins < 60) return ` pendant ${mins} min`;
  if (mins % 60 === 0) return ` pendant ${mins / 60} h`;
  return ` pendant ${Math.floor(mins / 60)} h ${String(mins % 60).padStart(2, '0')}`;
}

export function ruleSummary(rule: Rule, t: Text): string {
  const d = durationPart(rule.for_mins);
  switch (rule.metric) {
    case 'cpu':
      return `CPU > ${rule.threshold} %${d}`;
    case 'memory':
      return t('Mémoire > {0} %{1}', rule.threshold, d);
    case 'disk':
      return t('Disque > {0} %{1}', rule.threshold, d);
    case 'empty':
      return t('Aucun joueur{0}', d);
    case 'stopped':
      return t("Le serveur s'arrête sans qu'on l'ait demandé");
    default: {
      const n = rule.names;
      const who = n.length === 0 ? t('Un joueur') : n.length <= 3 ? n.join(', ') : n.slice(0, 3).join(', ') + '…';
      // whole sentences, so that each language conjugates its own verb
      const several = n.length >= 2;
      if (rule.metric === 'join') return several ? t('{0} se connectent', who) : t('{0} se connecte', who);
      return several ? t('{0} se déconnectent', who) : t('{0} se déconnecte', who);
    }
  }
}

export function serversSummary(
  rule: Rule,
  panels: readonly PanelProfile[],
  servers: readonly ServerChoice[],
  t: Text,
): string {
  if (rule.all_servers) return t('Tous les serveurs');
  const names = rule.servers.map((entry) => {
    const slash = entry.indexOf('/');
    if (slash < 0) return entry;
    const panelId = entry.slice(0, slash);
    const rest = entry.slice(slash + 1);
    if (rest === '*') return t('Tout {0}', panels.find((p) => p.id === panelId)?.name ?? t('panel supprimé'));
    return servers.find((s) => s.key === entry)?.name ?? rest;
  });
  if (names.length === 0) return t('Aucun serveur');
  if (names.length <= 2) return names.join(', ');
  return `${names[0]} + ${names.length - 1} autres`;
}

/** `message` translates the native side's failure text. */
export function deliveryLine(
  status: DeliveryStatus | undefined,
  nowMs: number,
  t: Text,
  message: (text: string) => string,
): string {
  if (!status) return t('Jamais utilisé');
  const age = Math.max(0, Math.round(nowMs / 1000 - status.at));
  const when =
    age < 60
      ? t("à l'instant")
      : age < 3600
        ? `il y a ${Math.round(age / 60)} min`
        : `il y a ${Math.round(age / 3600)} h`;
  if (status.ok) return t('Dernier envoi réussi {0}', when);
  return t('Échec {0} : {1}', when, status.error == null ? t('erreur inconnue') : message(status.error));
}

const DISCORD_URL =
  /^https:\/\/(?:(?:ptb|canary)\.)?(?:discord\.com|discordapp\.com)\/api\/webhooks\/\d+\/[A-Za-z0-9_-]+/;

/** The page's check of a typed URL (trimmed); an empty URL passes here. */
export function checkWebhookUrl(kind: WebhookKind, url: string, t: Text): string | null {
  const u = url.trim();
  if (u === '') return null;
  if (kind === 'discord') {
    return DISCORD_URL.test(u)
      ? null
      : t("Colle l'URL donnée par Discord (Paramètres du salon › Intégrations › Webhooks)");
  }
  return /^https?:\/\/[^\s/]/.test(u) ? null : t("L'URL doit commencer par http:// ou https://");
}
