import { describe, expect, it } from 'vitest';
import type { ActivityItem } from '../src/bridge/types';
import { detailText, EVENT_SENTENCES, eventIcon, filterEntries, knownSentence } from '../src/views/server/activityText';
import table from '../src/i18n/en.json';

const entry = (over: Partial<ActivityItem>): ActivityItem => ({
  id: '1',
  event: 'server:power.start',
  isApi: false,
  ip: null,
  timestamp: '2026-01-02T03:04:05Z',
  properties: {},
  actor: null,
  ...over,
});

describe('activity sentences', () => {
  it('knows the 55 events, each with an English translation', () => {
    expect(Object.keys(EVENT_SENTENCES)).toHaveLength(55);
    const english = table as Record<string, string>;
    for (const sentence of Object.values(EVENT_SENTENCES)) expect(english[sentence], sentence).toBeTruthy();
  });

  it.each([
    ['server:file.rename', 'a renommé / déplacé des fichiers', '📄'],
    ['server:file.uploaded', 'a envoyé un fichier', '📄'],
    ['server:sftp.create-directory', 'a créé un dossier (SFTP)', '📄'],
    ['server:power.kill', "a forcé l'arrêt du serveur", '⏻'],
    ['server:console.command', 'a envoyé une commande', '›_'],
    ['server:backup.restore-failed', 'restauration échouée', '💾'],
    ['server:database.rotate-password', 'a changé un mot de passe de base', '🗄'],
    ['server:task.delete', 'a supprimé une tâche', '⏱'],
    ['server:subuser.update', 'a modifié des permissions', '👤'],
    ['server:allocation.primary', "a changé l'adresse principale", '🌐'],
    ['server:settings.reinstall', 'a réinstallé le serveur', '⚙'],
    ['power.start', 'a démarré le serveur', '⏻'],
    ['server:foo.bar', null, '⚙'],
    ['server:toString', null, '⚙'],
  ])('%s', (event, sentence, icon) => {
    expect(knownSentence(event)).toBe(sentence);
    expect(eventIcon(event)).toBe(icon);
  });
});

describe('activity detail', () => {
  const four = [
    { from: 'a', to: 'b' },
    { from: 'c', to: 'd' },
    { from: 'e', to: 'f' },
    { from: 'g', to: 'h' },
  ];
  it.each([
    ['renamed files in a folder', { directory: '/plugins', files: four }, '/plugins/ a → b, c → d, e → f +1'],
    ['files at the root, plain names', { directory: '/', files: ['x.txt', 3, null] }, 'x.txt, 3, '],
    ['old and new', { old: 'a', new: 'b' }, 'a → b'],
    ['new alone', { new: 'b' }, 'b'],
    ['name equal to the command listed once', { command: 'say hi', name: 'say hi' }, 'say hi'],
    ['keys in their order', { image: 'java:21', file: '/a', email: 'x@y.z', variable: 5 }, '/a · x@y.z · 5 · java:21'],
    ['values that are not text', { file: true, name: { a: 1 }, url: '' }, ''],
    ['not an object', ['a'], ''],
    ['null', null, ''],
  ])('%s', (_, properties, text) => {
    expect(detailText(properties)).toBe(text);
  });
});

describe('activity filter', () => {
  const entries = [
    entry({ id: '1', actor: 'ada@example.com', ip: '10.0.0.1' }),
    entry({ id: '2', actor: null, event: 'server:backup.complete' }),
    entry({ id: '3', actor: 'bob', properties: { file: '/server.properties' }, event: 'server:file.write' }),
  ];
  const ids = (filter: string) => filterEntries(entries, filter, (e) => knownSentence(e) ?? e).map((e) => e.id);

  it.each([
    ['', ['1', '2', '3']],
    ['  ADA@example.com ', ['1']],
    ['10.0.0', ['1']],
    ['sauvegarde', ['2']],
    ['server.prop', ['3']],
    ['système', []],
    ['nobody', []],
  ])('%j', (filter, expected) => {
    expect(ids(filter)).toEqual(expected);
  });
});
