// The alert rules and webhooks dialog: the list face (rules, webhooks, the webhook form) and the rule
// editor. Every change saves the whole book at once.

import { useEffect, useState } from 'preact/hooks';
import { alertsGet, alertsSave, errorText, webhookTest } from '../bridge';
import type { AlertsReply, PanelProfile, Rule, Webhook, WebhookInput, WebhookKind } from '../bridge/types';
import { useDialogHost } from '../frame/DialogHost';
import { escapeRule } from '../frame/dialogs';
import { uiText } from '../i18n';
import { platformName } from './ProgramDialogs';
import {
  METRICS,
  changeMetric,
  checkRule,
  checkWebhookUrl,
  deliveryLine,
  isPlayerMetric,
  isThresholdMetric,
  metricInfo,
  minutesField,
  namesFromText,
  newRule,
  ruleSummary,
  serversSummary,
  toggleServer,
  type ServerChoice,
} from './alertRules';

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

const HOOK_ICON: Record<WebhookKind, string> = { discord: '💬', http: '⇢' };

const HINTS: Record<string, string> = {
  cpu: "En % de la limite CPU du serveur (en % d'un cœur s'il n'a pas de limite).",
  memory: 'En % de la limite du serveur ; ignoré pour un serveur illimité.',
  disk: 'En % de la limite du serveur ; ignoré pour un serveur illimité.',
  empty: 'Uniquement pour les serveurs dont Vorn détecte les joueurs (onglet Joueurs).',
  stopped: 'Les arrêts demandés depuis Vorn, ou vus passer par « arrêt en cours », ne comptent pas.',
  join: "Relevé chaque minute, pour les serveurs dont Vorn détecte les joueurs. Les pseudos ne sont connus qu'avec certains protocoles (A2S, Minecraft Query).",
};
HINTS.leave = HINTS.join;

export function AlertRulesDialog({ panels, servers, onClose }: AlertRulesDialogProps) {
  const host = useDialogHost();
  const [book, setBook] = useState<AlertsReply | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ rule: Rule; isNew: boolean; namesText: string } | null>(null);
  const [form, setForm] = useState<HookForm | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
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

  const save = async (rules: Rule[], webhooks: Webhook[], url?: { id: string; url: string }): Promise<boolean> => {
    setBusy(true);
    setError(null);
    try {
      const ids = new Set(webhooks.map((w) => w.id));
      const inputs: WebhookInput[] = webhooks.map((w) => {
        const input: WebhookInput = { id: w.id, name: w.name, kind: w.kind };
        if (url && url.id === w.id && url.url !== '') input.url = url.url;
        return input;
      });
      const answer = await alertsSave(
        rules.map((r) => ({ ...r, webhooks: r.webhooks.filter((id) => ids.has(id)) })),
        inputs,
      );
      setBook(answer);
      return true;
    } catch (e) {
      setError(errorText(e));
      return false;
    } finally {
      setBusy(false);
    }
  };

  if (!book) {
    return (
      <div class="overlay" onKeyDown={escapeRule(onClose)}>
        <div class="dialog wide alert-rules">
          <h2>{uiText("Règles d'alerte")}</h2>
          <p class={loadError ? 'error' : 'muted'}>{loadError ?? uiText('Chargement…')}</p>
          <div class="actions">
            <button type="button" class="btn" onClick={onClose}>
              {uiText('Fermer')}
            </button>
          </div>
        </div>
      </div>
    );
  }

  const hookName = (id: string) => book.webhooks.find((w) => w.id === id)?.name ?? '?';

  // ---- rule editor
  if (editing) {
    const r = editing.rule;
    const set = (change: Partial<Rule>) => setEditing({ ...editing, rule: { ...r, ...change } });
    const cancel = () => {
      setEditing(null);
      setError(null);
    };
    const submit = async (e: Event) => {
      e.preventDefault();
      if (busy) return;
      const problem = checkRule(r, uiText);
      if (problem) {
        setError(problem);
        return;
      }
      const rule = { ...r, name: r.name.trim() };
      const rules = editing.isNew ? [...book.rules, rule] : book.rules.map((x) => (x.id === rule.id ? rule : x));
      if (await save(rules, book.webhooks)) setEditing(null);
    };
    const allOf = (panelId: string) => r.servers.includes(panelId + '/*');
    return (
      <div class="overlay" onKeyDown={escapeRule(cancel)}>
        <form class="dialog wide alert-rules rule-editor" onSubmit={submit}>
          <h2>{editing.isNew ? uiText('Nouvelle règle') : uiText('Modifier la règle')}</h2>
          <div class="form-grid">
            <label>
              <span>{uiText('Type')}</span>
              <select
                value={r.metric}
                onChange={(e) =>
                  setEditing({ ...editing, rule: changeMetric(r, e.currentTarget.value as Rule['metric'], uiText) })
                }
              >
                {METRICS.map((m) => (
                  <option key={m.metric} value={m.metric}>
                    {m.icon} {uiText(m.label)}
                  </option>
                ))}
              </select>
            </label>
            <label>
              <span>{uiText('Nom')}</span>
              <input type="text" maxLength={80} value={r.name} onInput={(e) => set({ name: e.currentTarget.value })} />
            </label>
            {isThresholdMetric(r.metric) && (
              <label>
                <span>{uiText('Seuil (%)')}</span>
                <input
                  type="number"
                  min={1}
                  max={1000}
                  step={1}
                  value={r.threshold}
                  onInput={(e) => set({ threshold: Number(e.currentTarget.value || 0) })}
                />
              </label>
            )}
            {r.metric !== 'stopped' && !isPlayerMetric(r.metric) && (
              <label>
                <span>{uiText('Pendant (minutes)')}</span>
                <input
                  type="number"
                  min={0}
                  max={1440}
                  step={1}
                  value={r.for_mins}
                  onInput={(e) => set({ for_mins: minutesField(e.currentTarget.value) })}
                />
              </label>
            )}
            {r.metric !== 'stopped' && (
              <label>
                <span>{uiText("Pas plus d'une alerte toutes les (minutes)")}</span>
                <input
                  type="number"
                  min={0}
                  max={10080}
                  step={1}
                  value={r.cooldown_mins}
                  onInput={(e) => set({ cooldown_mins: minutesField(e.currentTarget.value) })}
                />
              </label>
            )}
          </div>
          <p class="hint">
            {ruleSummary(r, uiText)}. {uiText(HINTS[r.metric])}
          </p>
          {isPlayerMetric(r.metric) && (
            <label>
              <span>{uiText("Seulement ces joueurs (un pseudo par ligne ; vide = n'importe qui)")}</span>
              <textarea
                rows={3}
                spellcheck={false}
                placeholder={'Bob\nAlice'}
                value={editing.namesText}
                onInput={(e) =>
                  setEditing({
                    ...editing,
                    namesText: e.currentTarget.value,
                    rule: { ...r, names: namesFromText(e.currentTarget.value) },
                  })
                }
              />
            </label>
          )}
          <div class="section">
            <h3>{uiText('Serveurs surveillés')}</h3>
            <label class="check">
              <input type="radio" name="scope" checked={r.all_servers} onChange={() => set({ all_servers: true })} />
              {uiText('Tous les serveurs (sauf ceux masqués de la liste)')}
            </label>
            <label class="check">
              <input type="radio" name="scope" checked={!r.all_servers} onChange={() => set({ all_servers: false })} />
              {uiText('Seulement ceux-ci')}
            </label>
            {!r.all_servers &&
              panels.map((p) => (
                <div class="server-group" key={p.id}>
                  <label class="check">
                    <input
                      type="checkbox"
                      checked={allOf(p.id)}
                      onChange={(e) => set({ servers: toggleServer(r.servers, p.id + '/*', e.currentTarget.checked) })}
                    />
                    {uiText('Tout')} {p.name} {uiText('(y compris les futurs serveurs)')}
                  </label>
                  {!allOf(p.id) &&
                    servers
                      .filter((s) => s.panelId === p.id)
                      .map((s) => (
                        <label class="check indent" key={s.key}>
                          <input
                            type="checkbox"
                            checked={r.servers.includes(s.key)}
                            onChange={(e) => set({ servers: toggleServer(r.servers, s.key, e.currentTarget.checked) })}
                          />
                          {s.name}
                        </label>
                      ))}
                </div>
              ))}
          </div>
          <div class="section">
            <h3>{uiText('Prévenir')}</h3>
            <label class="check">
              <input type="checkbox" checked={r.desktop} onChange={(e) => set({ desktop: e.currentTarget.checked })} />
              {uiText('Notification sur le bureau')}
            </label>
            {book.webhooks.map((w) => (
              <label class="check" key={w.id}>
                <input
                  type="checkbox"
                  checked={r.webhooks.includes(w.id)}
                  onChange={(e) =>
                    set({
                      webhooks: e.currentTarget.checked
                        ? [...r.webhooks.filter((id) => id !== w.id), w.id]
                        : r.webhooks.filter((id) => id !== w.id),
                    })
                  }
                />
                {HOOK_ICON[w.kind]} {w.name}
              </label>
            ))}
            {book.webhooks.length === 0 && (
              <p class="hint">{uiText('Ajoute un webhook dans la liste des règles pour prévenir Discord.')}</p>
            )}
            {!isPlayerMetric(r.metric) && (
              <label class="check">
                <input
                  type="checkbox"
                  checked={r.notify_resolved}
                  onChange={(e) => set({ notify_resolved: e.currentTarget.checked })}
                />
                {uiText('Prévenir aussi du retour à la normale')}
              </label>
            )}
            <label class="check">
              <input type="checkbox" checked={r.enabled} onChange={(e) => set({ enabled: e.currentTarget.checked })} />
              {uiText('Règle active')}
            </label>
          </div>
          {error && (
            <p class="error" role="alert">
              {error}
            </p>
          )}
          <div class="actions">
            <button type="button" class="btn" onClick={cancel}>
              {uiText('Annuler')}
            </button>
            <button type="submit" class="btn primary" disabled={busy}>
              {uiText('Enregistrer')}
            </button>
          </div>
        </form>
      </div>
    );
  }

  // ---- list face
  const toggleRule = (rule: Rule, enabled: boolean) =>
    void save(
      book.rules.map((x) => (x.id === rule.id ? { ...x, enabled } : x)),
      book.webhooks,
    );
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
  const submitHook = async (e: Event) => {
    e.preventDefault();
    if (!form || busy) return;
    const name = form.name.trim();
    const url = form.url.trim();
    const problem = !name
      ? uiText('Donne un nom au webhook')
      : form.isNew && !url
        ? uiText("Colle l'URL du webhook")
        : checkWebhookUrl(form.kind, url, uiText);
    if (problem) {
      setError(problem);
      return;
    }
    const hook: Webhook = { id: form.id, name, kind: form.kind, hint: form.hint };
    const webhooks = form.isNew ? [...book.webhooks, hook] : book.webhooks.map((x) => (x.id === hook.id ? hook : x));
    if (await save(book.rules, webhooks, { id: hook.id, url })) setForm(null);
  };
  const testLine = (w: Webhook): { text: string; bad: boolean } => {
    const state = tests[w.id];
    if (state === '…') return { text: uiText('Envoi du test…'), bad: false };
    if (state === 'ok') return { text: uiText('Test envoyé ✓'), bad: false };
    if (state !== undefined) return { text: uiText('Échec : {0}', state), bad: true };
    const status = book.status[w.id];
    return { text: deliveryLine(status, Date.now(), uiText), bad: status !== undefined && !status.ok };
  };

  return (
    <div class="overlay" onKeyDown={escapeRule(onClose)}>
      <div class="dialog wide alert-rules">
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
            <div class={r.enabled ? 'rule-row' : 'rule-row disabled'} key={r.id}>
              <input
                type="checkbox"
                checked={r.enabled}
                disabled={busy}
                title={r.enabled ? uiText('Désactiver') : uiText('Activer')}
                aria-label={uiText('Activer {0}', r.name)}
                onChange={(e) => toggleRule(r, e.currentTarget.checked)}
              />
              <span class="rule-icon">{metricInfo(r.metric).icon}</span>
              <div class="rule-text">
                <strong>{r.name}</strong>
                <span class="muted">
                  {ruleSummary(r, uiText)} · {serversSummary(r, panels, servers, uiText)}
                </span>
              </div>
              <span class="tags">
                {r.desktop && <span class="tag">{uiText('Bureau')}</span>}
                {r.webhooks.map((id) => (
                  <span class="tag" key={id}>
                    {hookName(id)}
                  </span>
                ))}
              </span>
              <button
                type="button"
                class="mini"
                title={uiText('Modifier')}
                onClick={() => {
                  setError(null);
                  setEditing({ rule: { ...r }, isNew: false, namesText: r.names.join('\n') });
                }}
              >
                ✎
              </button>
              <button
                type="button"
                class="mini"
                title={uiText('Supprimer')}
                disabled={busy}
                onClick={() => void deleteRule(r)}
              >
                🗑
              </button>
            </div>
          ))}
          <select
            class="new-rule"
            aria-label={uiText('Nouvelle règle')}
            value=""
            onChange={(e) => {
              const metric = e.currentTarget.value as Rule['metric'];
              e.currentTarget.value = '';
              if (!metric) return;
              setError(null);
              setEditing({
                rule: newRule(
                  metric,
                  book.webhooks.map((w) => w.id),
                  uiText,
                ),
                isNew: true,
                namesText: '',
              });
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
            const line = testLine(w);
            return (
              <div class="webhook-row" key={w.id}>
                <span class="rule-icon">{HOOK_ICON[w.kind]}</span>
                <div class="rule-text">
                  <strong>{w.name}</strong> <span class="tag">{w.kind === 'discord' ? 'Discord' : 'HTTP'}</span>{' '}
                  <code>{w.hint}</code>
                  <span class={line.bad ? 'error webhook-status' : 'muted webhook-status'}>{line.text}</span>
                </div>
                <button type="button" class="btn small" disabled={tests[w.id] === '…'} onClick={() => void test(w)}>
                  {uiText('Tester')}
                </button>
                <button
                  type="button"
                  class="mini"
                  title={uiText('Modifier')}
                  onClick={() => {
                    setError(null);
                    setForm({ id: w.id, name: w.name, kind: w.kind, url: '', hint: w.hint, isNew: false });
                  }}
                >
                  ✎
                </button>
                <button
                  type="button"
                  class="mini"
                  title={uiText('Supprimer')}
                  disabled={busy}
                  onClick={() => void deleteHook(w)}
                >
                  🗑
                </button>
              </div>
            );
          })}
          {form ? (
            <form class="webhook-form" onSubmit={submitHook}>
              <label>
                <span>{uiText('Nom')}</span>
                <input
                  type="text"
                  maxLength={80}
                  autofocus
                  data-autofocus
                  placeholder={uiText('Salon #alertes')}
                  value={form.name}
                  onInput={(e) => setForm({ ...form, name: e.currentTarget.value })}
                />
              </label>
              <div class="radio-row">
                <label class="check">
                  <input
                    type="radio"
                    name="hook-kind"
                    checked={form.kind === 'discord'}
                    onChange={() => setForm({ ...form, kind: 'discord' })}
                  />
                  Discord
                </label>
                <label class="check">
                  <input
                    type="radio"
                    name="hook-kind"
                    checked={form.kind === 'http'}
                    onChange={() => setForm({ ...form, kind: 'http' })}
                  />
                  {uiText('HTTP (JSON en POST)')}
                </label>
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
                  onInput={(e) => setForm({ ...form, url: e.currentTarget.value })}
                />
              </label>
              <p class="hint">
                {uiText(
                  "L'URL est rangée dans le coffre de Windows, comme tes clés API, et n'est plus jamais affichée.",
                ).replace('Windows', platformName(null))}
              </p>
              <div class="actions">
                <button
                  type="button"
                  class="btn"
                  onClick={() => {
                    setForm(null);
                    setError(null);
                  }}
                >
                  {uiText('Annuler')}
                </button>
                <button type="submit" class="btn primary" disabled={busy}>
                  {uiText('Enregistrer')}
                </button>
              </div>
            </form>
          ) : (
            <button
              type="button"
              class="btn"
              onClick={() => {
                setError(null);
                setForm({ id: crypto.randomUUID(), name: '', kind: 'discord', url: '', hint: '', isNew: true });
              }}
            >
              {uiText('＋ Ajouter un webhook')}
            </button>
          )}
        </div>
        {error && (
          <p class="error" role="alert">
            {error}
          </p>
        )}
        <div class="actions">
          <button type="button" class="btn" onClick={onClose}>
            {uiText('Fermer')}
          </button>
        </div>
      </div>
    </div>
  );
}
