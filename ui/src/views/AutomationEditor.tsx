// The automation editor's fields: name, trigger and the steps with their own fields. The dialog
// around it checks and saves.

import { useLayoutEffect, useRef } from 'preact/hooks';
import type { Automation, Rule, Step, Target, Trigger, Webhook } from '../bridge/types';
import { NumberField } from '../frame/DialogFrame';
import { uiText } from '../i18n';
import type { ServerChoice } from './alertRules';
import {
  DAYS,
  MAX_STEPS,
  SIGNALS,
  STEP_KINDS,
  durationText,
  isEmptyTarget,
  moveStep,
  newStep,
  newTrigger,
  nextTarget,
  secondsField,
  stepInfo,
  stepSummary,
} from './automationsLogic';

export interface AutomationEditorProps {
  automation: Automation;
  /** the heading: new, or the name the automation had when the editor opened */
  title: string | null;
  onChange: (automation: Automation) => void;
  servers: readonly ServerChoice[];
  rules: readonly Rule[];
  webhooks: readonly Webhook[];
}

const TRIGGERS: [Trigger['kind'], string][] = [
  ['manual', '▶ À la main'],
  ['schedule', '🕑 À heure fixe'],
  ['alert', '🔔 Sur une alerte'],
];

/**
 * Keys for the steps while the editor is open, kept beside them (never saved): a step keeps its key,
 * and so its elements and the focus, when it moves or when a step before it goes.
 */
function useStepKeys(count: number) {
  const next = useRef(0);
  const keys = useRef<number[]>([]);
  const all = keys.current;
  // steps that came otherwise than through the editor (its first render) get keys of their own
  while (all.length < count) all.push(next.current++);
  all.length = count;
  return {
    keys: all,
    added: () => all.push(next.current++),
    removed: (i: number) => all.splice(i, 1),
    moved: (i: number, by: -1 | 1) => {
      const j = i + by;
      if (j >= 0 && j < all.length) [all[i], all[j]] = [all[j], all[i]];
    },
  };
}

export function AutomationEditor({ automation: a, title, onChange, servers, rules, webhooks }: AutomationEditorProps) {
  const set = (change: Partial<Automation>) => onChange({ ...a, ...change });
  const stepKeys = useStepKeys(a.steps.length);
  // after "↑" or "↓" the focus stays with the step: on the same button, or on the other one when the
  // step reached the end that disables it
  const moveFocus = useRef<{ key: number; by: -1 | 1 } | null>(null);
  const list = useRef<HTMLOListElement>(null);
  useLayoutEffect(() => {
    const moved = moveFocus.current;
    moveFocus.current = null;
    if (!moved) return;
    const item = list.current?.querySelector(`[data-step="${moved.key}"]`);
    const [up, down] = Array.from(item?.querySelectorAll<HTMLButtonElement>('.step-move') ?? []);
    const wanted = moved.by < 0 ? up : down;
    (wanted && !wanted.disabled ? wanted : moved.by < 0 ? down : up)?.focus();
  });
  const move = (i: number, by: -1 | 1) => {
    moveFocus.current = { key: stepKeys.keys[i], by };
    stepKeys.moved(i, by);
    set({ steps: moveStep(a.steps, i, by) });
  };
  const setStep = (i: number, s: Step) => set({ steps: a.steps.map((x, k) => (k === i ? s : x)) });
  const alert = a.trigger.kind === 'alert';

  const targetPicker = (target: Target, onPick: (t: Target) => void) => {
    const key = isEmptyTarget(target) ? '' : `${target.panelId}/${target.identifier}`;
    const known = servers.some((s) => s.key === key);
    return (
      <select
        aria-label={uiText('Serveur visé')}
        value={key}
        onChange={(e) => {
          const s = servers.find((x) => x.key === e.currentTarget.value);
          onPick(s ? { panelId: s.panelId, identifier: s.identifier } : { panelId: '', identifier: '' });
        }}
      >
        {(alert || key === '') && (
          <option value="">{alert ? uiText("⚡ Serveur de l'alerte") : uiText('— choisir —')}</option>
        )}
        {key !== '' && !known && (
          <option value={key}>
            {target.identifier} {uiText('(introuvable)')}
          </option>
        )}
        {servers.map((s) => (
          <option key={s.key} value={s.key}>
            {s.name} · {s.panelName}
          </option>
        ))}
      </select>
    );
  };

  const message = (s: Extract<Step, { message: string }>, i: number) => (
    <input
      type="text"
      aria-label={uiText('Message')}
      placeholder={uiText('Message')}
      value={s.message}
      onInput={(e) => setStep(i, { ...s, message: e.currentTarget.value })}
    />
  );

  const stepFields = (s: Step, i: number) => {
    switch (s.kind) {
      case 'command':
        return (
          <>
            {targetPicker(s.target, (target) => setStep(i, { ...s, target }))}
            <input
              type="text"
              aria-label={uiText('Commande')}
              spellcheck={false}
              placeholder={uiText('say Redémarrage dans 5 minutes')}
              value={s.command}
              onInput={(e) => setStep(i, { ...s, command: e.currentTarget.value })}
            />
          </>
        );
      case 'power':
        return (
          <>
            <select
              aria-label={uiText('Action')}
              value={s.signal}
              onChange={(e) => setStep(i, { ...s, signal: e.currentTarget.value as typeof s.signal })}
            >
              {SIGNALS.map((x) => (
                <option key={x.signal} value={x.signal}>
                  {uiText(x.label)}
                </option>
              ))}
            </select>
            {targetPicker(s.target, (target) => setStep(i, { ...s, target }))}
          </>
        );
      case 'wait':
        return (
          <>
            <NumberField
              min={1}
              max={3600}
              step="any"
              aria-label={uiText('Secondes')}
              value={s.seconds}
              read={secondsField}
              onValue={(seconds) => setStep(i, { ...s, seconds })}
            />
            <span class="muted">
              {uiText('secondes (')}
              {durationText(s.seconds)})
            </span>
          </>
        );
      case 'waitFor':
        return (
          <>
            {targetPicker(s.target, (target) => setStep(i, { ...s, target }))}
            <select
              aria-label={uiText('État attendu')}
              value={s.state}
              onChange={(e) => setStep(i, { ...s, state: e.currentTarget.value as typeof s.state })}
            >
              <option value="offline">{uiText('soit arrêté')}</option>
              <option value="running">{uiText('soit démarré')}</option>
            </select>
            <span class="muted">{uiText('max')}</span>
            <NumberField
              min={10}
              max={1800}
              step="any"
              value={s.timeoutSecs}
              read={secondsField}
              onValue={(timeoutSecs) => setStep(i, { ...s, timeoutSecs })}
            />
            <span class="muted">s</span>
          </>
        );
      case 'webhook':
        return (
          <>
            <select
              aria-label={uiText('Webhook')}
              value={s.webhookId}
              onChange={(e) => setStep(i, { ...s, webhookId: e.currentTarget.value })}
            >
              <option value="">
                {webhooks.length === 0 ? uiText("Aucun webhook (voir Règles d'alerte)") : uiText('— choisir —')}
              </option>
              {webhooks.map((w) => (
                <option key={w.id} value={w.id}>
                  {w.name}
                </option>
              ))}
            </select>
            {message(s, i)}
          </>
        );
      default:
        return message(s, i);
    }
  };

  const tr = a.trigger;
  return (
    <>
      <h2>{title === null ? uiText('Nouvelle automatisation') : uiText('Modifier « {0} »', title)}</h2>
      <label>
        <span>{uiText('Nom')}</span>
        <input
          type="text"
          maxLength={80}
          data-autofocus
          value={a.name}
          onInput={(e) => set({ name: e.currentTarget.value })}
        />
      </label>
      <div class="section">
        <h3>{uiText('Déclenchement')}</h3>
        <div class="seg auto-triggers" role="radiogroup" aria-label={uiText('Déclenchement')}>
          {TRIGGERS.map(([kind, label]) => (
            <button
              type="button"
              key={kind}
              role="radio"
              aria-checked={tr.kind === kind}
              class={tr.kind === kind ? 'on' : undefined}
              onClick={() => set({ trigger: newTrigger(kind, rules) })}
            >
              {uiText(label)}
            </button>
          ))}
        </div>
        {tr.kind === 'schedule' && (
          <div class="auto-when">
            <input
              type="time"
              aria-label={uiText('Heure')}
              value={tr.time}
              onInput={(e) => set({ trigger: { ...tr, time: e.currentTarget.value } })}
            />
            <div class="auto-days" role="group" aria-label={uiText('Jours')}>
              {DAYS.map((d, k) => {
                const on = tr.days.includes(k);
                return (
                  <button
                    type="button"
                    key={d}
                    aria-pressed={on}
                    class={on ? 'seg-chip on' : 'seg-chip'}
                    onClick={() =>
                      set({
                        trigger: {
                          ...tr,
                          days: on ? tr.days.filter((x) => x !== k) : [...tr.days, k].sort((x, y) => x - y),
                        },
                      })
                    }
                  >
                    {uiText(d)}
                  </button>
                );
              })}
            </div>
          </div>
        )}
        {tr.kind === 'alert' && (
          <>
            <select
              aria-label={uiText("Règle d'alerte")}
              value={tr.ruleId}
              onChange={(e) => set({ trigger: { ...tr, ruleId: e.currentTarget.value } })}
            >
              {rules.length === 0 && <option value="">{uiText("Aucune règle d'alerte : crée-en une d'abord")}</option>}
              {rules.map((r) => (
                <option key={r.id} value={r.id}>
                  {r.name}
                </option>
              ))}
            </select>
            <p class="hint">
              {uiText('Dans les messages,')} <code>{'{server}'}</code> et <code>{'{alert}'}</code>{' '}
              {uiText('sont remplacés.')}
            </p>
          </>
        )}
      </div>
      <div class="section">
        <h3>{uiText('Étapes')}</h3>
        {a.steps.length === 0 && <p class="muted">{uiText('Ajoute la première étape ci-dessous.')}</p>}
        <ol class="auto-steps" ref={list}>
          {a.steps.map((s, i) => {
            const info = stepInfo(s.kind);
            const n = i + 1;
            return (
              <li class="auto-step" key={stepKeys.keys[i]} data-step={stepKeys.keys[i]}>
                <div class="auto-step-head">
                  <span class="al-icon" aria-hidden="true">
                    {info.icon}
                  </span>
                  <strong>
                    {n}. {uiText(info.label)}
                  </strong>
                  <span class="muted auto-step-sum">{stepSummary(s, servers, webhooks, uiText)}</span>
                  <span class="al-tools">
                    <button
                      type="button"
                      class="mini step-move"
                      title={uiText('Monter')}
                      aria-label={uiText("Monter l'étape {0}", n)}
                      disabled={i === 0}
                      onClick={() => move(i, -1)}
                    >
                      ↑
                    </button>
                    <button
                      type="button"
                      class="mini step-move"
                      title={uiText('Descendre')}
                      aria-label={uiText("Descendre l'étape {0}", n)}
                      disabled={i === a.steps.length - 1}
                      onClick={() => move(i, 1)}
                    >
                      ↓
                    </button>
                    <button
                      type="button"
                      class="mini"
                      title={uiText('Retirer')}
                      aria-label={uiText("Retirer l'étape {0}", n)}
                      onClick={() => {
                        stepKeys.removed(i);
                        set({ steps: a.steps.filter((_, k) => k !== i) });
                      }}
                    >
                      ✕
                    </button>
                  </span>
                </div>
                <div class="auto-step-fields">{stepFields(s, i)}</div>
              </li>
            );
          })}
        </ol>
        <select
          class="al-new"
          aria-label={uiText('Ajouter une étape')}
          value=""
          disabled={a.steps.length >= MAX_STEPS}
          onChange={(e) => {
            const kind = e.currentTarget.value as Step['kind'];
            e.currentTarget.value = '';
            if (!kind) return;
            stepKeys.added();
            set({ steps: [...a.steps, newStep(kind, nextTarget(a, servers))] });
          }}
        >
          <option value="">{uiText('＋ Ajouter une étape…')}</option>
          {STEP_KINDS.map((k) => (
            <option key={k.kind} value={k.kind}>
              {k.icon} {uiText(k.label)}
            </option>
          ))}
        </select>
      </div>
    </>
  );
}
