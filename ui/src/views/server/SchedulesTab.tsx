// The schedules tab of the server screen ("Tâches"): the server's panel schedules as cards with
// their timing in plain words and their tasks, and the editors of both.

import { useEffect, useRef, useState } from 'preact/hooks';
import { schedulesDelete, schedulesList, schedulesRun, schedulesSave, tasksDelete, tasksSave } from '../../bridge';
import type { Cron, ScheduleTask, ServerSchedule } from '../../bridge/types';
import { useDialogHost } from '../../frame/DialogHost';
import { DialogFrame, ErrorLine, FormActions, NumberField } from '../../frame/DialogFrame';
import { uiText } from '../../i18n';
import { checkCron, CRON_FIELDS, CRON_PRESETS, DEFAULT_CRON, describeCron, rawCron, sameCron } from './cronText';
import {
  actionLabel,
  delayField,
  MAX_DELAY_SECS,
  MAX_TASKS,
  moveInput,
  POWER_SIGNALS,
  replaceSchedule,
  TASK_ACTIONS,
  taskForm,
  taskFormValid,
  taskInput,
  taskText,
  timingText,
  toggledInput,
  type TaskForm,
} from './schedulesLogic';
import { shortDateTime, useBusyRunner, useRepeat, useTabLoader } from './tabKit';
import './manage.css';

const PROCESSING_RELOAD_MS = 3_000;
export const RUN_RELOAD_MS = 1_000;
const MAX_NAME_CHARS = 191;

export interface SchedulesTabProps {
  panelId: string;
  identifier: string;
}

type Editor =
  | { kind: 'schedule'; schedule: ServerSchedule | null }
  | { kind: 'task'; schedule: ServerSchedule; task: ScheduleTask | null };

export function SchedulesTab({ panelId, identifier }: SchedulesTabProps) {
  const list = useTabLoader(() => schedulesList(panelId, identifier), `${panelId}/${identifier}`);
  const runner = useBusyRunner();
  const dialogs = useDialogHost();
  const [expanded, setExpanded] = useState<ReadonlySet<number>>(new Set());
  const [editor, setEditor] = useState<Editor | null>(null);
  const runTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(runTimer.current), []);

  const schedules = list.data ?? [];
  useRepeat(
    schedules.some((s) => s.isProcessing),
    PROCESSING_RELOAD_MS,
    list.reload,
  );

  const toggleExpanded = (id: number) =>
    setExpanded((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const runNow = async (s: ServerSchedule) => {
    if (s.tasks.length === 0) {
      runner.setError(uiText("Cette planification n'a aucune tâche à exécuter"));
      return;
    }
    if (!(await dialogs.confirm(uiText('Exécuter « {0} » maintenant ?', s.name)))) return;
    const ok = await runner.run(`run-${s.id}`, () => schedulesRun(panelId, identifier, s.id));
    if (!ok) return;
    list.replace((all) => all && all.map((x) => (x.id === s.id ? { ...x, isProcessing: true } : x)));
    clearTimeout(runTimer.current);
    runTimer.current = setTimeout(list.reload, RUN_RELOAD_MS);
  };

  const toggleActive = (s: ServerSchedule) =>
    runner.run(`s-${s.id}`, async () => {
      const saved = await schedulesSave(panelId, identifier, s.id, toggledInput(s));
      list.replace((all) => all && replaceSchedule(all, saved));
    });

  const removeSchedule = async (s: ServerSchedule) => {
    const question = uiText('Supprimer la planification « {0} » et ses {1} tâche(s) ?', s.name, s.tasks.length);
    if (!(await dialogs.confirm(question, true))) return;
    if (await runner.run(`s-${s.id}`, () => schedulesDelete(panelId, identifier, s.id))) list.reload();
  };

  const removeTask = async (s: ServerSchedule, t: ScheduleTask) => {
    if (!(await dialogs.confirm(uiText('Supprimer la tâche « {0} » ?', taskText(t)), true))) return;
    if (await runner.run(`t-${t.id}`, () => tasksDelete(panelId, identifier, s.id, t.id))) list.reload();
  };

  const moveTask = async (s: ServerSchedule, t: ScheduleTask, index: number, by: -1 | 1) => {
    const ok = await runner.run(`t-${t.id}`, () => tasksSave(panelId, identifier, s.id, t.id, moveInput(t, index, by)));
    if (ok) list.reload();
  };

  const saveSchedule = async (
    id: number | null,
    name: string,
    cron: Cron,
    isActive: boolean,
    onlyWhenOnline: boolean,
  ) => {
    const ok = await runner.run('save', async () => {
      const saved = await schedulesSave(panelId, identifier, id, { name: name.trim(), cron, isActive, onlyWhenOnline });
      if (id === null) setExpanded((s) => new Set(s).add(saved.id));
    });
    if (!ok) return;
    setEditor(null);
    list.reload();
  };

  const saveTask = async (s: ServerSchedule, taskId: number | null, form: TaskForm) => {
    const ok = await runner.run('save', () => tasksSave(panelId, identifier, s.id, taskId, taskInput(form)));
    if (!ok) return;
    setEditor(null);
    list.reload();
  };

  const open = (next: Editor) => {
    runner.setError(null);
    setEditor(next);
  };

  const error = runner.error ?? list.error;
  let body;
  if (list.data === null) {
    body = list.error ? null : <p class="muted">{uiText('Chargement…')}</p>;
  } else if (schedules.length === 0) {
    body = (
      <p class="muted">
        {uiText(
          "Aucune planification. Exemple : un redémarrage chaque nuit précédé d'une annonce aux joueurs, ou une sauvegarde toutes les 6 heures.",
        )}
      </p>
    );
  } else {
    body = (
      <div class="manage-cards">
        {schedules.map((s) => (
          <ScheduleCard
            key={s.id}
            schedule={s}
            expanded={expanded.has(s.id)}
            anyBusy={runner.busy !== null}
            isBusy={runner.isBusy}
            onExpand={() => toggleExpanded(s.id)}
            onToggle={() => void toggleActive(s)}
            onRun={() => void runNow(s)}
            onEdit={() => open({ kind: 'schedule', schedule: s })}
            onDelete={() => void removeSchedule(s)}
            onTask={(t) => open({ kind: 'task', schedule: s, task: t })}
            onMove={(t, i, by) => void moveTask(s, t, i, by)}
            onDeleteTask={(t) => void removeTask(s, t)}
          />
        ))}
      </div>
    );
  }

  return (
    <div class="manage schedules-tab">
      <div class="manage-bar">
        <b>{uiText('Tâches planifiées')}</b>
        <span class="muted">{schedules.length}</span>
        <span class="manage-tools">
          <button type="button" class="btn" disabled={list.loading} onClick={list.reload}>
            {uiText('↻ Actualiser')}
          </button>
          <button type="button" class="btn primary" onClick={() => open({ kind: 'schedule', schedule: null })}>
            {uiText('+ Nouvelle planification')}
          </button>
        </span>
      </div>
      <ErrorLine text={error} />
      {body}
      {editor?.kind === 'schedule' && (
        <ScheduleEditor
          schedule={editor.schedule}
          saving={runner.isBusy('save')}
          error={runner.error}
          onCancel={() => setEditor(null)}
          onSave={(name, cron, active, online) =>
            void saveSchedule(editor.schedule?.id ?? null, name, cron, active, online)
          }
        />
      )}
      {editor?.kind === 'task' && (
        <TaskEditor
          task={editor.task}
          saving={runner.isBusy('save')}
          error={runner.error}
          onCancel={() => setEditor(null)}
          onSave={(form) => void saveTask(editor.schedule, editor.task?.id ?? null, form)}
        />
      )}
      {dialogs.element}
    </div>
  );
}

interface CardProps {
  schedule: ServerSchedule;
  expanded: boolean;
  anyBusy: boolean;
  isBusy: (key: string) => boolean;
  onExpand: () => void;
  onToggle: () => void;
  onRun: () => void;
  onEdit: () => void;
  onDelete: () => void;
  onTask: (task: ScheduleTask | null) => void;
  onMove: (task: ScheduleTask, index: number, by: -1 | 1) => void;
  onDeleteTask: (task: ScheduleTask) => void;
}

function ScheduleCard(p: CardProps) {
  const s = p.schedule;
  const n = s.tasks.length;
  return (
    <div class={s.isActive ? 'card manage-card' : 'card manage-card inactive'}>
      <div class="manage-card-head">
        <button type="button" class="btn small" aria-expanded={p.expanded} onClick={p.onExpand}>
          {p.expanded ? '▾' : '▸'}
        </button>
        <div class="manage-card-title">
          <b>{s.name}</b>
          <span class="muted small">
            {describeCron(s.cron)} · {n} tâche{n >= 2 ? 's' : ''}
          </span>
        </div>
        <span class="manage-tools">
          {s.isProcessing && <span class="tag warn">{uiText('En cours…')}</span>}
          {s.onlyWhenOnline && (
            <span class="tag info" title={uiText("Ne s'exécute que si le serveur est allumé")}>
              {uiText('si en ligne')}
            </span>
          )}
          <button
            type="button"
            class={s.isActive ? 'btn small ok-text' : 'btn small'}
            title={uiText(s.isActive ? 'Cliquer pour désactiver' : 'Cliquer pour activer')}
            disabled={p.isBusy(`s-${s.id}`)}
            onClick={p.onToggle}
          >
            {uiText(s.isActive ? 'Active' : 'Désactivée')}
          </button>
          <button
            type="button"
            class="btn small"
            disabled={s.isProcessing || p.isBusy(`run-${s.id}`)}
            onClick={p.onRun}
          >
            {uiText('▶ Exécuter')}
          </button>
          <button type="button" class="btn small" onClick={p.onEdit}>
            {uiText('Modifier')}
          </button>
          <button type="button" class="btn small danger" disabled={p.isBusy(`s-${s.id}`)} onClick={p.onDelete}>
            {uiText('Supprimer')}
          </button>
        </span>
      </div>
      <div class="muted small">
        {uiText('Prochaine :')} {s.isActive ? shortDateTime(s.nextRunAt) : '—'} {uiText('· Dernière :')}{' '}
        {shortDateTime(s.lastRunAt)} · <span class="mono">{rawCron(s.cron)}</span>
      </div>
      {p.expanded && (
        <>
          {n === 0 ? (
            <p class="muted">{uiText('Aucune tâche : ajoute-en une pour que la planification fasse quelque chose.')}</p>
          ) : (
            <ol class="sched-tasks">
              {s.tasks.map((t, i) => (
                <li class="sched-task" key={t.id}>
                  <span class="muted">{i + 1}</span>
                  <span class="tag">{actionLabel(t.action)}</span>
                  <span class={t.action === 'command' ? 'sched-task-text mono' : 'sched-task-text'}>{taskText(t)}</span>
                  <span class="muted small">{timingText(t)}</span>
                  <button
                    type="button"
                    class="btn small"
                    title={uiText('Monter')}
                    disabled={i === 0 || p.anyBusy}
                    onClick={() => p.onMove(t, i, -1)}
                  >
                    ↑
                  </button>
                  <button
                    type="button"
                    class="btn small"
                    title={uiText('Descendre')}
                    disabled={i === n - 1 || p.anyBusy}
                    onClick={() => p.onMove(t, i, 1)}
                  >
                    ↓
                  </button>
                  <button type="button" class="btn small" title={uiText('Modifier')} onClick={() => p.onTask(t)}>
                    ✎
                  </button>
                  <button
                    type="button"
                    class="btn small"
                    title={uiText('Supprimer')}
                    disabled={p.isBusy(`t-${t.id}`)}
                    onClick={() => p.onDeleteTask(t)}
                  >
                    🗑
                  </button>
                </li>
              ))}
            </ol>
          )}
          <div>
            <button type="button" class="btn small" disabled={n >= MAX_TASKS} onClick={() => p.onTask(null)}>
              {uiText('+ Ajouter une tâche')}
            </button>
          </div>
        </>
      )}
    </div>
  );
}

interface ScheduleEditorProps {
  schedule: ServerSchedule | null;
  saving: boolean;
  error: string | null;
  onCancel: () => void;
  onSave: (name: string, cron: Cron, isActive: boolean, onlyWhenOnline: boolean) => void;
}

function ScheduleEditor({ schedule, saving, error, onCancel, onSave }: ScheduleEditorProps) {
  const [name, setName] = useState(schedule?.name ?? '');
  const [cron, setCron] = useState<Cron>(schedule?.cron ?? DEFAULT_CRON);
  const [active, setActive] = useState(schedule?.isActive ?? true);
  const [online, setOnline] = useState(schedule?.onlyWhenOnline ?? false);
  const problem = checkCron(cron);
  const canSave = name.trim() !== '' && problem === null && !saving;
  const submit = (e: Event) => {
    e.preventDefault();
    if (canSave) onSave(name, cron, active, online);
  };
  return (
    <DialogFrame class="wide" onEscape={onCancel} onSubmit={submit}>
      <h2>{uiText(schedule ? 'Modifier la planification' : 'Nouvelle planification')}</h2>
      <label>
        <span>{uiText('Nom')}</span>
        <input
          type="text"
          value={name}
          maxLength={MAX_NAME_CHARS}
          placeholder={uiText('Redémarrage nocturne')}
          autofocus
          onInput={(e) => setName(e.currentTarget.value)}
        />
      </label>
      <div class="section">
        <h3>{uiText('Quand')}</h3>
        <div class="sched-chips">
          {CRON_PRESETS.map((preset) => (
            <button
              type="button"
              key={preset.label}
              class={sameCron(cron, preset.cron) ? 'chip on' : 'chip'}
              aria-pressed={sameCron(cron, preset.cron)}
              onClick={() => setCron(preset.cron)}
            >
              {uiText(preset.label)}
            </button>
          ))}
        </div>
        <div class="cron-fields">
          {CRON_FIELDS.map((f) => (
            <label key={f.key}>
              <span>{uiText(f.label)}</span>
              <input
                type="text"
                class="mono"
                value={cron[f.key]}
                spellcheck={false}
                onInput={(e) => {
                  const value = e.currentTarget.value.trim();
                  setCron((c) => ({ ...c, [f.key]: value }));
                }}
              />
              <small class="muted">{f.hint}</small>
            </label>
          ))}
        </div>
        {problem ? <p class="error">{problem}</p> : <p class="ok-text">{describeCron(cron)}</p>}
        <p class="hint">
          {uiText(
            'Heure du nœud (souvent UTC). « * » = tous, « */5 » = toutes les 5, « 1-5 » = de 1 à 5, « 1,15 » = liste.',
          )}
        </p>
      </div>
      <label class="check">
        <input type="checkbox" checked={active} onChange={(e) => setActive(e.currentTarget.checked)} />
        {uiText('Active')}
      </label>
      <label class="check">
        <input type="checkbox" checked={online} onChange={(e) => setOnline(e.currentTarget.checked)} />
        {uiText('Seulement si le serveur est en ligne')}
      </label>
      <ErrorLine text={error} />
      <FormActions onCancel={onCancel} busy={saving} disabled={!canSave} busyLabel="Enregistrement…" />
    </DialogFrame>
  );
}

interface TaskEditorProps {
  task: ScheduleTask | null;
  saving: boolean;
  error: string | null;
  onCancel: () => void;
  onSave: (form: TaskForm) => void;
}

function TaskEditor({ task, saving, error, onCancel, onSave }: TaskEditorProps) {
  const [form, setForm] = useState<TaskForm>(() => taskForm(task));
  const set = <K extends keyof TaskForm>(key: K, value: TaskForm[K]) => setForm((f) => ({ ...f, [key]: value }));
  const canSave = taskFormValid(form) && !saving;
  const submit = (e: Event) => {
    e.preventDefault();
    if (canSave) onSave(form);
  };
  return (
    <DialogFrame onEscape={onCancel} onSubmit={submit}>
      <h2>{uiText(task ? 'Modifier la tâche' : 'Nouvelle tâche')}</h2>
      <label>
        <span>{uiText('Type')}</span>
        <select value={form.action} onChange={(e) => set('action', e.currentTarget.value)}>
          {TASK_ACTIONS.map((a) => (
            <option key={a} value={a}>
              {actionLabel(a)}
            </option>
          ))}
        </select>
      </label>
      {form.action === 'command' && (
        <label>
          <span>{uiText('Commande')}</span>
          <input
            type="text"
            class="mono"
            value={form.command}
            placeholder={uiText('say Redémarrage dans 1 minute')}
            autofocus
            spellcheck={false}
            onInput={(e) => set('command', e.currentTarget.value)}
          />
        </label>
      )}
      {form.action === 'power' && (
        <label>
          <span>{uiText('Action')}</span>
          <select value={form.signal} onChange={(e) => set('signal', e.currentTarget.value)}>
            {POWER_SIGNALS.map((p) => (
              <option key={p.signal} value={p.signal}>
                {uiText(p.label)}
              </option>
            ))}
          </select>
        </label>
      )}
      {form.action === 'backup' && (
        <>
          <label>
            <span>{uiText('Fichiers à exclure (facultatif, un motif par ligne)')}</span>
            <textarea
              rows={3}
              value={form.patterns}
              placeholder="*.log"
              spellcheck={false}
              onInput={(e) => set('patterns', e.currentTarget.value)}
            />
          </label>
          <p class="hint">
            {uiText('Si la limite de sauvegardes est atteinte, la plus ancienne non verrouillée est remplacée.')}
          </p>
        </>
      )}
      <label>
        <span>{uiText('Délai après la tâche précédente (secondes, 900 max)')}</span>
        <NumberField
          min={0}
          max={MAX_DELAY_SECS}
          step="any"
          value={form.timeOffset}
          read={delayField}
          onValue={(v) => set('timeOffset', v)}
        />
      </label>
      <label class="check">
        <input
          type="checkbox"
          checked={form.continueOnFailure}
          onChange={(e) => set('continueOnFailure', e.currentTarget.checked)}
        />
        {uiText('Continuer les tâches suivantes même si celle-ci échoue')}
      </label>
      <ErrorLine text={error} />
      <FormActions onCancel={onCancel} busy={saving} disabled={!canSave} busyLabel="Enregistrement…" />
    </DialogFrame>
  );
}
