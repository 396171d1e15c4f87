import { describe, expect, it } from 'vitest';
import type { PermissionGroup } from '../src/bridge/types';
import {
  chosenInGroup,
  emailLooksValid,
  groupCheck,
  groupTitle,
  permissionLabel,
  shownGroups,
  sortedPermissions,
  withGroup,
  withPermission,
} from '../src/views/server/accessLogic';

const group = (key: string, actions: string[], description = ''): PermissionGroup => ({
  key,
  description,
  permissions: Object.fromEntries(actions.map((a) => [`${key}.${a}`, `panel ${a}`])),
});
const upper = (t: string) => t.toUpperCase();

describe('permission groups', () => {
  it('shows only groups with permissions, known ones in their order, others after by key', () => {
    const groups = [
      group('zeta', ['a'], 'Zeta things'),
      group('activity', ['read']),
      group('control', ['start']),
      group('websocket', ['connect']),
      group('empty', []),
      group('alpha', ['a']),
      group('file', ['read', 'sftp']),
    ];
    expect(shownGroups(groups).map((g) => g.key)).toEqual([
      'websocket',
      'control',
      'file',
      'activity',
      'alpha',
      'zeta',
    ]);
  });

  it.each([
    [group('control', ['start']), 'CONTRÔLE DU SERVEUR'],
    [group('user', ['create']), 'Sous-utilisateurs'],
    [group('zeta', ['a'], 'Zeta things'), 'Zeta things'],
    [group('zeta', ['a']), 'zeta'],
  ])('titles %#', (g, title) => {
    expect(groupTitle(g, upper)).toBe(title);
  });

  it.each([
    ['file.read', 'x', 'LISTER LES FICHIERS'],
    ['file.read-content', 'x', 'LIRE LE CONTENU'],
    ['database.view-password', 'x', 'VOIR LE MOT DE PASSE'],
    ['control.console', 'x', 'ENVOYER DES COMMANDES'],
    ['backup.read', 'x', 'VOIR'],
    ['startup.docker-image', 'x', "CHANGER L'IMAGE DOCKER"],
    ['control.fly', 'Fly around', 'Fly around'],
    ['control.fly', '', 'fly'],
  ])('labels %s', (key, description, label) => {
    expect(permissionLabel(key, description, upper)).toBe(label);
  });
});

describe('chosen permissions', () => {
  const files = group('file', ['create', 'read', 'delete', 'sftp']);

  it('ticks a half-chosen group fully, then unticks all of it', () => {
    let chosen = new Set(['file.read', 'file.sftp', 'control.start']);
    expect(groupCheck(files, chosen)).toBe('some');
    expect(chosenInGroup(files, chosen)).toBe(2);
    chosen = withGroup(chosen, files, true);
    expect(groupCheck(files, chosen)).toBe('all');
    chosen = withGroup(chosen, files, false);
    expect(groupCheck(files, chosen)).toBe('none');
    expect([...chosen]).toEqual(['control.start']);
  });

  it('adds and removes one permission and sends the keys sorted', () => {
    let chosen = new Set(['websocket.connect', 'control.console']);
    chosen = withPermission(chosen, 'backup.create', true);
    chosen = withPermission(chosen, 'websocket.connect', false);
    expect(sortedPermissions(chosen)).toEqual(['backup.create', 'control.console']);
  });
});

describe('invitation e-mail', () => {
  it.each([
    ['ada@example.com', true],
    ['  ada@example.com  ', true],
    ['a@b.c', true],
    ['ada', false],
    ['ada@example', false],
    ['@example.com', false],
    ['ada@.com', false],
    ['ad a@example.com', false],
    ['ada@exa@mple.com', false],
    ['', false],
  ])('%j → %s', (email, valid) => {
    expect(emailLooksValid(email)).toBe(valid);
  });
});
