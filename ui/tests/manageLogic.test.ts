import { describe, expect, it } from 'vitest';
import type { Database, ScheduleTask, ServerSchedule, StartupInfo, StartupVariable } from '../src/bridge/types';
import table from '../src/i18n/en.json';
import { createTranslator } from '../src/i18n/translate';
import {
  backupLimitText,
  backupStatus,
  createTitle,
  downloadFileName,
  exclusionsText,
} from '../src/views/server/backupsLogic';
import { connectionUrl, databaseLimitText, databaseNameValid } from '../src/views/server/databasesLogic';
import {
  delayField,
  moveInput,
  replaceSchedule,
  taskForm,
  taskFormValid,
  taskInput,
  taskText,
  timingText,
} from '../src/views/server/schedulesLogic';
import { imageChoice, offersDefault, variableChanged } from '../src/views/server/startupLogic';
import { countText, shortDateTime } from '../src/views/server/tabKit';

const fr = createTranslator(table as Record<string, string>, 'fr').uiText;
const en = createTranslator(table as Record<string, string>, 'en').uiText;

describe('backups', () => {
  it('tells the status from the completion time and the outcome', () => {
    expect(backupStatus({ completedAt: null, isSuccessful: false })).toBe('running');
    expect(backupStatus({ completedAt: null, isSuccessful: true })).toBe('running');
    expect(backupStatus({ completedAt: '2024-01-01T00:00:00Z', isSuccessful: true })).toBe('ok');
    expect(backupStatus({ completedAt: '2024-01-01T00:00:00Z', isSuccessful: false })).toBe('failed');
  });

  it.each([
    [undefined, 5, null],
    [null, 5, null],
    [0, 0, 'Les sauvegardes sont désactivées pour ce serveur'],
    [3, 2, null],
    [3, 3, 'Limite atteinte : supprime une ancienne sauvegarde (non verrouillée)'],
    [3, 4, 'Limite atteinte : supprime une ancienne sauvegarde (non verrouillée)'],
  ])('limit %s with %s backups', (limit, count, text) => {
    expect(backupLimitText(limit, count, fr)).toBe(text);
  });

  it('builds the count, the create title and the exclusion note', () => {
    expect(countText(2, undefined)).toBe('2');
    expect(countText(2, null)).toBe('2');
    expect(countText(2, 3)).toBe('2 / 3');
    expect(createTitle('Limite', true, fr)).toBe('Limite');
    expect(createTitle(null, true, fr)).toBe('Une sauvegarde est déjà en cours');
    expect(createTitle(null, false, fr)).toBe('');
    expect(exclusionsText(1, fr)).toBe('1 exclusion');
    expect(exclusionsText(3, fr)).toBe('3 exclusions');
  });

  it.each([
    ['Survie', 'avant/maj: v2', '2024-05-03T10:00:00+00:00', 'Survie - avant_maj_ v2 (2024-05-03).tar.gz'],
    ['a*?"<>|b', 'x', '2024-05-03T10:00:00+00:00', 'a_b - x (2024-05-03).tar.gz'],
    ['  Mon   serveur\t', '', '2024-05-03T10:00:00+00:00', 'Mon serveur - 2024-05-03 (2024-05-03).tar.gz'],
    ['', 'nuit', null, 'serveur - nuit (sauvegarde).tar.gz'],
    ['///', '  ', null, '_ - sauvegarde (sauvegarde).tar.gz'],
  ])('offers %j / %j as a file name', (server, name, createdAt, file) => {
    expect(downloadFileName(server, { name, createdAt })).toBe(file);
  });
});

describe('databases', () => {
  const db = (over: Partial<Database> = {}): Database => ({
    id: 'd1',
    name: 's1_joueurs',
    username: 'u1',
    host: 'db.example',
    port: 3306,
    connectionsFrom: '%',
    maxConnections: 0,
    password: 'pw',
    ...over,
  });

  it.each([
    ['joueurs', true],
    ['  joueurs.v2-x_y  ', true],
    ['a'.repeat(48), true],
    ['a'.repeat(49), false],
    ['', false],
    ['   ', false],
    ['mes joueurs', false],
    ['joueurs;', false],
    ['é', false],
  ])('name %j accepted: %s', (name, ok) => {
    expect(databaseNameValid(name)).toBe(ok);
  });

  it('percent-encodes the user, the password and the name in the connection address', () => {
    expect(connectionUrl(db())).toBe('mysql://u1:pw@db.example:3306/s1_joueurs');
    expect(connectionUrl(db({ username: 'u@1', password: 'p@ss:w/rd', name: 'a b' }))).toBe(
      'mysql://u%401:p%40ss%3Aw%2Frd@db.example:3306/a%20b',
    );
    expect(connectionUrl(db({ password: null }))).toBeNull();
  });

  it('gives the limit text', () => {
    expect(databaseLimitText(undefined, 9, fr)).toBeNull();
    expect(databaseLimitText(null, 9, fr)).toBeNull();
    expect(databaseLimitText(0, 0, fr)).toBe('Les bases de données sont désactivées pour ce serveur');
    expect(databaseLimitText(2, 1, fr)).toBeNull();
    expect(databaseLimitText(2, 2, fr)).toBe('Limite de bases atteinte');
  });
});

describe('schedule tasks', () => {
  const task = (over: Partial<ScheduleTask> = {}): ScheduleTask => ({
    id: 7,
    sequenceId: 2,
    action: 'command',
    payload: 'say hi',
    timeOffset: 0,
    continueOnFailure: false,
    isQueued: false,
    ...over,
  });

  it.each([
    [{ action: 'command', payload: 'say hi' }, 'say hi', 'say hi'],
    [{ action: 'power', payload: 'kill' }, "Forcer l'arrêt", 'Force stop'],
    [{ action: 'power', payload: 'hibernate' }, 'hibernate', 'hibernate'],
    [{ action: 'backup', payload: '  \n ' }, 'sauvegarde complète', 'full backup'],
    [{ action: 'backup', payload: '*.log\ncache/\n' }, 'exclusions : *.log, cache/', 'exclusions : *.log, cache/'],
    [{ action: 'teleport', payload: 'x' }, 'x', 'x'],
  ])('%j reads %j', (t, french, english) => {
    expect(taskText(t, fr)).toBe(french);
    expect(taskText(t, en)).toBe(english);
  });

  it('tells the timing', () => {
    expect(timingText(task(), fr)).toBe('immédiatement');
    expect(timingText(task({ timeOffset: 30, continueOnFailure: true }), fr)).toBe('après 30 s · continue si échec');
  });

  it.each([
    ['12.9', 12],
    ['-4', 0],
    ['abc', 0],
    ['', 0],
    ['900', 900],
  ])('reads the delay %j as %d', (typed, secs) => {
    expect(delayField(typed)).toBe(secs);
  });

  it('checks the task form', () => {
    const form = taskForm(null);
    expect(form).toMatchObject({ action: 'command', signal: 'restart', timeOffset: 0 });
    expect(taskFormValid(form)).toBe(false);
    expect(taskFormValid({ ...form, command: '  say hi ' })).toBe(true);
    expect(taskFormValid({ ...form, command: 'say a\nstop' })).toBe(false);
    expect(taskFormValid({ ...form, command: 'say a\r' })).toBe(true); // trimmed away
    expect(taskFormValid({ ...form, command: 'say', timeOffset: 901 })).toBe(false);
    expect(taskFormValid({ ...form, action: 'power' })).toBe(true);
    expect(taskFormValid({ ...form, action: 'backup' })).toBe(true);
  });

  it('keeps each action its own field and sends the right payload', () => {
    const edited = taskForm(task({ action: 'power', payload: 'stop', timeOffset: 60, continueOnFailure: true }));
    expect(edited).toMatchObject({ action: 'power', signal: 'stop', command: '', patterns: '' });
    const switched = { ...edited, action: 'command', command: '  say bye  ' };
    expect(taskInput(switched)).toEqual({
      action: 'command',
      payload: 'say bye',
      timeOffset: 60,
      continueOnFailure: true,
    });
    expect(taskInput({ ...switched, action: 'power' }).payload).toBe('stop');
    expect(taskInput({ ...switched, action: 'backup', patterns: ' *.log\n' }).payload).toBe(' *.log\n');
  });

  it('moves a task by its position from 1', () => {
    expect(moveInput(task(), 1, -1)).toEqual({
      action: 'command',
      payload: 'say hi',
      timeOffset: 0,
      continueOnFailure: false,
      sequenceId: 1,
    });
    expect(moveInput(task(), 1, 1).sequenceId).toBe(3);
  });

  it('keeps the listed tasks when a saved schedule comes back without any', () => {
    const s = (over: Partial<ServerSchedule>): ServerSchedule => ({
      id: 1,
      name: 'n',
      cron: { minute: '0', hour: '4', day_of_month: '*', month: '*', day_of_week: '*' },
      isActive: true,
      isProcessing: false,
      onlyWhenOnline: false,
      lastRunAt: null,
      nextRunAt: null,
      tasks: [],
      ...over,
    });
    const list = [s({ tasks: [task()] }), s({ id: 2 })];
    const saved = replaceSchedule(list, s({ isActive: false }));
    expect(saved[0]).toMatchObject({ isActive: false, tasks: [task()] });
    expect(saved[1]).toBe(list[1]);
    expect(replaceSchedule(list, s({ tasks: [task({ id: 9 })] }))[0].tasks[0].id).toBe(9);
  });
});

describe('start-up', () => {
  const info = (images: Record<string, string>): StartupInfo => ({
    variables: [],
    command: 'java',
    rawCommand: 'java',
    dockerImages: images,
  });

  it('offers the images as the egg and the current image allow', () => {
    const two = { 'Java 17': 'img:17', 'Java 21': 'img:21' };
    expect(imageChoice(info(two), 'img:17')).toMatchObject({ offered: true, list: true, customFirst: false });
    expect(imageChoice(info(two), 'custom:1')).toMatchObject({ offered: false, list: true, customFirst: true });
    expect(imageChoice(info({ Java: 'img:17' }), 'img:17')).toMatchObject({ list: false, shown: true });
    expect(imageChoice(info({}), '')).toMatchObject({ shown: false });
    expect(imageChoice(info({}), 'custom:1')).toMatchObject({ shown: true, list: true, customFirst: true });
    expect(imageChoice(info(two), 'img:21').entries.map((e) => e.label)).toEqual(['Java 17', 'Java 21']);
  });

  it('tells a changed variable and when to offer the default', () => {
    const v: StartupVariable = {
      name: 'Version',
      description: '',
      envVariable: 'VERSION',
      defaultValue: 'latest',
      serverValue: '1.20',
      isEditable: true,
      rules: '',
    };
    expect(variableChanged(v, {})).toBe(false);
    expect(variableChanged(v, { VERSION: '1.21' })).toBe(true);
    expect(variableChanged(v, { VERSION: '1.20' })).toBe(false);
    expect(offersDefault(v, {})).toBe(true);
    expect(offersDefault(v, { VERSION: 'latest' })).toBe(false);
    expect(offersDefault({ ...v, serverValue: 'latest' }, {})).toBe(false);
    expect(offersDefault({ ...v, defaultValue: '' }, {})).toBe(false);
  });
});

describe('short date-time', () => {
  it('shows local day, month, year, hour and minute, or a dash', () => {
    const d = new Date(2024, 0, 5, 7, 3);
    expect(shortDateTime(d.toISOString())).toBe('05/01/2024 07:03');
    expect(shortDateTime(null)).toBe('—');
    expect(shortDateTime('')).toBe('—');
    expect(shortDateTime('pas une date')).toBe('—');
  });
});
