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
import type { AlertsReply, Automation, AutomationsReply, RunStatus } from '../bridge/types';
import {
  CloseActions,
  DialogFrame,
  EditDeleteTools,
  EnableBox,
  ErrorLine,
  FormActions,
  ItemRow,
  useSaver,
} from '../frame/DialogFrame';
import { useDialogHost } from '../frame/DialogHost';
import { pageLocale, translateMessage, uiText } from '../i18n';
import type { ServerChoice } from './alertRules';
import { AutomationEditor } from './AutomationEditor';
import { checkAutomation, newAutomation, statusLine, triggerSummary } from './automationsLogic';

export interface AutomationsDialogProps {
  servers: readonly ServerChoice[];
  onClose: () => void;
}

const EMPTY_BOOK: AlertsReply = { rules: [], webhooks: [], status: {} };
const DIALOG_CLASS = 'wide auto-dialog';

interface Draft {
  automation: Automation;
  isNew: boolean;
  /** the name it had when the editor opened */
  title: string;
}

export function AutomationsDialog({ servers, onClose }: AutomationsDialogProps) {
  const host = useDialogHost();
  const saver = useSaver();
  const [list, setList] = useState<AutomationsReply | null>(null);
  const [book, setBook] = useState<AlertsReply>(EMPTY_BOOK);
  const [draft, setDraft] = useState<Draft | null>(null);

  useEffect(() => {
    let live = true;
    automationsGet().then(
      (l) => live && setList(l),
      (e) => live && saver.setError(errorText(e)),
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

  const save = (automations: Automation[]) => saver.run(async () => setList(await automationsSave(automations)));

  // ---- editor
  if (draft && list) {
    const a = draft.automation;
    const problem = checkAutomation(a, book.rules, book.webhooks, uiText);
    const back = () => {
      setDraft(null);
      saver.setError(null);
    };
    const submit = async (e: Event) => {
      e.preventDefault();
      if (problem || saver.busy) return;
      const edited = { ...a, name: a.name.trim() };
      const automations = draft.isNew
        ? [...list.automations, edited]
        : list.automations.map((x) => (x.id === edited.id ? edited : x));
      if (await save(automations)) setDraft(null);
    };
    return (
      <DialogFrame class={`${DIALOG_CLASS} auto-editor`} face="editor" onEscape={back} onSubmit={submit} host={host}>
        <AutomationEditor
          automation={a}
          title={draft.isNew ? null : draft.title}
          onChange={(automation) => setDraft({ ...draft, automation })}
          servers={servers}
          rules={book.rules}
          webhooks={book.webhooks}
        />
        <ErrorLine text={saver.error} />
        <FormActions onCancel={back} busy={saver.busy} disabled={problem !== null}>
          <span class="muted auto-problem">{problem ?? ''}</span>
        </FormActions>
      </DialogFrame>
    );
  }

  // ---- list face
  const edit = (next: Draft) => {
    saver.setError(null);
    setDraft(next);
  };
  const run = async (a: Automation) => {
    saver.setError(null);
    try {
      await automationRun(a.id);
    } catch (e) {
      saver.setError(errorText(e));
    }
  };
  const remove = async (a: Automation) => {
    if (!list) return;
    if (!(await host.confirm(uiText("Supprimer l'automatisation « {0} » ?", a.name), true))) return;
    await save(list.automations.filter((x) => x.id !== a.id));
  };
  return (
    <DialogFrame class={DIALOG_CLASS} face="list" onEscape={onClose} host={host}>
      <h2>{uiText('Automatisations')}</h2>
      <p class="hint">
        {uiText(
          "Des suites d'actions sans code : prévenir les joueurs, redémarrer, attendre, envoyer un message… Lancées à la main, à heure fixe (même fenêtre fermée), ou quand une règle d'alerte se déclenche.",
        )}
      </p>
      {!list && !saver.error && <p class="muted">{uiText('Chargement…')}</p>}
      {list && list.automations.length === 0 && <p class="muted">{uiText("Aucune automatisation pour l'instant.")}</p>}
      {list?.automations.map((a) => {
        const status = list.status[a.id];
        const line = statusLine(status, pageLocale, uiText, translateMessage);
        const steps = a.steps.length;
        return (
          <ItemRow
            key={a.id}
            off={!a.enabled}
            lead={
              <EnableBox
                name={a.name}
                enabled={a.enabled}
                busy={saver.busy}
                onChange={(enabled) => void save(list.automations.map((x) => (x.id === a.id ? { ...x, enabled } : x)))}
              />
            }
            icon="⚙"
            name={<strong>{a.name}</strong>}
            tools={
              <>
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
                <EditDeleteTools
                  busy={saver.busy}
                  onEdit={() => edit({ automation: structuredClone(a), isNew: false, title: a.name })}
                  onDelete={() => void remove(a)}
                />
              </>
            }
          >
            <span class="al-sub">
              {/* the step count's words are shown in French in both languages */}
              {triggerSummary(a.trigger, book.rules, uiText)} · {steps} étape{steps >= 2 ? 's' : ''}
            </span>
            {line && <span class={`al-sub run-status tone-${line.tone}`}>{line.text}</span>}
          </ItemRow>
        );
      })}
      <ErrorLine text={saver.error} />
      <CloseActions onClose={onClose}>
        <button
          type="button"
          class="btn primary"
          disabled={!list}
          onClick={() => edit({ automation: newAutomation(), isNew: true, title: '' })}
        >
          {uiText('＋ Nouvelle automatisation')}
        </button>
      </CloseActions>
    </DialogFrame>
  );
}
