import { describe, expect, it } from 'vitest';
import type { MonitorViews, PanelProfile, ServerView } from '../src/bridge/types';
import { buildItems, fold, matchItems, recordRecent } from '../src/views/paletteData';
import { serverView } from './fixtures';

const t = (s: string) => s;

const srv = (identifier: string, name: string, state: ServerView['state']) => serverView(identifier, state, { name });

const panels: PanelProfile[] = [
  { id: 'p2', name: 'Zeta', base_url: 'https://z', has_admin: false },
  { id: 'p1', name: 'Alpha', base_url: 'https://a', has_admin: false },
];
const overview: MonitorViews = {
  panels: [
    {
      panelId: 'p1',
      name: 'Alpha',
      baseUrl: 'https://a',
      hasAdmin: false,
      servers: [
        srv('s1', 'Survie', 'running'),
        srv('s2', 'Créatif', 'offline'),
        srv('s3', 'Démarreur', 'starting'),
        srv('s4', 'Boîte', 'installing'),
      ],
      players: {},
      error: null,
      ageSecs: 1,
      stops7d: 0,
    },
  ],
  alerts: [],
  history: [],
  stops24h: 0,
};

describe('palette items', () => {
  const items = buildItems(overview, panels, ['p1/s3'], t);

  it('offers power entries by state, with confirmation for restart and stop', () => {
    const power = items.filter((i) => i.action.kind === 'power').map((i) => [i.id, i.label, !!i.confirm]);
    expect(power).toEqual([
      ['w/p1/s1/restart', 'Redémarrer Survie', true],
      ['w/p1/s1/stop', 'Arrêter Survie', true],
      ['w/p1/s2/start', 'Démarrer Créatif', false],
      ['w/p1/s3/stop', 'Arrêter Démarreur', true],
    ]);
  });

  it('offers every tab but the console for each server, after the server item', () => {
    const ids = items.map((i) => i.id);
    const tabs = items.filter((i) => i.id.startsWith('t/p1/s2/'));
    expect(tabs.map((i) => i.id.slice('t/p1/s2/'.length))).toEqual([
      'players',
      'files',
      'backups',
      'schedules',
      'databases',
      'network',
      'startup',
      'users',
      'activity',
      'settings',
    ]);
    expect(tabs[2]).toMatchObject({
      icon: '›',
      label: 'Créatif › Sauvegardes',
      hint: 'Alpha',
      keywords: '',
      action: { kind: 'server', panelId: 'p1', identifier: 's2', tab: 'backups' },
    });
    expect(tabs.every((i) => i.rank === undefined && !i.confirm)).toBe(true);
    expect(ids.indexOf('t/p1/s2/players')).toBe(ids.indexOf('s/p1/s2') + 1);
    expect(ids.indexOf('w/p1/s2/start')).toBe(ids.indexOf('t/p1/s2/settings') + 1);
  });

  it('names states in hints, installing in French', () => {
    const hint = (id: string) => items.find((i) => i.id === id)?.hint;
    expect(hint('s/p1/s1')).toBe('Alpha · en ligne');
    expect(hint('s/p1/s4')).toBe('Alpha · installation');
  });

  it('with no query lists home, panels by label, recent servers, then the others by label', () => {
    const labels = matchItems(items, '  ', 'fr-FR').map((i) => i.label);
    expect(labels).toEqual(['Accueil Vorn', 'Alpha', 'Zeta', 'Démarreur', 'Boîte', 'Créatif', 'Survie']);
  });

  it('finds start power items and starting servers for "demar"', () => {
    const ids = matchItems(items, 'demar', 'fr-FR').map((i) => i.id);
    expect(ids[0]).toBe('s/p1/s3'); // at the start of its label, and ranked as recent
    expect(ids).toContain('w/p1/s2/start');
    expect(ids).not.toContain('s/p1/s1');
  });

  it('scores a label start over a word start over inside, and hints at 4', () => {
    const make = (id: string, label: string, hint = '') => ({
      id,
      icon: '',
      label,
      hint,
      keywords: '',
      action: { kind: 'home' as const },
    });
    const got = matchItems(
      [make('in', 'xxsurv'), make('hint', 'zzz', 'surv'), make('word', 'a surv'), make('start', 'surv')],
      'surv',
      'fr-FR',
    );
    expect(got.map((i) => i.id)).toEqual(['start', 'word', 'in', 'hint']);
  });

  it('needs every word of the query; a shorter label wins a tie', () => {
    const ids = matchItems(items, 'survie alpha', 'fr-FR').map((i) => i.id);
    expect(ids.filter((id) => !id.startsWith('t/'))).toEqual(['s/p1/s1', 'w/p1/s1/stop', 'w/p1/s1/restart']);
    // the tab items carry the server's name too, longer labels after shorter ones
    expect(ids.filter((id) => id.startsWith('t/p1/s1/'))).toHaveLength(10);
    expect(ids.indexOf('t/p1/s1/users')).toBeLessThan(ids.indexOf('t/p1/s1/settings'));
    expect(matchItems(items, 'survie nothere', 'fr-FR')).toEqual([]);
  });

  it('keeps at most 40 results', () => {
    const many = Array.from({ length: 50 }, (_, i) => ({
      id: 'x' + i,
      icon: '',
      label: 'srv ' + i,
      hint: '',
      keywords: '',
      action: { kind: 'home' as const },
      rank: 3,
    }));
    expect(matchItems(many, '', 'fr-FR')).toHaveLength(40);
    expect(matchItems(many, 'srv', 'fr-FR')).toHaveLength(40);
  });

  it('folds case and accents', () => {
    expect(fold('ÉCRAN Démarré')).toBe('ecran demarre');
  });

  it('records a recent server first, without a duplicate, keeping 8', () => {
    const list = ['a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'];
    expect(recordRecent(list, 'i')).toEqual(['i', 'a', 'b', 'c', 'd', 'e', 'f', 'g']);
    expect(recordRecent(list, 'c')).toEqual(['c', 'a', 'b', 'd', 'e', 'f', 'g', 'h']);
  });
});
