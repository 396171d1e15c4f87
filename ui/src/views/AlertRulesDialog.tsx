// The alert rules and webhooks dialog: the list face (rules, webhooks, the webhook form) and the rule
// editor. Every change saves the whole book at once.

import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { alertsGet, alertsSave, errorText, webhookTest } from '../bridge';
import type { AlertsReply, PanelProfile, Rule, Webhook, WebhookInput, WebhookKind } from '../bridge/types';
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
import { translateMessage, uiText } from '../i18n';
import { platformName } from './ProgramDialogs';
import {
  METRICS,
  checkRule,
  checkWebhookUrl,
  deliveryLine,
  metricInfo,
  newRule,
  ruleSummary,
  serversSummary,
  type ServerChoice,
} from './alertRules';
import { HOOK_ICON, RuleEditor, type RuleDraft } from './RuleEditor';

export interface AlertRulesDialogProps {
  panels: readonly PanelProfile[];
  servers: readonly ServerChoice[];
  onClose: () => void;
}

interface HookForm {
  id: string;
  name: string;
  kind: WebhookKind;
  url: string;
  hint: string;
  isNew: boolean;
}

const DIALOG_CLASS = 'wide alerts-dialog';

export function AlertRulesDialog({ panels, servers, onClose }: AlertRulesDialogProps) {
  const host = useDialogHost();
  const saver = useSaver();
  const [book, setBook] = useState<AlertsReply | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [draft, setDraft] = useState<RuleDraft | null>(null);
  const [form, setForm] = useState<HookForm | null>(null);
  const [tests, setTests] = useState<Record<string, string>>({});

  useEffect(() => {
    let live = true;
    alertsGet().then(
      (b) => live && setBook(b),
      (e) => live && setLoadError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, []);

  const save = (rules: Rule[], webhooks: Webhook[], url?: { id: string; url: string }) =>
    saver.run(async () => {
      const ids = new Set(webhooks.map((w) => w.id));
      const inputs: WebhookInput[] = webhooks.map((w) => {
        const input: WebhookInput = { id: w.id, name: w.name, kind: w.kind };
        if (url && url.id === w.id && url.url !== '') input.url = url.url;
        return input;
      });
      setBook(
        await alertsSave(
          rules.map((r) => ({ ...r, webhooks: r.webhooks.filter((id) => ids.has(id)) })),
          inputs,
        ),
      );
    });

  if (!book) {
    return (
      <DialogFrame class={DIALOG_CLASS} face="loading" onEscape={onClose}>
        <h2>{uiText("Règles d'alerte")}</h2>
        <p class={loadError ? 'error' : 'muted'}>{loadError ?? uiText('Chargement…')}</p>
        <CloseActions onClose={onClose} />
      </DialogFrame>
    );
  }

  // ---- rule editor
  if (draft) {
    const back = () => {
      setDraft(null);
      saver.setError(null);
    };
    const submit = async (e: Event) => {
      e.preventDefault();
      if (saver.busy) return;
      const problem = checkRule(draft.rule, uiText);
      if (problem) {
        saver.setError(problem);
        return;
      }
      const rule = { ...draft.rule, name: draft.rule.name.trim() };
      const rules = draft.isNew ? [...book.rules, rule] : book.rules.map((x) => (x.id === rule.id ? rule : x));
      if (await save(rules, book.webhooks)) setDraft(null);
    };
    return (
      <DialogFrame class={`${DIALOG_CLASS} al-editor`} face="rule" onEscape={back} onSubmit={submit} host={host}>
        <RuleEditor draft={draft} onDraft={setDraft} panels={panels} servers={servers} webhooks={book.webhooks} />
        <ErrorLine text={saver.error} />
        <FormActions onCancel={back} busy={saver.busy} />
      </DialogFrame>
    );
  }

  // ---- list face
  const edit = (next: RuleDraft) => {
    saver.setError(null);
    setDraft(next);
  };
  const openForm = (next: HookForm | null) => {
    saver.setError(null);
    setForm(next);
  };
  const deleteRule = async (rule: Rule) => {
    if (!(await host.confirm(uiText('Supprimer la règle « {0} » ?', rule.name), true))) return;
    await save(
      book.rules.filter((x) => x.id !== rule.id),
      book.webhooks,
    );
  };
  const deleteHook = async (w: Webhook) => {
    const users = book.rules.filter((r) => r.webhooks.includes(w.id)).length;
    const question =
      users > 0
        ? uiText('Supprimer le webhook « {0} » ? Il sera retiré de {1} règle(s).', w.name, users)
        : uiText('Supprimer le webhook « {0} » ?', w.name);
    if (!(await host.confirm(question, true))) return;
    await save(
      book.rules,
      book.webhooks.filter((x) => x.id !== w.id),
    );
  };
  const test = async (w: Webhook) => {
    setTests((t) => ({ ...t, [w.id]: '…' }));
    try {
      await webhookTest(w.id);
      setTests((t) => ({ ...t, [w.id]: 'ok' }));
    } catch (e) {
      setTests((t) => ({ ...t, [w.id]: errorText(e) }));
    }
    try {
      setBook(await alertsGet());
    } catch {
      // the list keeps the book it shows
    }
  };
  const submitHook = async (f: HookForm) => {
    if (saver.busy) return;
    const name = f.name.trim();
    const url = f.url.trim();
    const problem = !name
      ? uiText('Donne un nom au webhook')
      : f.isNew && !url
        ? uiText("Colle l'URL du webhook")
        : checkWebhookUrl(f.kind, url, uiText);
    if (problem) {
      saver.setError(problem);
      return;
    }
    const hook: Webhook = { id: f.id, name, kind: f.kind, hint: f.hint };
    const webhooks = f.isNew ? [...book.webhooks, hook] : book.webhooks.map((x) => (x.id === hook.id ? hook : x));
    if (await save(book.rules, webhooks, { id: hook.id, url })) setForm(null);
  };
  const statusLine = (w: Webhook): { text: string; bad: boolean } => {
    const state = tests[w.id];
    if (state === '…') return { text: uiText('Envoi du test…'), bad: false };
    if (state === 'ok') return { text: uiText('Test envoyé ✓'), bad: false };
    if (state !== undefined) return { text: uiText('Échec : {0}', state), bad: true };
    const status = book.status[w.id];
    return {
      text: deliveryLine(status, Date.now(), uiText, translateMessage),
      bad: status !== undefined && !status.ok,
    };
  };
  const hookName = (id: string) => book.webhooks.find((w) => w.id === id)?.name ?? '?';

  return (
    // Escape closes the dialog from the list face, an open webhook form with it, unsaved
    <DialogFrame class={DIALOG_CLASS} face="list" onEscape={onClose} host={host}>
      <h2>{uiText("Règles d'alerte")}</h2>
      <p class="hint">
        {uiText(
          'Vorn vérifie tes serveurs toutes les 30 secondes, même fenêtre fermée, et prévient sur le bureau ou sur un webhook (Discord, ou ton propre service) quand une règle se déclenche.',
        )}
      </p>
      <div class="section">
        <h3>{uiText('Règles')}</h3>
        {book.rules.length === 0 && <p class="muted">{uiText("Aucune règle pour l'instant.")}</p>}
        {book.rules.map((r) => (
          <ItemRow
            key={r.id}
            off={!r.enabled}
            lead={
              <EnableBox
                name={r.name}
                enabled={r.enabled}
                busy={saver.busy}
                onChange={(enabled) =>
                  void save(
                    book.rules.map((x) => (x.id === r.id ? { ...x, enabled } : x)),
                    book.webhooks,
                  )
                }
              />
            }
            icon={metricInfo(r.metric).icon}
            name={<strong>{r.name}</strong>}
            tags={
              <>
                {r.desktop && <span class="tag">{uiText('Bureau')}</span>}
                {r.webhooks.map((id) => (
                  <span class="tag" key={id}>
                    {hookName(id)}
                  </span>
                ))}
              </>
            }
            tools={
              <EditDeleteTools
                busy={saver.busy}
                onEdit={() => edit({ rule: { ...r }, isNew: false, namesText: r.names.join('\n') })}
                onDelete={() => void deleteRule(r)}
              />
            }
          >
            <span class="al-sub">
              {ruleSummary(r, uiText)} · {serversSummary(r, panels, servers, uiText)}
            </span>
          </ItemRow>
        ))}
        <select
          class="al-new"
          aria-label={uiText('Nouvelle règle')}
          value=""
          onChange={(e) => {
            const metric = e.currentTarget.value as Rule['metric'];
            e.currentTarget.value = '';
            if (!metric) return;
            const ids = book.webhooks.map((w) => w.id);
            edit({ rule: newRule(metric, ids, uiText), isNew: true, namesText: '' });
          }}
        >
          <option value="">{uiText('＋ Nouvelle règle…')}</option>
          {METRICS.map((m) => (
            <option key={m.metric} value={m.metric}>
              {m.icon} {uiText(m.label)}
            </option>
          ))}
        </select>
      </div>
      <div class="section">
        <h3>{uiText('Webhooks')}</h3>
        {book.webhooks.length === 0 && !form && (
          <p class="muted">
            {uiText(
              "Aucun webhook. Pour Discord : Paramètres du salon › Intégrations › Webhooks › Nouveau webhook, puis « Copier l'URL ».",
            )}
          </p>
        )}
        {book.webhooks.map((w) => {
          const line = statusLine(w);
          return (
            <ItemRow
              key={w.id}
              icon={HOOK_ICON[w.kind]}
              name={
                <>
                  <strong>{w.name}</strong>
                  <span class="tag">{w.kind === 'discord' ? 'Discord' : 'HTTP'}</span>
                  <code class="al-hint">{w.hint}</code>
                </>
              }
              tools={
                <>
                  <button type="button" class="btn small" disabled={tests[w.id] === '…'} onClick={() => void test(w)}>
                    {uiText('Tester')}
                  </button>
                  <EditDeleteTools
                    busy={saver.busy}
                    onEdit={() =>
                      openForm({ id: w.id, name: w.name, kind: w.kind, url: '', hint: w.hint, isNew: false })
                    }
                    onDelete={() => void deleteHook(w)}
                  />
                </>
              }
            >
              <span class={line.bad ? 'al-sub error' : 'al-sub'}>{line.text}</span>
            </ItemRow>
          );
        })}
        {form ? (
          <WebhookForm
            form={form}
            busy={saver.busy}
            onForm={setForm}
            onCancel={() => openForm(null)}
            onSubmit={() => void submitHook(form)}
          />
        ) : (
          <button
            type="button"
            class="btn al-new"
            onClick={() =>
              openForm({ id: crypto.randomUUID(), name: '', kind: 'discord', url: '', hint: '', isNew: true })
            }
          >
            {uiText('＋ Ajouter un webhook')}
          </button>
        )}
      </div>
      <ErrorLine text={saver.error} />
      <CloseActions onClose={onClose} />
    </DialogFrame>
  );
}

function WebhookForm({
  form,
  busy,
  onForm,
  onCancel,
  onSubmit,
}: {
  form: HookForm;
  busy: boolean;
  onForm: (form: HookForm) => void;
  onCancel: () => void;
  onSubmit: () => void;
}) {
  // the form opens in place of a button, which took the focus with it: the name takes it as the
  // form shows, so that what is typed right after the click lands there
  const name = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => name.current?.focus(), []);
  const kind = (k: WebhookKind, label: string) => (
    <label class="check">
      <input type="radio" name="hook-kind" checked={form.kind === k} onChange={() => onForm({ ...form, kind: k })} />
      {label}
    </label>
  );
  return (
    <form
      class="sub-form"
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit();
      }}
    >
      <label>
        <span>{uiText('Nom')}</span>
        <input
          ref={name}
          type="text"
          maxLength={80}
          data-autofocus
          placeholder={uiText('Salon #alertes')}
          value={form.name}
          onInput={(e) => onForm({ ...form, name: e.currentTarget.value })}
        />
      </label>
      <div class="radio-row">
        {kind('discord', 'Discord')}
        {kind('http', uiText('HTTP (JSON en POST)'))}
      </div>
      <label>
        <span>
          {uiText('URL')}
          {!form.isNew && (
            <>
              {' '}
              {uiText('— laisse vide pour garder «')} {form.hint} »
            </>
          )}
        </span>
        <input
          type="password"
          class="mono"
          autocomplete="off"
          spellcheck={false}
          placeholder={
            form.kind === 'discord'
              ? 'https://discord.com/api/webhooks/123456789012345678/…'
              : 'https://mon-service.example/vorn'
          }
          value={form.url}
          onInput={(e) => onForm({ ...form, url: e.currentTarget.value })}
        />
      </label>
      <p class="hint">
        {uiText(
          "L'URL est rangée dans le coffre de Windows, comme tes clés API, et n'est plus jamais affichée.",
        ).replace('Windows', platformName(null))}
      </p>
      <FormActions onCancel={onCancel} busy={busy} />
    </form>
  );
}
