// The schedules tab's rules that do not need the screen: task labels and texts, the task
// editor's form and its check, and the moves of a task in its schedule.

import type { ScheduleTask, ServerSchedule, TaskInput } from '../../bridge/types';
import { uiText } from '../../i18n';
import type { Text } from './cronText';

export const MAX_TASKS = 10;
export const MAX_DELAY_SECS = 900;

export type TaskAction = 'command' | 'power' | 'backup';
export const TASK_ACTIONS: readonly TaskAction[] = ['command', 'power', 'backup'];

const ACTION_LABELS: Record<string, string> = { command: 'Commande', power: 'Alimentation', backup: 'Sauvegarde' };

export const POWER_SIGNALS: readonly { signal: string; label: string }[] = [
  { signal: 'start', label: 'Démarrer' },
  { signal: 'stop', label: 'Arrêter' },
  { signal: 'restart', label: 'Redémarrer' },
  { signal: 'kill', label: "Forcer l'arrêt" },
];

export function actionLabel(action: string, t: Text = uiText): string {
  return ACTION_LABELS[action] ? t(ACTION_LABELS[action]) : action;
}

/** What a task does, as the list and the delete question show it. */
export function taskText(task: Pick<ScheduleTask, 'action' | 'payload'>, t: Text = uiText): string {
  switch (task.action) {
    case 'command':
      return task.payload;
    case 'power': {
      const known = POWER_SIGNALS.find((p) => p.signal === task.payload);
      return known ? t(known.label) : task.payload;
    }
    case 'backup': {
      const patterns = task.payload.trim();
      if (patterns === '') return t('sauvegarde complète');
      // shown in French in both languages
      return 'exclusions : ' + patterns.split('\n').join(', ');
    }
    default:
      return task.payload;
  }
}

export function timingText(task: Pick<ScheduleTask, 'timeOffset' | 'continueOnFailure'>, t: Text = uiText): string {
  const when = task.timeOffset > 0 ? t('après {0} s', task.timeOffset) : t('immédiatement');
  return task.continueOnFailure ? when + t(' · continue si échec') : when;
}

/** The task editor's fields: each action keeps its own while the type is switched. */
export interface TaskForm {
  action: string;
  command: string;
  signal: string;
  patterns: string;
  timeOffset: number;
  continueOnFailure: boolean;
}

export function taskForm(task: ScheduleTask | null): TaskForm {
  const form: TaskForm = {
    action: task?.action ?? 'command',
    command: '',
    signal: 'restart',
    patterns: '',
    timeOffset: task?.timeOffset ?? 0,
    continueOnFailure: task?.continueOnFailure ?? false,
  };
  if (task?.action === 'command') form.command = task.payload;
  if (task?.action === 'power') form.signal = task.payload;
  if (task?.action === 'backup') form.patterns = task.payload;
  return form;
}

/** A typed delay: floored, at least 0, 0 when not a number. */
export function delayField(typed: string): number {
  const n = Math.floor(Number(typed));
  return Number.isFinite(n) && typed.trim() !== '' ? Math.max(0, n) : 0;
}

export function taskFormValid(form: TaskForm): boolean {
  if (form.timeOffset < 0 || form.timeOffset > MAX_DELAY_SECS) return false;
  if (form.action === 'command') {
    const command = form.command.trim();
    return command !== '' && !/[\r\n]/.test(command);
  }
  return true;
}

export function taskInput(form: TaskForm): TaskInput {
  const payload =
    form.action === 'command' ? form.command.trim() : form.action === 'power' ? form.signal : form.patterns;
  return { action: form.action, payload, timeOffset: form.timeOffset, continueOnFailure: form.continueOnFailure };
}

/** The input that moves the task at `index` (from 0) one place up (-1) or down (+1). */
export function moveInput(task: ScheduleTask, index: number, by: -1 | 1): TaskInput {
  return {
    action: task.action,
    payload: task.payload,
    timeOffset: task.timeOffset,
    continueOnFailure: task.continueOnFailure,
    sequenceId: index + 1 + by,
  };
}

/** The schedule with `isActive` flipped, as the enable toggle saves it. */
export function toggledInput(s: ServerSchedule) {
  return { name: s.name, cron: s.cron, isActive: !s.isActive, onlyWhenOnline: s.onlyWhenOnline };
}

/** The answered schedule in place of the listed one; its tasks stay when the answer has none. */
export function replaceSchedule(list: ServerSchedule[], saved: ServerSchedule): ServerSchedule[] {
  return list.map((s) =>
    s.id === saved.id ? { ...saved, tasks: saved.tasks && saved.tasks.length ? saved.tasks : s.tasks } : s,
  );
}
