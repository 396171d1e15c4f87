// Panel home (one panel's dashboard) and the panel settings dialog.

import { useMemo, useState } from 'preact/hooks';
import { errorText, removeAdminKey, removePanel, setAdminKey } from '../bridge';
import type { Layout, PanelProfile, PanelView, ServerView, VornEvent } from '../bridge/types';
import { translateMessage, uiText } from '../i18n';
import { bareUrl } from '../frame/format';
import { fmt } from '../frame/fmt';
import { CloseActions, DialogFrame, ErrorLine } from '../frame/DialogFrame';
import { useDialogHost } from '../frame/DialogHost';
import { AnimatedNumber, EventTimeline, FolderIcon } from '../frame/widgets';
import { cpuOf, panelTotals } from './homeData';
import { MemoryFigure, OnlineFigure, StopsFigure } from './Home';
import { NodesCard } from './admin/NodesCard';

// The panel's key prefixes, shown in hints and placeholders.
export const CLIENT_KEY_PREFIX = 'ptlc_';
export const ADMIN_KEY_PREFIX = 'ptla_';

export function syncAgeText(ageSecs: number | null | undefined): string {
  if (ageSecs === null || ageSecs === undefined) return uiText('pas encore synchronisé');
  if (ageSecs < 5) return uiText("synchronisé à l'instant");
  const age = ageSecs < 60 ? `${ageSecs} s` : `${Math.round(ageSecs / 60)} min`;
  return uiText('synchronisé il y a {0}', age);
}

export interface FolderGroup {
  name: string;
  color: string | null;
  running: number;
  states: { identifier: string; state: string }[];
  untitled?: 'Sans dossier' | 'Tous les serveurs';
}

export function folderSummary(layout: Layout, shown: readonly ServerView[]): FolderGroup[] {
  const byId = new Map(shown.map((s) => [s.identifier, s]));
  const filed = new Set<string>();
  const groups: FolderGroup[] = [];
  for (const f of layout.folders) {
    const taken = f.servers.map((id) => byId.get(id)).filter((s): s is ServerView => s !== undefined);
    taken.forEach((s) => filed.add(s.identifier));
    if (taken.length === 0) continue;
    groups.push({
      name: f.name,
      color: f.color,
      running: taken.filter((s) => s.state === 'running').length,
      states: taken.map((s) => ({ identifier: s.identifier, state: s.state })),
    });
  }
  const rest = shown.filter((s) => !filed.has(s.identifier));
  if (rest.length > 0) {
    const label = groups.length > 0 ? 'Sans dossier' : 'Tous les serveurs';
    groups.push({
      name: label,
      untitled: label,
      color: null,
      running: rest.filter((s) => s.state === 'running').length,
      states: rest.map((s) => ({ identifier: s.identifier, state: s.state })),
    });
  }
  return groups;
}

export function topConsumers(shown: readonly ServerView[]): ServerView[] {
  return shown
    .filter((s) => s.state === 'running')
    .sort((a, b) => cpuOf(b) - cpuOf(a) || b.memoryBytes - a.memoryBytes)
    .slice(0, 6);
}

const dotTone = (state: string) =>
  state === 'running'
    ? 'var(--ok)'
    : state === 'starting' || state === 'stopping' || state === 'installing'
      ? 'var(--warn)'
      : state === 'suspended'
        ? 'var(--bad)'
        : 'var(--off-bar)';

export interface PanelHomeProps {
  panel: PanelProfile;
  data: PanelView | null;
  servers: ServerView[];
  layout: Layout;
  events: VornEvent[];
  alerts: number;
  refreshing: boolean;
  onOpenServer: (identifier: string) => void;
  onRefresh: () => void;
  onSettings: () => void;
}

export function PanelHome(props: PanelHomeProps) {
  const { panel, data, servers, layout, events, alerts, refreshing } = props;
  const shown = useMemo(
    () => (data ? data.servers : servers.filter((s) => !layout.hidden.includes(s.identifier))),
    [data, servers, layout],
  );
  const players = data?.players ?? {};
  const totals = useMemo(() => panelTotals(shown, players), [shown, players]);
  const groups = useMemo(() => folderSummary(layout, shown), [layout, shown]);
  const top = useMemo(() => topConsumers(shown), [shown]);
  const topMax = Math.max(100, ...top.map(cpuOf));

  return (
    <main class="home panel-home">
      <header class="hero">
        <div>
          <h1>{panel.name}</h1>
          <p class="muted">
            {bareUrl(panel.base_url)} · {syncAgeText(data?.ageSecs)}
            {panel.has_admin && uiText(' · 🛡 clé admin')}
          </p>
        </div>
        <div class="hero-tools">
          <button type="button" class="btn" disabled={refreshing} onClick={props.onRefresh}>
            {refreshing ? '…' : uiText('↻ Actualiser')}
          </button>
          <button type="button" class="btn" onClick={props.onSettings}>
            {uiText('⚙ Réglages')}
          </button>
        </div>
      </header>

      {data?.error && (
        <div class="notice notice-inline" role="alert">
          <b>{uiText('Panel injoignable')}</b> — {translateMessage(data.error)}
          {uiText('. Les chiffres ci-dessous datent du dernier relevé réussi.')}
        </div>
      )}

      <section class="kpis">
        <OnlineFigure label={uiText('En ligne')} online={totals.online} total={totals.total} />
        <div class="kpi">
          <div class="k">{uiText('Joueurs')}</div>
          <div class="v">{totals.players === null ? '—' : <AnimatedNumber value={totals.players} />}</div>
          <div class="s">
            {totals.players === null
              ? uiText('aucun serveur de jeu détecté')
              : uiText('sur {0} serveur(s) de jeu', totals.gameServers)}
          </div>
        </div>
        <MemoryFigure label={uiText('Mémoire')} used={totals.memoryBytes} limit={totals.memoryLimitBytes} />
        <div class="kpi">
          <div class="k">{uiText('CPU cumulé')}</div>
          <div class="v">
            <AnimatedNumber value={totals.cpu} /> %
          </div>
        </div>
        <StopsFigure label={uiText('Arrêts inattendus (7 j)')} count={data?.stops7d ?? 0} flagged={alerts} />
      </section>

      <section class="grid2">
        <div class="col">
          <div class="hcard">
            <h3>
              {uiText('Par dossier')} <span class="aside">{uiText('en ligne / total')}</span>
            </h3>
            {groups.length === 0 ? (
              <p class="muted">{uiText('Aucun serveur.')}</p>
            ) : (
              <div class="hfolders">
                {groups.map((g, i) => (
                  <div class="fcard" key={i} style={g.color ? { borderLeft: `3px solid ${g.color}` } : undefined}>
                    <div class="fcard-head">
                      <FolderIcon color={g.color} />
                      <span class="fcard-name">{g.untitled ? uiText(g.untitled) : g.name}</span>
                      <span class="fcard-count">
                        {g.running}/{g.states.length}
                      </span>
                    </div>
                    <div class="fcard-dots">
                      {g.states.map((s) => (
                        <span
                          class="node"
                          key={s.identifier}
                          title={s.state}
                          style={{ background: dotTone(s.state) }}
                        />
                      ))}
                    </div>
                  </div>
                ))}
              </div>
            )}
          </div>

          <div class="hcard">
            <h3>
              {uiText('Plus gros consommateurs')} <span class="aside">{uiText('maintenant')}</span>
            </h3>
            {top.length === 0 ? (
              <p class="muted">{uiText('Aucun serveur en ligne.')}</p>
            ) : (
              <table class="table">
                <thead>
                  <tr>
                    <th>{uiText('Serveur')}</th>
                    <th>CPU</th>
                    <th>{uiText('Mémoire')}</th>
                    <th>{uiText('Joueurs')}</th>
                  </tr>
                </thead>
                <tbody>
                  {top.map((s) => {
                    const cpu = cpuOf(s);
                    const scale = s.cpuLimit > 0 ? s.cpuLimit : topMax;
                    const share = Math.min(1, cpu / scale);
                    const p = players[s.identifier];
                    return (
                      <tr class="clickable" key={s.identifier} onClick={() => props.onOpenServer(s.identifier)}>
                        <td>{s.name}</td>
                        <td>
                          <div class="cpu-cell">
                            <div class="mini-bar">
                              <span
                                style={{
                                  width: `${share * 100}%`,
                                  background: share > 0.85 ? 'var(--warn)' : 'var(--accent)',
                                }}
                              />
                            </div>
                            {Math.round(cpu)} %
                          </div>
                        </td>
                        <td>
                          {fmt.size(s.memoryBytes)}
                          <span class="muted"> / {fmt.limit(s.memoryLimitMb)}</span>
                        </td>
                        <td>{p ? `${p.online} / ${p.max}` : '—'}</td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            )}
          </div>
        </div>

        <div class="col">
          <NodesCard panel={panel} adminKeyPrefix={ADMIN_KEY_PREFIX} />
          <div class="hcard">
            <h3>{uiText('Activité du panel')}</h3>
            <EventTimeline events={events.slice(0, 8)} showPanel={false} />
          </div>
        </div>
      </section>
    </main>
  );
}

export interface PanelSettingsProps {
  panel: PanelProfile;
  onUpdated: (panel: PanelProfile) => void;
  onRemoved: (panelId: string) => void;
  onClose: () => void;
}

export function PanelSettingsDialog({ panel, onUpdated, onRemoved, onClose }: PanelSettingsProps) {
  const [key, setKey] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const host = useDialogHost();

  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await action();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const submit = (e: Event) => {
    e.preventDefault();
    if (key.trim() === '' || busy) return;
    void run(async () => {
      const updated = await setAdminKey(panel.id, key);
      onUpdated(updated);
      setKey('');
    });
  };

  const dropKey = async () => {
    if (!(await host.confirm(uiText('Retirer la clé admin de ce panel ?'), true))) return;
    await run(async () => onUpdated(await removeAdminKey(panel.id)));
  };

  const dropPanel = async () => {
    const question = uiText(
      "Supprimer le panel « {0} » de Vorn ? Ses clés sont effacées du coffre ; rien n'est modifié sur le panel.",
      panel.name,
    );
    if (!(await host.confirm(question, true))) return;
    await run(async () => {
      await removePanel(panel.id);
      onRemoved(panel.id);
    });
  };

  return (
    <DialogFrame onEscape={onClose} host={host}>
      <h2>{panel.name}</h2>
      <p class="muted">{panel.base_url}</p>
      <form class="section" onSubmit={submit}>
        <h3>{uiText('Clé administrateur (API Application)')}</h3>
        <p class="hint">
          {panel.has_admin
            ? uiText("Une clé admin est enregistrée : l'onglet Admin et « Tous les serveurs » sont disponibles.")
            : uiText('Pour les administrateurs du panel : donne accès aux nœuds, utilisateurs et à tous les serveurs.')}
        </p>
        <input
          type="password"
          autocomplete="off"
          spellcheck={false}
          value={key}
          placeholder={panel.has_admin ? uiText(`Remplacer la clé (${ADMIN_KEY_PREFIX}…)`) : ADMIN_KEY_PREFIX + '…'}
          onInput={(e) => setKey(e.currentTarget.value)}
        />
        <div class="actions">
          {panel.has_admin && (
            <button type="button" class="btn danger" disabled={busy} onClick={dropKey}>
              {uiText('Retirer la clé')}
            </button>
          )}
          <button type="submit" class="btn primary" disabled={busy || key.trim() === ''}>
            {busy ? uiText('Vérification…') : panel.has_admin ? uiText('Remplacer') : uiText('Enregistrer')}
          </button>
        </div>
      </form>
      <ErrorLine text={error} />
      <div class="section danger-zone">
        <h3>{uiText('Zone de danger')}</h3>
        <div class="actions">
          <button type="button" class="btn danger" disabled={busy} onClick={dropPanel}>
            {uiText('Supprimer ce panel de Vorn')}
          </button>
        </div>
      </div>
      <CloseActions onClose={onClose} />
    </DialogFrame>
  );
}
