import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { Database, ScheduleTask, ServerSchedule, StartupInfo } from '../src/bridge/types';
import table from '../src/i18n/en.json';
import { transfers } from '../src/frame/transfers';
import { BackupsTab } from '../src/views/server/BackupsTab';
import { DatabasesTab } from '../src/views/server/DatabasesTab';
import { RUN_RELOAD_MS, SchedulesTab } from '../src/views/server/SchedulesTab';
import { COPY_MARK_MS } from '../src/views/server/tabKit';
import { StartupTab } from '../src/views/server/StartupTab';
import { backup, serverDetails, stubNative, type Handler, type Sent } from './fixtures';

// ---- a scripted native side

let handlers: Record<string, Handler> = {};
let sent: Sent[] = [];
const calls = (command: string) => sent.filter((s) => s.command === command);

beforeEach(() => {
  ({ handlers, sent } = stubNative());
  document.body.innerHTML = '<div id="root"></div>';
});
afterEach(() => {
  act(() => render(null, document.getElementById('root')!));
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const root = () => document.getElementById('root')!;
const text = () => root().textContent ?? '';
// a few turns of the page's work (answers, renders); on a fake clock without moving it
const turn = () => (vi.isFakeTimers() ? vi.advanceTimersByTimeAsync(0) : new Promise<void>((r) => setTimeout(r, 0)));
const settle = () =>
  act(async () => {
    for (let i = 0; i < 6; i++) await turn();
  });
const buttons = () => Array.from(root().querySelectorAll('button'));
const buttonNamed = (name: string, within: ParentNode = root()) =>
  Array.from(within.querySelectorAll('button')).find((b) => b.textContent?.trim() === name) as HTMLButtonElement;
const buttonTitled = (title: string, within: ParentNode = root()) =>
  Array.from(within.querySelectorAll('button')).find((b) => b.title === title) as HTMLButtonElement;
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
const dialog = () => root().querySelector('.dialog') as HTMLElement | null;
/** Answers the open confirm question; gives its text. */
async function answer(yes: boolean): Promise<string> {
  const d = dialog()!;
  const question = d.querySelector('p')!.textContent!;
  await click(buttonNamed(yes ? 'OK' : 'Annuler', d));
  return question;
}
const show = async (vnode: preact.VNode) => {
  await act(async () => render(vnode, root()));
  await settle();
};

// ---- backups

describe('backups tab', () => {
  const showBackups = () => show(<BackupsTab panelId="p1" identifier="srv1" serverName="Survie" />);

  it('disables creation at the limit and says why', async () => {
    handlers.backups_list = () => [];
    handlers.server_details = () => serverDetails({ backups: 0 });
    await showBackups();
    const create = buttonNamed('+ Nouvelle sauvegarde');
    expect(create.disabled).toBe(true);
    expect(create.title).toBe('Les sauvegardes sont désactivées pour ce serveur');
    expect(text()).toContain("Aucune sauvegarde pour l'instant. Les sauvegardes sont désactivées pour ce serveur.");

    handlers.backups_list = () => [backup('a'), backup('b'), backup('c')];
    handlers.server_details = () => serverDetails({ backups: 3 });
    act(() => render(null, root()));
    await showBackups();
    expect(text()).toContain('3 / 3');
    expect(buttonNamed('+ Nouvelle sauvegarde').title).toBe(
      'Limite atteinte : supprime une ancienne sauvegarde (non verrouillée)',
    );
  });

  it('reloads every 4 s while a backup runs, with its buttons held', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    let running = true;
    handlers.backups_list = () => [backup('a', { completedAt: running ? null : '2024-05-03T10:01:00+00:00' })];
    handlers.server_details = () => serverDetails();
    await showBackups();
    expect(text()).toContain('En cours…');
    expect(buttonNamed('+ Nouvelle sauvegarde').title).toBe('Une sauvegarde est déjà en cours');
    expect(buttonNamed('Supprimer').disabled).toBe(true);
    expect(buttonTitled('Verrouiller (empêche la suppression)').disabled).toBe(true);
    expect(buttonNamed('⬇ Télécharger').disabled).toBe(true);
    expect(calls('backups_list')).toHaveLength(1);

    await act(async () => void vi.advanceTimersByTime(4000));
    await settle();
    expect(calls('backups_list')).toHaveLength(2);
    running = false;
    await act(async () => void vi.advanceTimersByTime(4000));
    await settle();
    expect(text()).toContain('Terminée');
    await act(async () => void vi.advanceTimersByTime(12000));
    await settle();
    expect(calls('backups_list')).toHaveLength(3);
  });

  it('locks, unlocks and deletes with the danger question', async () => {
    handlers.backups_list = () => [backup('a', { isLocked: true })];
    handlers.server_details = () => serverDetails();
    handlers.backups_toggle_lock = () => backup('a', { isLocked: false });
    handlers.backups_delete = () => null;
    await showBackups();
    const del = buttonNamed('Supprimer');
    expect(del.disabled).toBe(true);
    expect(del.title).toBe("Déverrouille-la d'abord");

    await click(buttonTitled('Déverrouiller'));
    expect(calls('backups_toggle_lock')[0].args).toEqual({ panelId: 'p1', identifier: 'srv1', uuid: 'a' });
    expect(buttonNamed('Supprimer').disabled).toBe(false);

    await click(buttonNamed('Supprimer'));
    expect(dialog()!.querySelector('button.danger')).not.toBeNull();
    expect(await answer(true)).toBe('Supprimer définitivement la sauvegarde « A » ?');
    expect(calls('backups_delete')[0].args).toMatchObject({ uuid: 'a' });
    expect(calls('backups_list')).toHaveLength(2);
  });

  it('creates a backup, shown first; a refusal keeps the dialog open', async () => {
    handlers.backups_list = () => [backup('old')];
    handlers.server_details = () => serverDetails();
    handlers.backups_create = () => {
      throw new Error("Nom ou liste d'exclusions trop long");
    };
    await showBackups();
    await click(buttonNamed('+ Nouvelle sauvegarde'));
    await type(dialog()!.querySelector('input[type="text"]')!, 'avant maj');
    await type(dialog()!.querySelector('textarea')!, '*.log\ncache/');
    await click(buttonNamed('Lancer la sauvegarde'));
    expect(dialog()!.textContent).toContain("Nom ou liste d'exclusions trop long");

    handlers.backups_create = () =>
      backup('new', { name: 'avant maj', completedAt: null, ignoredFiles: ['*.log', 'cache/'] });
    await click(buttonNamed('Lancer la sauvegarde'));
    expect(calls('backups_create')[1].args).toEqual({
      panelId: 'p1',
      identifier: 'srv1',
      name: 'avant maj',
      ignored: '*.log\ncache/',
      locked: false,
    });
    expect(dialog()).toBeNull();
    const rows = Array.from(root().querySelectorAll('tbody tr'));
    expect(rows[0].textContent).toContain('avant maj');
    expect(rows[0].textContent).toContain('2 exclusions');
    expect(rows[1].textContent).toContain('OLD');
  });

  it('restores with the truncate choice and downloads under a clean name', async () => {
    handlers.backups_list = () => [backup('a', { name: 'v1/v2: test' })];
    handlers.server_details = () => serverDetails();
    handlers.backups_restore = () => null;
    await showBackups();
    await click(buttonNamed('Restaurer'));
    expect(dialog()!.textContent).toContain('sur Survie ?');
    await click(dialog()!.querySelector('input[type="checkbox"]')!);
    await click(buttonNamed('Restaurer', dialog()!));
    expect(calls('backups_restore')[0].args).toMatchObject({ uuid: 'a', truncate: true });
    expect(dialog()).toBeNull();
    expect(calls('backups_list')).toHaveLength(1);

    handlers['/shell/dialog_save'] = () => null;
    await click(buttonNamed('⬇ Télécharger'));
    expect(calls('/shell/dialog_save')[0].args).toEqual({
      defaultPath: 'Survie - v1_v2_ test (2024-05-03).tar.gz',
      filters: [{ name: 'Archive', extensions: ['gz'] }],
    });
    expect(calls('backups_download')).toHaveLength(0);

    handlers['/shell/dialog_save'] = () => '/home/me/b.tar.gz';
    handlers.backups_download = () => {
      throw new Error('Disque plein');
    };
    await click(buttonNamed('⬇ Télécharger'));
    const args = calls('backups_download')[0].args;
    expect(args).toMatchObject({ panelId: 'p1', identifier: 'srv1', uuid: 'a', dest: '/home/me/b.tar.gz' });
    expect(args.transferId).toMatch(/^[0-9a-f-]{36}$/);
    expect(root().querySelector('.error')?.textContent).toBe('Disque plein');
    expect(transfers().list()[0]).toMatchObject({
      id: args.transferId,
      kind: 'download',
      name: 'v1/v2: test',
      where: 'vers /home/me/b.tar.gz',
      total: 2048,
      status: 'error',
      error: 'Disque plein',
    });
  });

  it('shows a download in the transfers dock until it ends, and a cancel only there', async () => {
    handlers.backups_list = () => [backup('a')];
    handlers.server_details = () => serverDetails();
    handlers['/shell/dialog_save'] = () => '/home/me/a.tar.gz';
    handlers.backups_download = () => 2048;
    await showBackups();
    await click(buttonNamed('⬇ Télécharger'));
    expect(transfers().list()[0]).toMatchObject({
      id: calls('backups_download')[0].args.transferId,
      name: 'A',
      status: 'done',
    });

    handlers.backups_download = () => {
      throw new Error('Transfert annulé');
    };
    await click(buttonNamed('⬇ Télécharger'));
    expect(transfers().list()[0]).toMatchObject({
      id: calls('backups_download')[1].args.transferId,
      status: 'cancelled',
    });
    expect(root().querySelector('.error')).toBeNull();
  });

  it('names a download without a backup name "Sauvegarde" and gives a 0-byte backup no total', async () => {
    handlers.backups_list = () => [backup('a', { name: '', bytes: 0 })];
    handlers.server_details = () => serverDetails();
    handlers['/shell/dialog_save'] = () => '/home/me/a.tar.gz';
    let finish: () => void = () => {};
    handlers.backups_download = () => new Promise<void>((ok) => (finish = ok));
    await showBackups();
    await click(buttonNamed('⬇ Télécharger'));
    expect(transfers().list()[0]).toMatchObject({ name: 'Sauvegarde', total: null, status: 'running' });
    await act(async () => finish());
    await settle();
    expect(transfers().list()[0]).toMatchObject({ name: 'Sauvegarde', total: null, status: 'done' });
  });
});

// ---- databases

const database = (id: string, over: Partial<Database> = {}): Database => ({
  id,
  name: `s1_${id}`,
  username: `u_${id}`,
  host: 'db.local',
  port: 3306,
  connectionsFrom: '%',
  maxConnections: 0,
  password: 'p@ss:1',
  ...over,
});

describe('databases tab', () => {
  const showDatabases = () => show(<DatabasesTab panelId="p1" identifier="srv1" />);

  it('hides passwords, and offers nothing for a password this account cannot see', async () => {
    handlers.databases_list = () => [database('a'), database('b', { password: null, maxConnections: 4 })];
    handlers.server_details = () => serverDetails({ databases: 0 });
    await showDatabases();
    const [a, b] = Array.from(root().querySelectorAll('.manage-card'));
    expect(a.textContent).toContain('••••••••••••');
    expect(a.textContent).not.toContain('p@ss');
    expect(a.textContent).not.toContain('mysql://');
    expect(b.textContent).toContain('non visible avec ce compte');
    expect(b.textContent).toContain('· 4 max');
    expect(buttonTitled('Afficher', b)).toBeUndefined();
    expect(Array.from(b.querySelectorAll('button')).filter((x) => x.title === 'Copier')).toHaveLength(2);
    expect(buttonNamed('+ Nouvelle base').title).toBe('Les bases de données sont désactivées pour ce serveur');

    await click(buttonTitled('Afficher', a));
    expect(a.textContent).toContain('p@ss:1');
    expect(a.textContent).toContain("Copier l'URL de connexion (mysql://…)");
  });

  it('moves the copied mark to the last copy and clears it after 1.5 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const copied: string[] = [];
    vi.stubGlobal('navigator', { clipboard: { writeText: async (t: string) => void copied.push(t) } });
    handlers.databases_list = () => [database('a')];
    handlers.server_details = () => serverDetails();
    await showDatabases();
    const card = root().querySelector('.manage-card')!;
    const copyButtons = () => Array.from(card.querySelectorAll('button')).filter((x) => x.title === 'Copier');
    await click(copyButtons()[0]);
    expect(copyButtons().map((x) => x.textContent)).toEqual(['✓', '⧉', '⧉']);
    await act(async () => void vi.advanceTimersByTime(1000));
    await click(copyButtons()[1]);
    expect(copyButtons().map((x) => x.textContent)).toEqual(['⧉', '✓', '⧉']);
    expect(copied).toEqual(['db.local:3306', 'u_a']);
    // the mark counts from the last copy
    await act(async () => void vi.advanceTimersByTime(COPY_MARK_MS - 1));
    expect(copyButtons().map((x) => x.textContent)).toEqual(['⧉', '✓', '⧉']);
    await act(async () => void vi.advanceTimersByTime(1));
    expect(copyButtons().map((x) => x.textContent)).toEqual(['⧉', '⧉', '⧉']);

    await click(buttonTitled('Afficher', card));
    await click(buttonNamed("Copier l'URL de connexion (mysql://…)"));
    expect(copied[2]).toBe('mysql://u_a:p%40ss%3A1@db.local:3306/s1_a');
    expect(text()).toContain('✓ URL copiée');

    vi.stubGlobal('navigator', { clipboard: { writeText: async () => Promise.reject(new Error('no')) } });
    await click(copyButtons()[0]);
    expect(root().querySelector('.error')?.textContent).toBe('Copie impossible');
  });

  it('rotates a password after the question and shows the new one', async () => {
    handlers.databases_list = () => [database('a')];
    handlers.server_details = () => serverDetails();
    handlers.databases_rotate = () => database('a', { password: 'fresh' });
    await showDatabases();
    await click(buttonNamed('Nouveau mot de passe'));
    expect(await answer(true)).toBe(
      "Générer un nouveau mot de passe pour « s1_a » ? Les applications qui utilisent l'ancien ne pourront plus se connecter.",
    );
    expect(calls('databases_rotate')[0].args).toMatchObject({ id: 'a' });
    expect(text()).toContain('fresh');

    handlers.databases_delete = () => null;
    await click(buttonNamed('Supprimer'));
    expect(await answer(false)).toBe('Supprimer définitivement la base « s1_a » et toutes ses données ?');
    expect(calls('databases_delete')).toHaveLength(0);
  });

  it('creates a database with a checked name and appends it', async () => {
    handlers.databases_list = () => [database('a')];
    handlers.server_details = () => serverDetails();
    handlers.databases_create = (args) => database('b', { name: `s1_${args.name as string}`, password: 'new-pw' });
    await showDatabases();
    await click(buttonNamed('+ Nouvelle base'));
    const [name, remote] = Array.from(dialog()!.querySelectorAll('input'));
    expect((name as HTMLInputElement).maxLength).toBe(48);
    expect((remote as HTMLInputElement).value).toBe('%');
    const create = () => buttonNamed('Créer', dialog()!);
    expect(create().disabled).toBe(true);
    await type(name, 'mes joueurs');
    expect(create().disabled).toBe(true);
    await type(name, ' joueurs ');
    await type(remote, '192.168.1.%');
    await click(create());
    expect(calls('databases_create')[0].args).toEqual({
      panelId: 'p1',
      identifier: 'srv1',
      name: 'joueurs',
      remote: '192.168.1.%',
    });
    const cards = root().querySelectorAll('.manage-card');
    expect(cards).toHaveLength(2);
    expect(cards[1].textContent).toContain('new-pw');
  });
});

// ---- schedules

const stask = (id: number, over: Partial<ScheduleTask> = {}): ScheduleTask => ({
  id,
  sequenceId: id,
  action: 'command',
  payload: `say ${id}`,
  timeOffset: 0,
  continueOnFailure: false,
  isQueued: false,
  ...over,
});
const schedule = (id: number, over: Partial<ServerSchedule> = {}): ServerSchedule => ({
  id,
  name: `Plan ${id}`,
  cron: { minute: '0', hour: '4', day_of_month: '*', month: '*', day_of_week: '*' },
  isActive: true,
  isProcessing: false,
  onlyWhenOnline: false,
  lastRunAt: null,
  nextRunAt: '2024-05-03T04:00:00+00:00',
  tasks: [],
  ...over,
});

describe('schedules tab', () => {
  const showSchedules = () => show(<SchedulesTab panelId="p1" identifier="srv1" />);

  it('describes each schedule and refuses to run one without tasks, without asking', async () => {
    handlers.schedules_list = () => [schedule(1), schedule(2, { isActive: false, tasks: [stask(1), stask(2)] })];
    await showSchedules();
    const [first, second] = Array.from(root().querySelectorAll('.manage-card'));
    expect(first.textContent).toContain('À 4 h 00 · 0 tâche');
    expect(second.textContent).toContain('· 2 tâches');
    expect(second.classList.contains('inactive')).toBe(true);
    expect(second.textContent).toContain('Prochaine : — · Dernière : — ·');

    await click(buttonNamed('▶ Exécuter', first));
    expect(dialog()).toBeNull();
    expect(root().querySelector('.error')?.textContent).toBe("Cette planification n'a aucune tâche à exécuter");
    expect(calls('schedules_run')).toHaveLength(0);
  });

  it('runs a schedule after the question and follows it while it runs', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    let processing = false;
    handlers.schedules_list = () => [schedule(1, { tasks: [stask(1)], isProcessing: processing })];
    handlers.schedules_run = () => {
      processing = true;
      return null;
    };
    await showSchedules();
    await click(buttonNamed('▶ Exécuter'));
    expect(dialog()!.querySelector('button.danger')).toBeNull();
    expect(await answer(true)).toBe('Exécuter « Plan 1 » maintenant ?');
    expect(text()).toContain('En cours…');
    expect(buttonNamed('▶ Exécuter').disabled).toBe(true);
    // the reload 1 s later, then one every 3 s while it runs
    await act(async () => void vi.advanceTimersByTime(RUN_RELOAD_MS - 1));
    await settle();
    expect(calls('schedules_list')).toHaveLength(1);
    await act(async () => void vi.advanceTimersByTime(1));
    await settle();
    expect(calls('schedules_list')).toHaveLength(2);
    await act(async () => void vi.advanceTimersByTime(3000));
    await settle();
    expect(calls('schedules_list')).toHaveLength(3);
    processing = false;
    await act(async () => void vi.advanceTimersByTime(3000));
    await settle();
    await act(async () => void vi.advanceTimersByTime(9000));
    await settle();
    expect(calls('schedules_list')).toHaveLength(4);
  });

  it('toggles, deletes and keeps the tasks when the answer has none', async () => {
    handlers.schedules_list = () => [schedule(1, { tasks: [stask(1)] })];
    handlers.schedules_save = () => schedule(1, { isActive: false, tasks: [] });
    handlers.schedules_delete = () => null;
    await showSchedules();
    await click(buttonNamed('Active'));
    expect(calls('schedules_save')[0].args).toEqual({
      panelId: 'p1',
      identifier: 'srv1',
      id: 1,
      input: {
        name: 'Plan 1',
        cron: { minute: '0', hour: '4', day_of_month: '*', month: '*', day_of_week: '*' },
        isActive: false,
        onlyWhenOnline: false,
      },
    });
    expect(buttonNamed('Désactivée').title).toBe('Cliquer pour activer');
    expect(text()).toContain('1 tâche');

    await click(buttonNamed('Supprimer'));
    expect(await answer(true)).toBe('Supprimer la planification « Plan 1 » et ses 1 tâche(s) ?');
    expect(calls('schedules_delete')[0].args).toMatchObject({ id: 1 });
  });

  it('edits a new schedule with presets and the cron check, and opens it after saving', async () => {
    let saved: ServerSchedule[] = [];
    handlers.schedules_list = () => saved;
    handlers.schedules_save = (args) => {
      const input = args.input as ServerSchedule;
      const s = schedule(42, { name: input.name, cron: input.cron });
      saved = [s];
      return s;
    };
    await showSchedules();
    await click(buttonNamed('+ Nouvelle planification'));
    const d = dialog()!;
    expect(d.querySelector('h2')!.textContent).toBe('Nouvelle planification');
    const chipOn = () => Array.from(d.querySelectorAll('.chip.on')).map((c) => c.textContent);
    expect(chipOn()).toEqual(['Chaque nuit à 4 h']);
    const save = () => buttonNamed('Enregistrer', d);
    expect(save().disabled).toBe(true); // no name yet

    await type(d.querySelector('input')!, '  Redémarrage  ');
    await click(buttonNamed('Lundi à 6 h', d));
    expect(chipOn()).toEqual(['Lundi à 6 h']);
    expect(d.textContent).toContain('À 6 h 00, le lundi');
    const fields = Array.from(d.querySelectorAll('.cron-fields input'));
    await type(fields[4], ' 1#2 ');
    expect(chipOn()).toEqual([]);
    expect(d.querySelector('.error')?.textContent).toBe('Champ « jour de la semaine » invalide');
    expect(save().disabled).toBe(true);
    await type(fields[4], '1');
    expect(chipOn()).toEqual(['Lundi à 6 h']);

    await click(save());
    expect(calls('schedules_save')[0].args).toMatchObject({
      id: null,
      input: {
        name: 'Redémarrage',
        cron: { minute: '0', hour: '6', day_of_month: '*', month: '*', day_of_week: '1' },
        isActive: true,
        onlyWhenOnline: false,
      },
    });
    expect(dialog()).toBeNull();
    expect(buttons().find((b) => b.getAttribute('aria-expanded') === 'true')).toBeDefined();
    expect(text()).toContain('Aucune tâche : ajoute-en une pour que la planification fasse quelque chose.');
  });

  it('moves, edits and deletes tasks, and stops adding at 10', async () => {
    const tasks = [stask(1), stask(2, { action: 'power', payload: 'restart', timeOffset: 30 })];
    handlers.schedules_list = () => [schedule(1, { tasks })];
    handlers.tasks_save = () => stask(2);
    handlers.tasks_delete = () => null;
    await showSchedules();
    await click(buttons().find((b) => b.getAttribute('aria-expanded') === 'false')!);
    const items = () => Array.from(root().querySelectorAll('.sched-task'));
    expect(items()[1].textContent).toContain('Redémarrer');
    expect(items()[1].textContent).toContain('après 30 s');
    expect(buttonTitled('Monter', items()[0]).disabled).toBe(true);
    expect(buttonTitled('Descendre', items()[1]).disabled).toBe(true);

    await click(buttonTitled('Monter', items()[1]));
    expect(calls('tasks_save')[0].args).toEqual({
      panelId: 'p1',
      identifier: 'srv1',
      schedule: 1,
      taskId: 2,
      input: { action: 'power', payload: 'restart', timeOffset: 30, continueOnFailure: false, sequenceId: 1 },
    });

    await click(buttonTitled('Modifier', items()[1]));
    const d = dialog()!;
    expect(d.querySelector('h2')!.textContent).toBe('Modifier la tâche');
    expect((d.querySelectorAll('select')[1] as HTMLSelectElement).value).toBe('restart');
    await act(async () => {
      const sel = d.querySelector('select') as HTMLSelectElement;
      sel.value = 'command';
      sel.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle();
    expect(buttonNamed('Enregistrer', d).disabled).toBe(true);
    await type(d.querySelector('input.mono')!, ' say bye ');
    await type(d.querySelector('input[type="number"]')!, '12.7');
    await click(buttonNamed('Enregistrer', d));
    expect(calls('tasks_save')[1].args).toMatchObject({
      taskId: 2,
      input: { action: 'command', payload: 'say bye', timeOffset: 12, continueOnFailure: false },
    });

    await click(buttonTitled('Supprimer', items()[1]));
    expect(await answer(true)).toBe('Supprimer la tâche « Redémarrer » ?');
    expect(calls('tasks_delete')[0].args).toMatchObject({ schedule: 1, taskId: 2 });

    handlers.schedules_list = () => [schedule(1, { tasks: Array.from({ length: 10 }, (_, i) => stask(i + 1)) })];
    await click(buttonNamed('↻ Actualiser'));
    expect(buttonNamed('+ Ajouter une tâche').disabled).toBe(true);
  });
});

// ---- start-up

const startupInfo = (over: Partial<StartupInfo> = {}): StartupInfo => ({
  command: 'java -Xmx1024M -jar server.jar',
  rawCommand: 'java -Xmx{{SERVER_MEMORY}}M -jar {{SERVER_JARFILE}}',
  dockerImages: { 'Java 17': 'ghcr.io/java:17', 'Java 21': 'ghcr.io/java:21' },
  variables: [
    {
      name: 'Jar',
      description: 'Le fichier à lancer',
      envVariable: 'SERVER_JARFILE',
      defaultValue: 'server.jar',
      serverValue: 'paper.jar',
      isEditable: true,
      rules: 'required|string|max:20',
    },
    {
      name: 'Build',
      description: '',
      envVariable: 'BUILD',
      defaultValue: '',
      serverValue: '42',
      isEditable: false,
      rules: '',
    },
  ],
  ...over,
});

describe('start-up tab', () => {
  const showStartup = () => show(<StartupTab panelId="p1" identifier="srv1" />);

  it('shows a custom image first with the hint, and applies another', async () => {
    let image = 'my/own:1';
    handlers.startup_get = () => startupInfo();
    handlers.server_details = () => serverDetails({}, image);
    handlers.startup_set_image = (args) => {
      image = args.image as string;
      return null;
    };
    await showStartup();
    const select = root().querySelector('select') as HTMLSelectElement;
    expect(Array.from(select.options).map((o) => o.textContent)).toEqual([
      'my/own:1 (personnalisée)',
      'Java 17 — ghcr.io/java:17',
      'Java 21 — ghcr.io/java:21',
    ]);
    expect(text()).toContain("L'image actuelle a été définie par un administrateur");
    expect(buttonNamed('Appliquer').disabled).toBe(true);
    await act(async () => {
      select.value = 'ghcr.io/java:21';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle();
    await click(buttonNamed('Appliquer'));
    expect(calls('startup_set_image')[0].args).toEqual({ panelId: 'p1', identifier: 'srv1', image: 'ghcr.io/java:21' });
    expect(calls('server_details')).toHaveLength(2);
    expect(text()).toContain('✓ Enregistré');
    expect(text()).not.toContain('(personnalisée)');
  });

  it('shows a single offered image alone, and switches the command view', async () => {
    handlers.startup_get = () => startupInfo({ dockerImages: { Java: 'ghcr.io/java:17' } });
    handlers.server_details = () => serverDetails({}, 'ghcr.io/java:17');
    await showStartup();
    expect(root().querySelector('select')).toBeNull();
    expect(root().querySelector('code.mono')?.textContent).toBe('ghcr.io/java:17');
    expect(root().querySelector('pre')!.textContent).toBe('java -Xmx1024M -jar server.jar');
    await click(buttonNamed('Modèle'));
    expect(root().querySelector('pre')!.textContent).toContain('{{SERVER_JARFILE}}');
  });

  it('edits, resets, saves a variable and keeps a refused edit', async () => {
    let stored = 'paper.jar';
    handlers.startup_get = () => {
      const info = startupInfo();
      info.variables[0].serverValue = stored;
      return info;
    };
    handlers.server_details = () => serverDetails({}, 'ghcr.io/java:17');
    handlers.startup_set_variable = (args) => {
      if (args.value === 'bad') throw new Error('La valeur ne respecte pas les règles');
      stored = args.value as string;
      return { ...startupInfo().variables[0], serverValue: stored };
    };
    await showStartup();
    const [jar, build] = Array.from(root().querySelectorAll('.startup-var'));
    const input = jar.querySelector('input')!;
    expect(input.placeholder).toBe('Par défaut : server.jar');
    expect(jar.textContent).toContain('Règles : required|string|max:20');
    expect(buttonNamed('Enregistrer', jar).disabled).toBe(true);
    expect(buttonNamed('Par défaut', jar).title).toBe('Remettre « server.jar »');
    expect(build.querySelector('input')!.disabled).toBe(true);
    expect(build.querySelectorAll('button')).toHaveLength(0);
    expect(build.textContent).toContain('lecture seule');

    await type(input, 'x.jar');
    expect(buttonNamed('Annuler', jar)).toBeDefined();
    expect(buttonNamed('Par défaut', jar)).toBeUndefined();
    await type(input, 'paper.jar');
    expect(buttonNamed('Enregistrer', jar).disabled).toBe(true);
    expect(buttonNamed('Annuler', jar)).toBeUndefined();

    await click(buttonNamed('Par défaut', jar));
    expect(input.value).toBe('server.jar');
    await type(input, 'bad');
    await click(buttonNamed('Enregistrer', jar));
    expect(root().querySelector('.error')?.textContent).toBe('La valeur ne respecte pas les règles');
    expect(input.value).toBe('bad');

    await type(input, 'fabric.jar');
    await act(async () => {
      jar.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    });
    await settle();
    expect(calls('startup_set_variable').at(-1)!.args).toEqual({
      panelId: 'p1',
      identifier: 'srv1',
      key: 'SERVER_JARFILE',
      value: 'fabric.jar',
    });
    expect(calls('startup_get')).toHaveLength(2);
    expect(input.value).toBe('fabric.jar');
    expect(jar.textContent).toContain('✓ Enregistré');
    await type(input, 'fabric.jar2');
    expect(jar.textContent).not.toContain('✓ Enregistré');
  });
});

describe('texts', () => {
  it('has every French text of the four tabs in the English table', () => {
    const sources = import.meta.glob(
      [
        '../src/views/server/{Backups,Databases,Schedules,Startup}Tab.tsx',
        '../src/views/server/{backups,databases,schedules,startup}Logic.ts',
        '../src/views/server/cronText.ts',
      ],
      { query: '?raw', import: 'default', eager: true },
    ) as Record<string, string>;
    const en = table as Record<string, string>;
    const missing: string[] = [];
    expect(Object.keys(sources)).toHaveLength(9);
    for (const [file, source] of Object.entries(sources)) {
      for (const m of source.matchAll(/(?:uiText|\bt)\(\s*(["'])((?:\\.|(?!\1).)*)\1/g)) {
        const key = m[2].replace(/\\(.)/g, '$1');
        if (!(key in en)) missing.push(`${file}: ${key}`);
      }
    }
    expect(missing).toEqual([]);
  });
});
