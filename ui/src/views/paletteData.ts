// The command palette's entries and how a query picks and orders them.

import type { MonitorViews, PanelProfile, PowerSignal } from '../bridge/types';

export type PaletteAction =
  | { kind: 'home' }
  | { kind: 'appSettings' }
  | { kind: 'alerts' }
  | { kind: 'automations' }
  | { kind: 'addPanel' }
  | { kind: 'refresh' }
  | { kind: 'panel'; panelId: string }
  | { kind: 'server'; panelId: string; identifier: string; tab?: string }
  | { kind: 'power'; panelId: string; identifier: string; signal: PowerSignal; serverName: string };

export interface PaletteItem {
  id: string;
  icon: string;
  label: string;
  hint: string;
  keywords: string;
  action: PaletteAction;
  rank?: number;
  confirm?: boolean;
}

type Text = (french: string) => string;

const RESULTS_MAX = 40;

const POWER_ENTRIES: { signal: PowerSignal; label: string; when: string[]; confirm: boolean }[] = [
  { signal: 'start', label: 'Démarrer', when: ['offline'], confirm: false },
  { signal: 'restart', label: 'Redémarrer', when: ['running'], confirm: true },
  { signal: 'stop', label: 'Arrêter', when: ['running', 'starting'], confirm: true },
];

// the last two are shown in French in both languages
const STATE_WORDS: Record<string, string> = {
  running: 'en ligne',
  starting: 'démarrage',
  stopping: 'arrêt',
  offline: 'hors ligne',
};
const FRENCH_STATE_WORDS: Record<string, string> = { suspended: 'suspendu', installing: 'installation' };

export function stateWord(state: string, t: Text): string {
  if (STATE_WORDS[state]) return t(STATE_WORDS[state]);
  return FRENCH_STATE_WORDS[state] ?? state;
}

export function buildItems(
  overview: MonitorViews | null,
  panels: readonly PanelProfile[],
  recent: readonly string[],
  t: Text,
): PaletteItem[] {
  const items: PaletteItem[] = [
    {
      id: 'home',
      icon: '⌂',
      label: t('Accueil Vorn'),
      hint: '',
      keywords: t('home accueil tableau'),
      action: { kind: 'home' },
      rank: 0,
    },
    {
      id: 'settings',
      icon: '⚙',
      label: t('Paramètres et sauvegarde de Vorn'),
      hint: '',
      keywords: t('réglages options notifications export import'),
      action: { kind: 'appSettings' },
    },
    {
      id: 'alerts',
      icon: '🔔',
      label: t("Règles d'alerte et webhooks"),
      hint: '',
      keywords: t('discord cpu ram mémoire disque vide notification seuil'),
      action: { kind: 'alerts' },
    },
    {
      id: 'automations',
      icon: '⚙',
      label: t('Automatisations'),
      hint: '',
      keywords: t('script redémarrage programmé heure tâche action automatique'),
      action: { kind: 'automations' },
    },
    {
      id: 'add',
      icon: '+',
      label: t('Ajouter un panel'),
      hint: '',
      keywords: t('nouveau connexion clé api'),
      action: { kind: 'addPanel' },
    },
    {
      id: 'refresh',
      icon: '↻',
      label: t('Actualiser tous les panels'),
      hint: '',
      keywords: t('recharger rafraîchir'),
      action: { kind: 'refresh' },
    },
  ];
  for (const p of panels) {
    items.push({
      id: 'p/' + p.id,
      icon: '▣',
      label: p.name,
      hint: t('Accueil du panel'),
      keywords: 'panel',
      action: { kind: 'panel', panelId: p.id },
      rank: 1,
    });
  }
  for (const p of overview?.panels ?? []) {
    for (const s of p.servers) {
      const key = `${p.panelId}/${s.identifier}`;
      const at = recent.indexOf(key);
      items.push({
        id: 's/' + key,
        icon: '●',
        label: s.name,
        hint: `${p.name} · ${stateWord(s.state, t)}`,
        keywords: `${s.identifier} ${s.node} serveur`,
        action: { kind: 'server', panelId: p.panelId, identifier: s.identifier },
        rank: at >= 0 ? 2 + at : 20,
      });
      for (const e of POWER_ENTRIES) {
        if (!e.when.includes(s.state)) continue;
        items.push({
          id: `w/${key}/${e.signal}`,
          icon: '⏻',
          label: `${t(e.label)} ${s.name}`,
          hint: p.name,
          keywords: t('alimentation power'),
          action: { kind: 'power', panelId: p.panelId, identifier: s.identifier, signal: e.signal, serverName: s.name },
          confirm: e.confirm,
        });
      }
    }
  }
  return items;
}

/** Lower case without diacritics, so that "é" matches "e". */
export function fold(text: string): string {
  return text
    .toLowerCase()
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '');
}

const WORD_STARTS = new Set([' ', '\t', '\n', '\r', '›', '·', '-', '_', '[', '(']);

function isWordStart(ch: string): boolean {
  return WORD_STARTS.has(ch) || /\s/.test(ch);
}

export function matchItems(items: readonly PaletteItem[], query: string, locale: string): PaletteItem[] {
  const words = fold(query)
    .split(/\s+/)
    .filter((w) => w !== '');
  if (words.length === 0) {
    const collator = new Intl.Collator(locale);
    return items
      .filter((i) => i.rank !== undefined)
      .sort((a, b) => a.rank! - b.rank! || collator.compare(a.label, b.label))
      .slice(0, RESULTS_MAX);
  }
  const scored: { item: PaletteItem; score: number; order: number }[] = [];
  items.forEach((item, order) => {
    const label = fold(item.label);
    const hint = fold(item.hint + ' ' + item.keywords);
    let score = 0;
    for (const w of words) {
      const at = label.indexOf(w);
      if (at >= 0) score += at === 0 ? 30 : isWordStart(label[at - 1]) ? 20 : 10;
      else if (hint.includes(w)) score += 4;
      else return;
    }
    score -= item.label.length / 50;
    if (item.rank !== undefined) score += 5 - Math.min(item.rank, 20) / 4;
    scored.push({ item, score, order });
  });
  scored.sort((a, b) => b.score - a.score || a.order - b.order);
  return scored.slice(0, RESULTS_MAX).map((s) => s.item);
}

/** The recent-servers list with a key put first. */
export function recordRecent(list: readonly string[], key: string): string[] {
  return [key, ...list.filter((k) => k !== key)].slice(0, 8);
}
