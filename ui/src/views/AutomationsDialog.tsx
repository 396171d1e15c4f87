// The automations dialog: the list with live run statuses, run and stop, and the editor. Every change
// saves the whole list at once.

import { useEffect, useState } from 'preact/hooks';
import {
  alertsGet,
  automationRun,
  automationStop,
  automationsGet,
  automationsSave,
  errorText,
  listen,
} from '../bridge';
import type { AlertsReply, Automation, AutomationsReply, RunStatus, Step, Target, Trigger } from '../bridge/types';
import { useDialogHost } from '../frame/DialogHost';
import { escapeRule } from '../frame/dialogs';
import { pageLocale, translateMessage, uiText } from '../i18n';
import type { ServerChoice } from './alertRules';
import {
  DAYS,
  MAX_STEPS,
  SIGNALS,
  STEP_KINDS,
  checkAutomation,
  durationText,
  isEmptyTarget,
  moveStep,
  newAutomation,
  newStep,
  newTrigger,
  nextTarget,
  secondsField,
  statusLine,
  stepInfo,
  stepSummary,
  triggerSummary,
} from './automationsLogic';

export interface AutomationsDialogProps {
  servers: readonly ServerChoice[];
  onClose: () => void;
}

const EMPTY_BOOK: AlertsReply = { rules: [], webhooks: [], status: {} };

export function AutomationsDialog({ servers, onClose }: AutomationsDialogProps) {
  const host = useDialogHost();
  const [list, setList] = useState<AutomationsReply | null>(null);
  const [book, setBook] = useState<AlertsReply>(EMPTY_BOOK);
  const [editing, setEditing] = useState<{ automation: Automation; isNew: boolean; title: string } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    let live = true;
    automationsGet().then(
      (l) => live && setList(l),
      (e) => live && setError(errorText(e)),
    );
    alertsGet().then(
      (b) => live && setBook(b),
      () => {},
    );
    const stop = listen<[string, RunStatus]>('automation-status', ([id, status]) => {
      setList((l) => (l ? { ...l, status: { ...l.status, [id]: status } } : l));
    });
    return () => {
      live = false;
      stop();
    };
  }, []);

  const save = async (automations: Automation[]): Promise<boolean> => {
    setBusy(true);
    setError(null);
    try {
      setList(await automationsSave(automations));
      return true;
    } catch (e) {
      setError(errorText(e));
      return false;
    } finally {
      setBusy(false);
    }
  };

  const errorLine = error && (
    <p class="error" role="alert">
      {error}
    </p>
  );

  // ---- editor
  if (editing && list) {
    const a = editing.automation;
    const set = (change: Partial<Automation>) => setEditing({ ...editing, automation: { ...a, ...change } });
    const setStep = (i: number, s: Step) => set({ steps: a.steps.map((x, k) => (k === i ? s : x)) });
    const problem = checkAutomation(a, book.rules, book.webhooks, uiText);
    const cancel = () => {
      setEditing(null);
      setError(null);
    };
    const submit = async (e: Event) => {
      e.preventDefault();
      if (problem || busy) return;
      const edited = { ...a, name: a.name.trim() };
      const automations = editing.isNew
        ? [...list.automations, edited]
        : list.automations.map((x) => (x.id === edited.id ? edited : x));
      if (await save(automations)) setEditing(null);
    };
    const alert = a.trigger.kind === 'alert';
    const targetPicker = (target: Target, onPick: (t: Target) => void) => {
      const key = isEmptyTarget(target) ? '' : `${target.panelId}/${target.identifier}`;
      const known = servers.some((s) => s.key === key);
      return (
        <select
          aria-label={uiText('Serveur visé')}
          value={key}
          onChange={(e) => {
            const v = e.currentTarget.value;
            const s = servers.find((x) => x.key === v);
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
              <input
                type="number"
                min={1}
                max={3600}
                aria-label={uiText('Secondes')}
                value={s.seconds}
                onInput={(e) => setStep(i, { ...s, seconds: secondsField(e.currentTarget.value) })}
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
              <input
                type="number"
                min={10}
                max={1800}
                value={s.timeoutSecs}
                onInput={(e) => setStep(i, { ...s, timeoutSecs: secondsField(e.currentTarget.value) })}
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
                  {book.webhooks.length === 0 ? uiText("Aucun webhook (voir Règles d'alerte)") : uiText('— choisir —')}
                </option>
                {book.webhooks.map((w) => (
                  <option key={w.id} value={w.id}>
                    {w.name}
                  </option>
                ))}
              </select>
              <input
                type="text"
                aria-label={uiText('Message')}
                placeholder={uiText('Message')}
                value={s.message}
                onInput={(e) => setStep(i, { ...s, message: e.currentTarget.value })}
              />
            </>
          );
        default:
          return (
            <input
              type="text"
              aria-label={uiText('Message')}
              placeholder={uiText('Message')}
              value={s.message}
              onInput={(e) => setStep(i, { ...s, message: e.currentTarget.value })}
            />
          );
      }
    };
    const triggerButton = (kind: Trigger['kind'], label: string) => (
      <button
        type="button"
        role="radio"
        aria-checked={a.trigger.kind === kind}
        class={a.trigger.kind === kind ? 'btn small selected' : 'btn small'}
        onClick={() => set({ trigger: newTrigger(kind, book.rules) })}
      >
        {uiText(label)}
      </button>
    );
    return (
      <div class="overlay" onKeyDown={escapeRule(cancel)}>
        <form class="dialog wide automations automation-editor" onSubmit={submit}>
          <h2>{editing.isNew ? uiText('Nouvelle automatisation') : uiText('Modifier « {0} »', editing.title)}</h2>
          <label>
            <span>{uiText('Nom')}</span>
            <input
              type="text"
              maxLength={80}
              autofocus
              data-autofocus
              value={a.name}
              onInput={(e) => set({ name: e.currentTarget.value })}
            />
          </label>
          <div class="section">
            <h3>{uiText('Déclenchement')}</h3>
            <div class="radio-row" role="radiogroup" aria-label={uiText('Déclenchement')}>
              {triggerButton('manual', '▶ À la main')}
              {triggerButton('schedule', '🕑 À heure fixe')}
              {triggerButton('alert', '🔔 Sur une alerte')}
            </div>
            {a.trigger.kind === 'schedule' &&
              (() => {
                const tr = a.trigger;
                return (
                  <div class="radio-row">
                    <input
                      type="time"
                      aria-label={uiText('Heure')}
                      value={tr.time}
                      onInput={(e) => set({ trigger: { ...tr, time: e.currentTarget.value } })}
                    />
                    <div role="group" aria-label={uiText('Jours')}>
                      {DAYS.map((d, k) => (
                        <button
                          type="button"
                          key={d}
                          aria-pressed={tr.days.includes(k)}
                          class={tr.days.includes(k) ? 'btn small selected' : 'btn small'}
                          onClick={() =>
                            set({
                              trigger: {
                                ...tr,
                                days: tr.days.includes(k)
                                  ? tr.days.filter((x) => x !== k)
                                  : [...tr.days, k].sort((x, y) => x - y),
                              },
                            })
                          }
                        >
                          {uiText(d)}
                        </button>
                      ))}
                    </div>
                  </div>
                );
              })()}
            {a.trigger.kind === 'alert' &&
              (() => {
                const tr = a.trigger;
                return (
                  <>
                    <select
                      aria-label={uiText("Règle d'alerte")}
                      value={tr.ruleId}
                      onChange={(e) => set({ trigger: { ...tr, ruleId: e.currentTarget.value } })}
                    >
                      {book.rules.length === 0 && (
                        <option value="">{uiText("Aucune règle d'alerte : crée-en une d'abord")}</option>
                      )}
                      {book.rules.map((r) => (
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
                );
              })()}
          </div>
          <div class="section">
            <h3>{uiText('Étapes')}</h3>
            {a.steps.length === 0 && <p class="muted">{uiText('Ajoute la première étape ci-dessous.')}</p>}
            <ol class="steps">
              {a.steps.map((s, i) => {
                const info = stepInfo(s.kind);
                return (
                  <li class="step" key={i}>
                    <div class="step-head">
                      <span>{info.icon}</span>{' '}
                      <strong>
                        {i + 1}. {uiText(info.label)}
                      </strong>{' '}
                      <span class="muted">{stepSummary(s, servers, book.webhooks, uiText)}</span>
                      <span class="tools">
                        <button
                          type="button"
                          class="mini"
                          title={uiText('Monter')}
                          aria-label={uiText("Monter l'étape {0}", i + 1)}
                          disabled={i === 0}
                          onClick={() => set({ steps: moveStep(a.steps, i, -1) })}
                        >
                          ↑
                        </button>
                        <button
                          type="button"
                          class="mini"
                          title={uiText('Descendre')}
                          aria-label={uiText("Descendre l'étape {0}", i + 1)}
                          disabled={i === a.steps.length - 1}
                          onClick={() => set({ steps: moveStep(a.steps, i, 1) })}
                        >
                          ↓
                        </button>
                        <button
                          type="button"
                          class="mini"
                          title={uiText('Retirer')}
                          aria-label={uiText("Retirer l'étape {0}", i + 1)}
                          onClick={() => set({ steps: a.steps.filter((_, k) => k !== i) })}
                        >
                          ✕
                        </button>
                      </span>
                    </div>
                    <div class="step-fields">{stepFields(s, i)}</div>
                  </li>
                );
              })}
            </ol>
            <select
              aria-label={uiText('Ajouter une étape')}
              value=""
              disabled={a.steps.length >= MAX_STEPS}
              onChange={(e) => {
                const kind = e.currentTarget.value as Step['kind'];
                e.currentTarget.value = '';
                if (!kind) return;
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
          {errorLine}
          <div class="actions between">
            <span class="muted editor-problem">{problem ?? ''}</span>
            <span>
              <button type="button" class="btn" onClick={cancel}>
                {uiText('Annuler')}
              </button>{' '}
              <button type="submit" class="btn primary" disabled={problem !== null || busy}>
                {uiText('Enregistrer')}
              </button>
            </span>
          </div>
        </form>
      </div>
    );
  }

  // ---- list face
  const run = async (a: Automation) => {
    setError(null);
    try {
      await automationRun(a.id);
    } catch (e) {
      setError(errorText(e));
    }
  };
  const remove = async (a: Automation) => {
    if (!list) return;
    if (!(await host.confirm(uiText("Supprimer l'automatisation « {0} » ?", a.name), true))) return;
    await save(list.automations.filter((x) => x.id !== a.id));
  };
  return (
    <div class="overlay" onKeyDown={escapeRule(onClose)}>
      <div class="dialog wide automations">
        <h2>{uiText('Automatisations')}</h2>
        <p class="hint">
          {uiText(
            "Des suites d'actions sans code : prévenir les joueurs, redémarrer, attendre, envoyer un message… Lancées à la main, à heure fixe (même fenêtre fermée), ou quand une règle d'alerte se déclenche.",
          )}
        </p>
        {!list && !error && <p class="muted">{uiText('Chargement…')}</p>}
        {list && list.automations.length === 0 && (
          <p class="muted">{uiText("Aucune automatisation pour l'instant.")}</p>
        )}
        {list?.automations.map((a) => {
          const status = list.status[a.id];
          const line = statusLine(status, pageLocale, uiText, translateMessage);
          return (
            <div class={a.enabled ? 'automation-row' : 'automation-row disabled'} key={a.id}>
              <input
                type="checkbox"
                checked={a.enabled}
                disabled={busy}
                title={a.enabled ? uiText('Désactiver') : uiText('Activer')}
                aria-label={uiText('Activer {0}', a.name)}
                onChange={(e) => {
                  const enabled = e.currentTarget.checked;
                  void save(list.automations.map((x) => (x.id === a.id ? { ...x, enabled } : x)));
                }}
              />
              <span class="rule-icon">⚙</span>
              <div class="rule-text">
                <strong>{a.name}</strong>
                <span class="muted">
                  {triggerSummary(a.trigger, book.rules, uiText)} · {a.steps.length} étape
                  {a.steps.length >= 2 ? 's' : ''}
                </span>
                {line && <span class={`run-status tone-${line.tone}`}>{line.text}</span>}
              </div>
              <span class="tools">
                {status?.running ? (
                  <button
                    type="button"
                    class="btn small danger"
                    onClick={() => void automationStop(a.id).catch(() => {})}
                  >
                    {uiText('■ Arrêter')}
                  </button>
                ) : (
                  <button
                    type="button"
                    class="btn small"
                    disabled={a.trigger.kind === 'alert'}
                    title={
                      a.trigger.kind === 'alert' ? uiText('Se lance avec son alerte') : uiText('Lancer maintenant')
                    }
                    onClick={() => void run(a)}
                  >
                    {uiText('▶ Lancer')}
                  </button>
                )}
                <button
                  type="button"
                  class="mini"
                  title={uiText('Modifier')}
                  onClick={() => {
                    setError(null);
                    setEditing({ automation: structuredClone(a), isNew: false, title: a.name });
                  }}
                >
                  ✎
                </button>
                <button
                  type="button"
                  class="mini"
                  title={uiText('Supprimer')}
                  disabled={busy}
                  onClick={() => void remove(a)}
                >
                  🗑
                </button>
              </span>
            </div>
          );
        })}
        {errorLine}
        <div class="actions">
          <button
            type="button"
            class="btn primary"
            disabled={!list}
            onClick={() => {
              setError(null);
              setEditing({ automation: newAutomation(), isNew: true, title: '' });
            }}
          >
            {uiText('＋ Nouvelle automatisation')}
          </button>
          <button type="button" class="btn" onClick={onClose}>
            {uiText('Fermer')}
          </button>
        </div>
      </div>
    </div>
  );
}
