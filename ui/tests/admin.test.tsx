import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { AdminNode, AdminOverview, Egg, NewServer } from '../src/bridge/types';
import {
  chooseEgg,
  EMPTY_FORM,
  formProblem,
  imageOptions,
  initialNode,
  numberField,
  portsCount,
  usage,
  usageTone,
} from '../src/views/admin/adminLogic';
import { AdminView } from '../src/views/admin/AdminView';
import { NodesCard } from '../src/views/admin/NodesCard';
import table from '../src/i18n/en.json';
import { stubNative, type Handler, type Sent } from './fixtures';

const node = (over: Partial<AdminNode> = {}): AdminNode => ({
  id: 1,
  name: 'Node A',
  fqdn: 'a.example',
  scheme: 'https',
  memoryMb: 1000,
  memoryOverallocate: 0,
  memoryAllocatedMb: 500,
  diskMb: 10000,
  diskOverallocate: 0,
  diskAllocatedMb: 0,
  maintenance: false,
  ...over,
});

const paper: Egg = {
  id: 5,
  name: 'Paper',
  nestId: 1,
  nestName: 'Minecraft',
  description: 'Fast',
  dockerImage: 'java:17',
  dockerImages: { 'Java 17': 'java:17', 'java:21': 'java:21' },
  startup: 'java -jar {{SERVER_JARFILE}}',
  variables: [
    {
      name: 'Jar',
      description: '',
      env: 'SERVER_JARFILE',
      defaultValue: 'server.jar',
      userEditable: true,
      rules: 'required|string',
    },
    { name: '', description: '', env: 'EULA', defaultValue: '', userEditable: true, rules: 'nullable|required' },
    { name: 'Motd', description: '', env: 'MOTD', defaultValue: '', userEditable: true, rules: 'nullable|string' },
  ],
};
const rust: Egg = {
  ...paper,
  id: 6,
  name: 'Rust',
  nestName: 'Source',
  variables: [],
  dockerImages: {},
  dockerImage: 'rust',
};

describe('admin rules', () => {
  it('measures node usage against the overallocated capacity', () => {
    expect(usage(2000, 1000, 100)).toEqual({ share: 100, unlimited: false });
    expect(usageTone(100)).toBe('warn');
    expect(usage(2500, 1000, 100).share).toBe(125);
    expect(usageTone(125)).toBe('bad');
    expect(usage(1200, 1000, 20).share).toBeCloseTo(100);
    expect(usage(5000, 1000, -1)).toEqual({ share: 0, unlimited: true });
    expect(usage(10, 0, 0).share).toBe(0);
    expect(usageTone(80)).toBe('ok');
    expect(usageTone(80.5)).toBe('warn');
  });

  it('counts the ports of a ports text or finds it invalid', () => {
    const cases: [string, number | 'invalid'][] = [
      ['25565, 25570-25580', 12],
      ['25565;25566\n25567  25568', 4],
      ['1000-1005', 'invalid'],
      ['25580-25570', 'invalid'],
      ['', 'invalid'],
      [' , ; ', 'invalid'],
      ['65535', 1],
      ['65536', 'invalid'],
      ['25565-', 'invalid'],
      ['+25565', 'invalid'],
    ];
    for (const [text, count] of cases) expect(portsCount(text), text).toBe(count);
  });

  it('checks the new-server form in order', () => {
    const ready: NewServer = { ...chooseEgg({ ...EMPTY_FORM, name: 'S', userId: 2, allocationId: 9 }, paper) };
    ready.environment.EULA = 'true';
    const cases: [Partial<NewServer>, string | null][] = [
      [{}, null],
      [{ name: '  ', userId: 0 }, 'Donne un nom au serveur'],
      [{ userId: 0 }, 'Choisis le propriétaire'],
      [{ eggId: 99 }, 'Choisis un egg'],
      [{ dockerImage: 'java 17' }, 'Image Docker invalide'],
      [{ startup: ' ' }, 'La commande de démarrage est vide'],
      [{ allocationId: 0 }, "Choisis l'adresse principale"],
      [{ memoryMb: 32 }, 'Mémoire : 64 Mo au moins (ou 0 pour illimité)'],
      [{ memoryMb: 0 }, null],
      [{ memoryMb: 64 }, null],
      [{ swapMb: -1 }, null],
      [{ swapMb: -2 }, 'Swap : -1, 0 ou une taille en Mo'],
      [{ environment: { SERVER_JARFILE: ' ', EULA: 'true' } }, 'Variable requise : {0}|Jar'],
      [{ environment: { SERVER_JARFILE: '', EULA: '' } }, 'Variable requise : {0}|Jar, EULA'],
    ];
    for (const [change, expected] of cases) {
      const p = formProblem({ ...ready, ...change }, [paper, rust]);
      const got = p === null ? null : [p.text, ...(p.args ?? [])].join('|');
      expect(got, JSON.stringify(change)).toBe(expected);
    }
  });

  it('takes an egg’s defaults and drops values typed for another egg', () => {
    let form = chooseEgg({ ...EMPTY_FORM, name: 'S' }, paper);
    expect(form).toMatchObject({ eggId: 5, dockerImage: 'java:17', startup: paper.startup });
    expect(form.environment).toEqual({ SERVER_JARFILE: 'server.jar', EULA: '', MOTD: '' });
    form = chooseEgg({ ...form, environment: { ...form.environment, MOTD: 'hi' } }, rust);
    expect(form.environment).toEqual({});
    expect(form.dockerImage).toBe('rust');
    const none = chooseEgg(form, undefined);
    expect(none).toEqual({ ...form, eggId: 0 });
    expect(imageOptions(paper, 'custom:1')).toEqual([
      { value: 'java:17', label: 'Java 17 — java:17' },
      { value: 'java:21', label: 'java:21' },
      { value: 'custom:1', label: 'custom:1' },
    ]);
  });

  it('reads number fields and picks the first node in service', () => {
    expect(numberField('')).toBe(0);
    expect(numberField('12.9')).toBe(12);
    expect(numberField('-1.5')).toBe(-1);
    expect(numberField('abc')).toBe(0);
    expect(initialNode([node({ id: 1, maintenance: true }), node({ id: 2 })])?.id).toBe(2);
    expect(initialNode([node({ id: 1, maintenance: true })])?.id).toBe(1);
    expect(initialNode([])).toBeNull();
  });

  it('has every French text of the admin view in the English table', () => {
    const sources = import.meta.glob('../src/views/admin/*.{ts,tsx}', {
      query: '?raw',
      import: 'default',
      eager: true,
    }) as Record<string, string>;
    const en = table as Record<string, string>;
    const missing: string[] = [];
    expect(Object.keys(sources).length).toBeGreaterThan(3);
    for (const [file, text] of Object.entries(sources)) {
      for (const m of text.matchAll(/uiText\(\s*(["'])((?:\\.|(?!\1).)*)\1/g)) {
        const key = m[2].replace(/\\(.)/g, '$1');
        if (!(key in en) && key !== 'Eggs') missing.push(`${file}: ${key}`);
      }
    }
    expect(missing).toEqual([]);
  });
});

// ---- the view against a scripted native side

let handlers: Record<string, Handler> = {};
let sent: Sent[] = [];

beforeEach(() => {
  ({ handlers, sent } = stubNative());
  document.body.innerHTML = '<div id="root"></div>';
});
afterEach(() => {
  // inside act, so that the unmount's effects run now and no timer of theirs outlives the test file
  act(() => render(null, document.getElementById('root')!));
  vi.unstubAllGlobals();
});

const root = () => document.getElementById('root')!;
// a few turns, so that answers that start further calls land too
const settle = () =>
  act(async () => {
    for (let i = 0; i < 4; i++) await new Promise<void>((r) => setTimeout(r, 0));
  });
const text = () => root().textContent ?? '';
const buttonNamed = (name: string) =>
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
const choose = async (el: Element, value: string) => {
  await act(async () => {
    (el as HTMLSelectElement).value = value;
    el.dispatchEvent(new Event('change', { bubbles: true }));
  });
  await settle();
};

function overviewOf(): AdminOverview {
  return {
    nodes: [
      node({ id: 1, name: 'Alpha', memoryAllocatedMb: 2500, memoryOverallocate: 100 }),
      node({ id: 2, name: 'Beta', memoryOverallocate: -1, maintenance: true }),
    ],
    users: [
      { id: 2, username: 'ada', email: 'ada@example.com', name: 'Ada Lovelace', rootAdmin: true, twoFactor: true },
      { id: 3, username: 'bob', email: '', name: '', rootAdmin: false, twoFactor: false },
    ],
    servers: [
      {
        id: 7,
        identifier: 'aaaa1111',
        name: 'Survie',
        userId: 2,
        nodeId: 1,
        suspended: false,
        memoryMb: 0,
        diskMb: 2048,
      },
      {
        id: 8,
        identifier: 'bbbb2222',
        name: 'Créatif',
        userId: 9,
        nodeId: 5,
        suspended: true,
        memoryMb: 1024,
        diskMb: 0,
      },
    ],
  };
}

describe('admin view', () => {
  it('shows the nodes with their usage, and counts on the tabs', async () => {
    handlers.admin_overview = () => overviewOf();
    act(() => render(<AdminView panelId="p1" onServersChanged={() => {}} />, root()));
    await settle();
    const tabs = Array.from(root().querySelectorAll('[role="tab"]')).map((t) => t.textContent);
    expect(tabs).toEqual(['Nœuds 2', 'Utilisateurs 2', 'Serveurs 2', 'Eggs']);
    const fills = Array.from(root().querySelectorAll('.fill')) as HTMLElement[];
    expect(fills[0].className).toContain('bad');
    expect(fills[0].style.width).toBe('100%');
    expect(text()).toContain('2,4 Go / 1000 Mo · sur-alloc. 100 % · 125 %');
    expect(text()).toContain('· sur-alloc. illimitée');
    expect(text()).toContain('Maintenance');
    expect(sent.map((s) => s.command)).toEqual(['admin_overview']);
  });

  it('shows only the error of a failed load, and no counts', async () => {
    handlers.admin_overview = () => {
      throw new Error("Aucune clé admin n'est configurée pour ce panel");
    };
    act(() => render(<AdminView panelId="p1" onServersChanged={() => {}} />, root()));
    await settle();
    expect(root().querySelector('.admin-body')?.textContent).toBe("Aucune clé admin n'est configurée pour ce panel");
    expect(Array.from(root().querySelectorAll('[role="tab"]')).map((t) => t.textContent)).toEqual([
      'Nœuds',
      'Utilisateurs',
      'Serveurs',
      'Eggs',
    ]);
    expect(buttonNamed('＋ Nouveau serveur').disabled).toBe(true);
  });

  it('suspends after a confirmation and inverts the flag in place', async () => {
    handlers.admin_overview = () => overviewOf();
    handlers.admin_server_suspend = () => null;
    const changed = vi.fn();
    act(() => render(<AdminView panelId="p1" onServersChanged={changed} />, root()));
    await settle();
    await click(buttonNamed('Serveurs 2'));
    expect(text()).toContain('ada');
    expect(text()).toContain('#9');
    expect(text()).toContain('#5');
    expect(text()).toContain('∞');
    await click(buttonNamed('Suspendre'));
    expect(text()).toContain('Suspendre « Survie » ? Il sera arrêté et son propriétaire ne pourra plus le démarrer.');
    await click(buttonNamed('OK'));
    expect(sent.at(-1)).toEqual({
      command: 'admin_server_suspend',
      args: { panelId: 'p1', serverId: 7, suspended: true },
    });
    expect(changed).toHaveBeenCalledTimes(1);
    expect(root().querySelectorAll('.tag.bad').length).toBe(2);
    await click(buttonNamed('Réactiver'));
    expect(text()).toContain('Réactiver « Survie » ? Son propriétaire pourra de nouveau le démarrer.');
    await click(buttonNamed('Annuler'));
    expect(sent.filter((s) => s.command === 'admin_server_suspend').length).toBe(1);
  });

  it('searches users and groups eggs by nest', async () => {
    handlers.admin_overview = () => overviewOf();
    handlers.admin_eggs = () => [paper, rust];
    act(() => render(<AdminView panelId="p1" onServersChanged={() => {}} />, root()));
    await settle();
    await click(buttonNamed('Utilisateurs 2'));
    await type(root().querySelector('input[type="search"]')!, '  LOVELACE ');
    expect(root().querySelectorAll('tbody tr').length).toBe(1);
    expect(text()).toContain('Admin');
    expect(sent.some((s) => s.command === 'admin_eggs')).toBe(false);
    await click(buttonNamed('Eggs'));
    await type(root().querySelector('input[type="search"]')!, '');
    expect(Array.from(root().querySelectorAll('.admin-nest h3')).map((h) => h.textContent)).toEqual([
      'Minecraft',
      'Source',
    ]);
    expect(text()).toContain('2 image(s) · 3 variable(s)');
    expect(buttonNamed('Eggs 2')).toBeTruthy();
  });

  it('creates a server from the form, on the first free address of the first node in service', async () => {
    handlers.admin_overview = () => overviewOf();
    handlers.admin_eggs = () => [paper, rust];
    handlers.admin_allocations = ({ nodeId }) =>
      nodeId === 1
        ? [
            { id: 20, ip: '10.0.0.1', alias: null, port: 25565, assigned: true },
            { id: 21, ip: '10.0.0.1', alias: 'play.example', port: 25566, assigned: false },
          ]
        : [];
    handlers.admin_server_create = ({ server }) => ({
      id: 9,
      identifier: 'cccc3333',
      name: (server as NewServer).name.trim(),
      userId: 2,
      nodeId: 1,
      suspended: false,
      memoryMb: 2048,
      diskMb: 10240,
    });
    const changed = vi.fn();
    act(() => render(<AdminView panelId="p1" onServersChanged={changed} />, root()));
    await settle();
    await click(buttonNamed('Utilisateurs 2'));
    await type(root().querySelector('input[type="search"]')!, 'zzz');
    await click(buttonNamed('＋ Nouveau serveur'));
    await settle(); // the eggs, then the node's addresses
    const dialog = () => root().querySelector('.dialog')!;
    expect(dialog().querySelector('h2')?.textContent).toBe('Nouveau serveur');
    expect(dialog().textContent).toContain('Donne un nom au serveur');
    const selects = () => dialog().querySelectorAll('select');
    // owner, node, primary address, egg
    expect((selects()[1] as HTMLSelectElement).value).toBe('1');
    expect((selects()[2] as HTMLSelectElement).value).toBe('21');
    expect(selects()[2].textContent).toBe('play.example:25566');
    await type(dialog().querySelector('input')!, 'Nouveau');
    await choose(selects()[0], '2');
    await choose(selects()[3], '5');
    expect(dialog().textContent).toContain('Variable requise : EULA');
    const eula = Array.from(dialog().querySelectorAll('label')).find((l) => l.textContent?.includes('EULA'))!;
    await type(eula.querySelector('input')!, 'true');
    expect(dialog().textContent).toContain('Prêt : le panel installera le serveur sur le nœud choisi.');
    await act(async () => {
      dialog().dispatchEvent(new Event('submit', { cancelable: true }));
    });
    await settle();
    const create = sent.find((s) => s.command === 'admin_server_create')!;
    expect(create.args.server).toEqual({
      ...EMPTY_FORM,
      name: 'Nouveau',
      userId: 2,
      eggId: 5,
      dockerImage: 'java:17',
      startup: paper.startup,
      environment: { SERVER_JARFILE: 'server.jar', EULA: 'true', MOTD: '' },
      allocationId: 21,
    });
    expect(root().querySelector('.dialog')).toBeNull();
    expect(text()).toContain('« Nouveau » est créé : le panel l’installe'.replace('’', "'"));
    expect(buttonNamed('Serveurs 3').className).toContain('on');
    // the search text stays: "zzz" matches nothing, the new server included
    expect(root().querySelectorAll('tbody tr').length).toBe(0);
    await type(root().querySelector('input[type="search"]')!, 'nouv');
    expect(root().querySelectorAll('tbody tr').length).toBe(1);
    expect(changed).toHaveBeenCalledTimes(1);
  });

  it('manages a node’s allocations', async () => {
    let list = [
      { id: 20, ip: '10.0.0.1', alias: null, port: 25565, assigned: true },
      { id: 21, ip: '10.0.0.1', alias: 'play.example', port: 25566, assigned: false },
    ];
    handlers.admin_overview = () => overviewOf();
    handlers.admin_allocations = () => list;
    handlers.admin_allocations_create = () => {
      list = [...list, { id: 22, ip: '10.0.0.1', alias: null, port: 25570, assigned: false }];
      return null;
    };
    handlers.admin_allocation_delete = ({ allocationId }) => {
      list = list.filter((a) => a.id !== allocationId);
      return null;
    };
    act(() => render(<AdminView panelId="p1" onServersChanged={() => {}} />, root()));
    await settle();
    await click(root().querySelectorAll('tbody button')[0]);
    const dialog = () => root().querySelector('.dialog')!;
    expect(dialog().textContent).toContain('Adresses de Alpha');
    expect(dialog().textContent).toContain('2 au total, 1 libre(s).');
    const [ip, ports] = Array.from(dialog().querySelectorAll('input[type="text"]')) as HTMLInputElement[];
    expect(ip.value).toBe('10.0.0.1');
    expect(dialog().querySelectorAll('[title="Supprimer"]').length).toBe(1);
    expect(dialog().querySelector('[aria-label="Supprimer play.example:25566"]')).not.toBeNull();
    const add = () => dialog().querySelector('form button[type="submit"]') as HTMLButtonElement;
    expect(add().textContent).toBe('＋ Ajouter');
    expect(add().disabled).toBe(true);
    await type(ports, '1000-1005');
    expect(dialog().textContent).toContain('Ports entre 1024 et 65535');
    await type(ports, '25565, 25570-25580');
    expect(add().textContent).toBe('＋ Ajouter 12 ports');
    await type(ports, '25570');
    expect(add().textContent).toBe('＋ Ajouter 1 port');
    await act(async () => {
      dialog()
        .querySelector('form')!
        .dispatchEvent(new Event('submit', { cancelable: true }));
    });
    await settle();
    expect(sent.find((s) => s.command === 'admin_allocations_create')?.args).toEqual({
      panelId: 'p1',
      nodeId: 1,
      ip: '10.0.0.1',
      ports: '25570',
      alias: '',
    });
    expect(ports.value).toBe('');
    expect(dialog().textContent).toContain('3 au total, 2 libre(s).');
    await click(dialog().querySelector('input[type="checkbox"]')!);
    expect(dialog().querySelectorAll('.admin-alloc').length).toBe(2);
    await click(dialog().querySelector('[aria-label="Supprimer 10.0.0.1:25570"]')!);
    expect(text()).toContain("Supprimer l'adresse 10.0.0.1:25570 du nœud Alpha ?");
    await click(buttonNamed('OK'));
    expect(sent.at(-2)?.command).toBe('admin_allocation_delete');
    expect(dialog().querySelectorAll('.admin-alloc').length).toBe(1);
  });
});

describe('nodes card', () => {
  const panel = { id: 'p1', name: 'P', base_url: 'https://p', has_admin: true };
  it('shows each node’s shares, or the hint without an admin key', async () => {
    handlers.admin_overview = () => ({
      ...overviewOf(),
      nodes: [
        node({
          name: 'N',
          memoryMb: 1000,
          memoryOverallocate: 20,
          memoryAllocatedMb: 1200,
          diskAllocatedMb: 2500,
          maintenance: true,
        }),
      ],
    });
    act(() => render(<NodesCard panel={panel} adminKeyPrefix="ptla_" />, root()));
    expect(text()).toContain('Chargement…');
    await settle();
    expect(text()).toContain('RAM allouée 100 % · disque 25 % · maintenance');
    expect((root().querySelector('.fill') as HTMLElement).className).toContain('warn');
    act(() => render(<NodesCard panel={{ ...panel, has_admin: false }} adminKeyPrefix="ptla_" />, root()));
    await settle();
    expect(text()).toContain("Ajoute une clé admin (ptla_) dans les réglages du panel pour voir l'état des nœuds.");
    expect(sent.length).toBe(1);
  });

  it('shows the failure instead of the nodes', async () => {
    handlers.admin_overview = () => {
      throw new Error('Clé API refusée par le panel');
    };
    act(() => render(<NodesCard panel={panel} adminKeyPrefix="ptla_" />, root()));
    await settle();
    expect(root().querySelector('.error')?.textContent).toBe('Clé API refusée par le panel');
  });
});
