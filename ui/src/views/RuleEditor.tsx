// The alert rule editor's fields: the rule's type, name and figures, the players it watches, the
// servers it covers and how it tells. The dialog around it saves.

import type { PanelProfile, Rule, Webhook, WebhookKind } from '../bridge/types';
import { NumberField } from '../frame/DialogFrame';
import { uiText } from '../i18n';
import {
  METRICS,
  changeMetric,
  isPlayerMetric,
  isThresholdMetric,
  minutesField,
  namesFromText,
  ruleSummary,
  thresholdField,
  toggleServer,
  type ServerChoice,
} from './alertRules';

export const HOOK_ICON: Record<WebhookKind, string> = { discord: '💬', http: '⇢' };

const HINTS: Record<Rule['metric'], string> = {
  cpu: "En % de la limite CPU du serveur (en % d'un cœur s'il n'a pas de limite).",
  memory: 'En % de la limite du serveur ; ignoré pour un serveur illimité.',
  disk: 'En % de la limite du serveur ; ignoré pour un serveur illimité.',
  empty: 'Uniquement pour les serveurs dont Vorn détecte les joueurs (onglet Joueurs).',
  stopped: 'Les arrêts demandés depuis Vorn, ou vus passer par « arrêt en cours », ne comptent pas.',
  join: "Relevé chaque minute, pour les serveurs dont Vorn détecte les joueurs. Les pseudos ne sont connus qu'avec certains protocoles (A2S, Minecraft Query).",
  leave:
    "Relevé chaque minute, pour les serveurs dont Vorn détecte les joueurs. Les pseudos ne sont connus qu'avec certains protocoles (A2S, Minecraft Query).",
};

/** The rule being edited: a working copy, whether it is new, and the player names as typed. */
export interface RuleDraft {
  rule: Rule;
  isNew: boolean;
  namesText: string;
}

export interface RuleEditorProps {
  draft: RuleDraft;
  onDraft: (draft: RuleDraft) => void;
  panels: readonly PanelProfile[];
  servers: readonly ServerChoice[];
  webhooks: readonly Webhook[];
}

export function RuleEditor({ draft, onDraft, panels, servers, webhooks }: RuleEditorProps) {
  const r = draft.rule;
  const set = (change: Partial<Rule>) => onDraft({ ...draft, rule: { ...r, ...change } });
  const allOf = (panelId: string) => r.servers.includes(panelId + '/*');
  const check = (checked: boolean, label: string, onChange: (on: boolean) => void) => (
    <label class="check">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.currentTarget.checked)} />
      {label}
    </label>
  );
  return (
    <>
      <h2>{draft.isNew ? uiText('Nouvelle règle') : uiText('Modifier la règle')}</h2>
      <div class="al-grid">
        <label>
          <span>{uiText('Type')}</span>
          <select
            value={r.metric}
            onChange={(e) =>
              onDraft({ ...draft, rule: changeMetric(r, e.currentTarget.value as Rule['metric'], uiText) })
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
            <NumberField
              min={1}
              max={1000}
              step={1}
              value={r.threshold}
              read={thresholdField}
              onValue={(threshold) => set({ threshold })}
            />
          </label>
        )}
        {r.metric !== 'stopped' && !isPlayerMetric(r.metric) && (
          <label>
            <span>{uiText('Pendant (minutes)')}</span>
            <NumberField
              min={0}
              max={1440}
              step={1}
              value={r.for_mins}
              read={minutesField}
              onValue={(for_mins) => set({ for_mins })}
            />
          </label>
        )}
        {r.metric !== 'stopped' && (
          <label>
            <span>{uiText("Pas plus d'une alerte toutes les (minutes)")}</span>
            <NumberField
              min={0}
              max={10080}
              step={1}
              value={r.cooldown_mins}
              read={minutesField}
              onValue={(cooldown_mins) => set({ cooldown_mins })}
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
            value={draft.namesText}
            onInput={(e) =>
              onDraft({
                ...draft,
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
            <div class="al-group" key={p.id}>
              {check(allOf(p.id), `${uiText('Tout')} ${p.name} ${uiText('(y compris les futurs serveurs)')}`, (on) =>
                set({ servers: toggleServer(r.servers, p.id + '/*', on) }),
              )}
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
        {check(r.desktop, uiText('Notification sur le bureau'), (desktop) => set({ desktop }))}
        {webhooks.map((w) => (
          <label class="check" key={w.id}>
            <input
              type="checkbox"
              checked={r.webhooks.includes(w.id)}
              onChange={(e) => set({ webhooks: toggleServer(r.webhooks, w.id, e.currentTarget.checked) })}
            />
            {HOOK_ICON[w.kind]} {w.name}
          </label>
        ))}
        {webhooks.length === 0 && (
          <p class="hint">{uiText('Ajoute un webhook dans la liste des règles pour prévenir Discord.')}</p>
        )}
        {!isPlayerMetric(r.metric) &&
          check(r.notify_resolved, uiText('Prévenir aussi du retour à la normale'), (notify_resolved) =>
            set({ notify_resolved }),
          )}
        {check(r.enabled, uiText('Règle active'), (enabled) => set({ enabled }))}
      </div>
    </>
  );
}
