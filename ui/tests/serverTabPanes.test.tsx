import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { ActivityItem, NetworkAllocation, PermissionGroup, Subuser } from '../src/bridge/types';
import { AccessTab } from '../src/views/server/AccessTab';
import { ActivityTab } from '../src/views/server/ActivityTab';
import { NetworkTab } from '../src/views/server/NetworkTab';
import { REINSTALL_REFRESH_MS, SettingsTab } from '../src/views/server/SettingsTab';
import { serverView, stubNative, type Handler, type Sent } from './fixtures';

let handlers: Record<string, Handler> = {};
let sent: Sent[] = [];

beforeEach(() => {
  ({ handlers, sent } = stubNative());
  document.body.innerHTML = '<div id="root"></div>';
});
afterEach(() => {
  act(() => render(null, document.getElementById('root')!));
  vi.unstubAllGlobals();
});

const root = () => document.getElementById('root')!;
const settle = () =>
  act(async () => {
    for (let i = 0; i < 4; i++) await new Promise<void>((r) => setTimeout(r, 0));
  });
const text = () => root().textContent ?? '';
const button = (name: string) =>
  Array.from(root().querySelectorAll('button')).find((b) => b.textContent?.trim() === name) as HTMLButtonElement;
const click = async (el: Element) => {
  await act(async () => (el as HTMLElement).click());
  await settle();
};
const type = async (el: Element, value: string) => {
  await act(async () => {
    (el as HTMLInputElement).value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await settle();
};
const show = async (node: preact.VNode) => {
  await act(() => render(node, root()));
  await settle();
};
const calls = (command: string) => sent.filter((s) => s.command === command).map((s) => s.args);
const dialogText = () => root().querySelector('.overlay')?.textContent ?? '';

describe('access tab', () => {
  const groups: PermissionGroup[] = [
    { key: 'control', description: '', permissions: { 'control.console': 'c', 'control.start': 's' } },
    { key: 'websocket', description: '', permissions: { 'websocket.connect': 'w' } },
    { key: 'empty', description: 'Nothing', permissions: {} },
  ];
  const ada: Subuser = {
    uuid: 'u-1',
    username: 'ada',
    email: 'ada@example.com',
    twoFactor: true,
    createdAt: '2026-01-02T03:04:00',
    permissions: ['control.console'],
  };

  beforeEach(() => {
    handlers.permission_groups = () => groups;
    handlers.subusers_list = () => [ada];
    handlers.subusers_save = () => ada;
    handlers.subusers_delete = () => null;
  });

  it('lists the sub-users', async () => {
    await show(<AccessTab panelId="p1" identifier="abcd" />);
    expect(text()).toContain('ada@example.com');
    expect(text()).toContain('Activée');
    expect(text()).toContain('02/01/2026 03:04');
    expect(text()).toContain('1 sous-utilisateur');
    expect(text()).not.toContain('sous-utilisateurs');
  });

  it('invites with a checked e-mail and the permissions sorted', async () => {
    await show(<AccessTab panelId="p1" identifier="abcd" />);
    await click(button('+ Inviter'));
    expect(dialogText()).toContain('2 permission(s)');
    expect(dialogText()).not.toContain('Console en direct »');
    expect(root().textContent).not.toContain('Nothing');
    const submit = button('Inviter');
    const email = root().querySelector('.overlay input[type="email"]')!;
    await type(email, 'bob@example');
    expect(submit.disabled).toBe(true);
    await type(email, ' bob@example.com ');
    expect(submit.disabled).toBe(false);
    const startBox = Array.from(root().querySelectorAll('.perm-item')).find((l) => l.textContent === 'Démarrer')!;
    await click(startBox.querySelector('input')!);
    const consoleBox = Array.from(root().querySelectorAll('.perm-item')).find((l) => l.textContent === 'Se connecter')!;
    await click(consoleBox.querySelector('input')!);
    expect(dialogText()).toContain('Sans « Console en direct »');
    await click(submit);
    expect(calls('subusers_save')).toEqual([
      {
        panelId: 'p1',
        identifier: 'abcd',
        uuid: null,
        email: 'bob@example.com',
        permissions: ['control.console', 'control.start'],
      },
    ]);
    expect(root().querySelector('.overlay')).toBeNull();
    expect(calls('subusers_list')).toHaveLength(2);
  });

  it('keeps the dialog open with the refusal', async () => {
    handlers.subusers_save = () => {
      throw new Error('Adresse e-mail invalide');
    };
    await show(<AccessTab panelId="p1" identifier="abcd" />);
    await click(button('Permissions'));
    expect(dialogText()).toContain('Permissions de ada@example.com');
    await click(button('Enregistrer'));
    expect(calls('subusers_save')[0]).toMatchObject({ uuid: 'u-1', permissions: ['control.console'] });
    expect(dialogText()).toContain('Adresse e-mail invalide');
  });

  it("holds each row's button while that row's own removal runs, also once another row's has started", async () => {
    const bob: Subuser = { ...ada, uuid: 'u-2', username: 'bob', email: 'bob@example.com' };
    handlers.subusers_list = () => [ada, bob];
    const pending: (() => void)[] = [];
    handlers.subusers_delete = () => new Promise<null>((resolve) => pending.push(() => resolve(null)));
    await show(<AccessTab panelId="p1" identifier="abcd" />);
    const removeButtons = () =>
      Array.from(root().querySelectorAll<HTMLButtonElement>('button')).filter((b) => b.textContent === 'Retirer');
    for (const i of [0, 1]) {
      await click(removeButtons()[i]);
      await click(button('OK'));
    }
    expect(calls('subusers_delete').map((a) => a.uuid)).toEqual(['u-1', 'u-2']);
    expect(removeButtons().map((b) => b.disabled)).toEqual([true, true]);
    await act(async () => pending.shift()!());
    await settle();
    expect(removeButtons().map((b) => b.disabled)).toEqual([false, true]);
    await act(async () => pending.shift()!());
    await settle();
  });

  it('removes after the danger confirmation', async () => {
    await show(<AccessTab panelId="p1" identifier="abcd" />);
    await click(button('Retirer'));
    expect(dialogText()).toContain("Retirer l'accès de ada@example.com à ce serveur ?");
    await click(button('OK'));
    expect(calls('subusers_delete')).toEqual([{ panelId: 'p1', identifier: 'abcd', uuid: 'u-1' }]);
  });
});

describe('activity tab', () => {
  const item = (id: string, over: Partial<ActivityItem> = {}): ActivityItem => ({
    id,
    event: 'server:power.start',
    isApi: false,
    ip: null,
    timestamp: '2026-01-02T03:04:00',
    properties: {},
    actor: `user${id}`,
    ...over,
  });

  it('appends older pages and returns to page 1 on refresh', async () => {
    handlers.server_activity = (a) =>
      a.page === 1 ? { items: [item('1', { isApi: true })], hasMore: true } : { items: [item('2')], hasMore: false };
    await show(<ActivityTab panelId="p1" identifier="abcd" />);
    expect(text()).toContain('user1 a démarré le serveur');
    expect(text()).toContain('API');
    await click(button('Plus ancien'));
    expect(text()).toContain('user2');
    expect(text()).toContain('user1');
    expect(button('Plus ancien')).toBeUndefined();
    await click(button('↻ Actualiser'));
    expect(calls('server_activity').map((a) => a.page)).toEqual([1, 2, 1]);
    expect(text()).not.toContain('user2');
  });

  it('shows a failed first page without the empty line, and keeps entries when a later page fails', async () => {
    handlers.server_activity = () => {
      throw new Error("Journal d'activité indisponible (panel antérieur à la version 1.11 ?)");
    };
    await show(<ActivityTab panelId="p1" identifier="abcd" />);
    expect(text()).toContain("Journal d'activité indisponible");
    expect(text()).not.toContain('Aucune activité.');

    handlers.server_activity = (a) => {
      if (a.page === 2) throw new Error('Panel injoignable');
      return { items: [item('1')], hasMore: true };
    };
    await click(button('↻ Actualiser'));
    await click(button('Plus ancien'));
    expect(text()).toContain('Panel injoignable');
    expect(text()).toContain('user1');
    expect(button('Plus ancien').disabled).toBe(false);
  });
});

describe('network tab', () => {
  const primary: NetworkAllocation = {
    id: 1,
    ip: '10.0.0.5',
    ipAlias: null,
    port: 25565,
    notes: null,
    isDefault: true,
  };
  const extra: NetworkAllocation = {
    id: 2,
    ip: '10.0.0.5',
    ipAlias: 'play.example',
    port: 25566,
    notes: 'RCON',
    isDefault: false,
  };
  let changed = 0;

  beforeEach(() => {
    changed = 0;
    handlers.allocations_list = () => [primary, extra];
    handlers.server_details = () => ({
      featureLimits: { databases: null, allocations: 2, backups: null },
      dockerImage: 'java',
      sftpHost: null,
      sftpPort: null,
    });
    handlers.allocations_notes = (a) => ({ ...extra, notes: a.notes });
    handlers.allocations_primary = () => extra;
    handlers.allocations_delete = () => null;
  });

  it('shows the limit, the alias and buttons only for the other addresses', async () => {
    await show(<NetworkTab panelId="p1" identifier="abcd" changed={() => changed++} />);
    expect(text()).toContain('2 / 2 adresse(s)');
    const add = button('+ Ajouter un port');
    expect(add.disabled).toBe(true);
    expect(add.title).toBe("Limite d'adresses atteinte");
    expect(text()).toContain('play.example:25566');
    expect(text()).toContain('IP réelle : 10.0.0.5');
    expect(root().querySelectorAll('tbody tr')[0].textContent).not.toContain('Retirer');
    expect(Array.from(root().querySelectorAll('button')).filter((b) => b.textContent === 'Retirer')).toHaveLength(1);
  });

  it('edits a note through the prompt; cancelling sends nothing', async () => {
    await show(<NetworkTab panelId="p1" identifier="abcd" changed={() => changed++} />);
    await click(button('RCON'));
    expect(dialogText()).toContain('Note pour play.example:25566');
    await click(button('Annuler'));
    expect(calls('allocations_notes')).toEqual([]);
    await click(button('RCON'));
    await type(root().querySelector('.overlay input')!, ' Dynmap ');
    await click(button('OK'));
    expect(calls('allocations_notes')).toEqual([{ panelId: 'p1', identifier: 'abcd', id: 2, notes: 'Dynmap' }]);
    expect(button('Dynmap')).toBeDefined();
  });

  it("holds a row's buttons while that row's own requests run, whichever started last", async () => {
    const pending: (() => void)[] = [];
    handlers.allocations_primary = () => new Promise((resolve) => pending.push(() => resolve(extra)));
    handlers.allocations_notes = (a) =>
      new Promise((resolve) => pending.push(() => resolve({ ...extra, notes: a.notes })));
    await show(<NetworkTab panelId="p1" identifier="abcd" changed={() => changed++} />);
    await click(button('Définir principale'));
    await click(button('OK'));
    await click(button('RCON'));
    await type(root().querySelector('.overlay input')!, 'Dynmap');
    await click(button('OK'));
    expect(calls('allocations_notes')).toHaveLength(1);
    expect(button('Définir principale').disabled).toBe(true);
    expect(button('RCON').disabled).toBe(true);
    await act(async () => pending.shift()!());
    await settle();
    expect(button('Définir principale').disabled).toBe(false);
    expect(button('RCON').disabled).toBe(true);
    await act(async () => pending.shift()!());
    await settle();
  });

  it('makes an address primary and removes one after their confirmations', async () => {
    await show(<NetworkTab panelId="p1" identifier="abcd" changed={() => changed++} />);
    await click(button('Définir principale'));
    expect(dialogText()).toContain("Faire de play.example:25566 l'adresse principale ?");
    await click(button('OK'));
    expect(calls('allocations_primary')).toEqual([{ panelId: 'p1', identifier: 'abcd', id: 2 }]);
    expect(changed).toBe(1);
    await click(button('Retirer'));
    expect(dialogText()).toContain('Retirer le port play.example:25566 de ce serveur ?');
    await click(button('OK'));
    expect(calls('allocations_delete')).toEqual([{ panelId: 'p1', identifier: 'abcd', id: 2 }]);
    expect(calls('allocations_list')).toHaveLength(3);
  });
});

describe('settings tab', () => {
  let changed = 0;
  beforeEach(() => {
    changed = 0;
    handlers.server_details = () => ({
      featureLimits: { databases: null, allocations: null, backups: null },
      dockerImage: 'ghcr.io/java:21',
      sftpHost: 'node.example',
      sftpPort: null,
    });
    handlers.account_username = () => {
      throw new Error('Réponse inattendue du panel');
    };
    handlers.server_rename = () => null;
    handlers.server_reinstall = () => null;
  });
  const server = serverView('abcd', 'running', { name: 'Survie', description: null, node: 'Node A' });

  it('shows the SFTP server without a user name, and no error for the account', async () => {
    await show(<SettingsTab panelId="p1" server={server} changed={() => changed++} />);
    expect(text()).toContain('node.example:2022');
    expect(text()).not.toContain('sftp://');
    expect(text()).not.toContain('Réponse inattendue');
    expect(text()).toContain('ghcr.io/java:21');
  });

  it('saves only a changed, non-empty name, sent as typed', async () => {
    await show(<SettingsTab panelId="p1" server={server} changed={() => changed++} />);
    const save = button('Enregistrer');
    expect(save.disabled).toBe(true);
    const name = root().querySelector('input[type="text"]')!;
    await type(name, '   ');
    expect(save.disabled).toBe(true);
    await type(name, 'Survie');
    await type(root().querySelector('textarea')!, ' Vanilla ');
    expect(save.disabled).toBe(false);
    await click(save);
    expect(calls('server_rename')).toEqual([
      { panelId: 'p1', identifier: 'abcd', name: 'Survie', description: ' Vanilla ' },
    ]);
    expect(changed).toBe(1);
    // the saved mark waits for the refreshed server record
    expect(text()).not.toContain('✓ Enregistré');
    await show(<SettingsTab panelId="p1" server={{ ...server, description: 'Vanilla' }} changed={() => changed++} />);
    expect(text()).toContain('✓ Enregistré');
  });

  it('reinstalls after the danger confirmation and refreshes the list a moment later', async () => {
    const timers = vi.spyOn(window, 'setTimeout');
    await show(<SettingsTab panelId="p1" server={server} changed={() => changed++} />);
    await click(button('Réinstaller le serveur'));
    expect(dialogText()).toContain('Réinstaller « Survie » ?');
    await click(button('OK'));
    expect(calls('server_reinstall')).toEqual([{ panelId: 'p1', identifier: 'abcd' }]);
    expect(text()).toContain('✓ Réinstallation lancée');
    expect(changed).toBe(0);
    const later = timers.mock.calls.find(([, ms]) => ms === REINSTALL_REFRESH_MS);
    (later![0] as () => void)();
    expect(changed).toBe(1);
    timers.mockRestore();
  });
});
