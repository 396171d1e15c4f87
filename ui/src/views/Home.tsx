// Home: the all-panels dashboard. It reads only what the frame hands it; opening and power
// actions go back to the frame.

import { useMemo, useState } from 'preact/hooks';
import type { MonitorViews, PanelProfile, PowerSignal, VornEvent } from '../bridge/types';
import { formatDecimal, pageLocale, translateMessage, uiText } from '../i18n';
import { bareUrl, initials } from '../frame/format';
import { fmt } from '../frame/fmt';
import { AnimatedNumber, EventTimeline, ProgressCircle, Sparkline, StateBar } from '../frame/widgets';
import {
  allTotals,
  flaggedCount,
  greeting,
  overallStatus,
  panelTotals,
  pinnedServers,
  playersPeak,
  watchList,
  type WatchReason,
} from './homeData';

export const BADGE_GRADIENTS = [
  ['#6c93ff', '#a78bfa'],
  ['#34d399', '#0ea5e9'],
  ['#fbbf24', '#f87171'],
  ['#f472b6', '#a78bfa'],
  ['#22d3ee', '#6c93ff'],
];

const REASON_CHIPS: Record<WatchReason, string> = {
  unreachable: 'Injoignable',
  stopped: 'Arrêté',
  cpu: 'CPU élevé',
  memory: 'Mémoire',
  disk: 'Disque',
};

export interface HomeProps {
  overview: MonitorViews | null;
  events: VornEvent[];
  panels: PanelProfile[];
  pinned: string[];
  onOpenPanel: (panelId: string) => void;
  onOpenServer: (panelId: string, identifier: string) => void;
  onPower: (panelId: string, identifier: string, signal: PowerSignal) => Promise<unknown>;
}

export function Meter({ used, limit }: { used: number; limit: number }) {
  return (
    <div class="mini-bar">
      <span style={{ width: `${Math.min(100, (used / limit) * 100)}%` }} />
    </div>
  );
}

// The key figures that Home and Panel home share.
export function OnlineFigure({ label, online, total }: { label: string; online: number; total: number }) {
  return (
    <div class="kpi">
      <div class="k">{label}</div>
      <div class="kpi-row">
        <ProgressCircle value={online} total={total} />
        <div class="v">
          <AnimatedNumber value={online} />
          <span class="of"> / {total}</span>
        </div>
      </div>
    </div>
  );
}

export function MemoryFigure({ label, used, limit }: { label: string; used: number; limit: number | null }) {
  return (
    <div class="kpi">
      <div class="k">{label}</div>
      <div class="v">
        <span class="nw">{fmt.size(used)}</span>
        {limit !== null && (
          <>
            {' '}
            <span class="of">/ {fmt.size(limit)}</span>
          </>
        )}
      </div>
      {limit !== null && limit > 0 && <Meter used={used} limit={limit} />}
    </div>
  );
}

export function StopsFigure({ label, count, flagged }: { label: string; count: number; flagged: number }) {
  return (
    <div class="kpi">
      <div class="k">{label}</div>
      <div class="v">
        <AnimatedNumber value={count} />
      </div>
      <div class="s">{flagged > 0 ? <span class="danger-text">{flagged} non vu(s)</span> : uiText('tout est vu')}</div>
    </div>
  );
}

export function Home({ overview, events, panels, pinned, onOpenPanel, onOpenServer, onPower }: HomeProps) {
  const [busy, setBusy] = useState<string | null>(null);

  const figures = useMemo(() => {
    if (!overview) return null;
    const perPanel = overview.panels.map((p) => panelTotals(p.servers, p.players));
    return {
      perPanel,
      all: allTotals(perPanel),
      status: overallStatus(overview),
      watch: watchList(overview, fmt, translateMessage),
      peak: playersPeak(overview.history),
    };
  }, [overview]);
  const pins = useMemo(() => (overview ? pinnedServers(overview, pinned) : []), [overview, pinned]);

  const power = async (panelId: string, identifier: string, signal: PowerSignal) => {
    setBusy(`${panelId}/${identifier}`);
    try {
      await onPower(panelId, identifier, signal);
    } catch {
      // the frame's toast reports it
    } finally {
      setBusy(null);
    }
  };

  const now = new Date();
  const date = now.toLocaleDateString(pageLocale, { weekday: 'long', day: 'numeric', month: 'long' });
  const count = panels.length;

  return (
    <main class="home">
      <header class="hero">
        <div>
          <h1>{uiText(greeting(now.getHours()))} 👋</h1>
          <p class="muted">
            {date} {uiText("· vue d'ensemble de")} {count <= 1 ? uiText('ton panel') : `tes ${count} panels`}
          </p>
        </div>
        {figures && (
          <div class="hero-status">
            <span class={`dot ${figures.status.tone}`} />
            {figures.status.kind === 'flagged'
              ? uiText('{0} arrêt(s) inattendu(s) à regarder', figures.status.count)
              : figures.status.kind === 'unreachable'
                ? `${figures.status.names.join(', ')} injoignable`
                : uiText('Tout fonctionne')}
          </div>
        )}
      </header>

      {!figures || !overview ? (
        <p class="muted">{uiText("Chargement de la vue d'ensemble…")}</p>
      ) : (
        <>
          <section class="kpis">
            <OnlineFigure label={uiText('Serveurs en ligne')} online={figures.all.online} total={figures.all.total} />
            <div class="kpi">
              <div class="k">{uiText('Joueurs connectés')}</div>
              <div class="v">{figures.all.players === null ? '—' : <AnimatedNumber value={figures.all.players} />}</div>
              <div class="s">
                {figures.all.players === null
                  ? uiText("aucun serveur de jeu détecté pour l'instant")
                  : figures.peak && figures.peak.players > 0
                    ? uiText('pic {0} à {1}', figures.peak.players, fmt.clock(new Date(figures.peak.at * 1000)))
                    : uiText('sur {0} serveur(s) de jeu', figures.all.gameServers)}
              </div>
              {overview.history.length >= 4 && <Sparkline values={overview.history.map((h) => h.players)} span="fit" />}
            </div>
            <MemoryFigure
              label={uiText('Mémoire utilisée')}
              used={figures.all.memoryBytes}
              limit={figures.all.memoryLimitBytes}
            />
            <div class="kpi">
              <div class="k">{uiText('CPU cumulé')}</div>
              <div class="v">
                <AnimatedNumber value={figures.all.cpu} /> %
              </div>
              <div class="s">
                ≈ {formatDecimal(figures.all.cpu / 100)} {uiText('cœur(s)')}
              </div>
              {overview.history.length >= 4 && <Sparkline values={overview.history.map((h) => h.cpu)} span="fit" />}
            </div>
            <StopsFigure
              label={uiText('Arrêts inattendus (24 h)')}
              count={overview.stops24h}
              flagged={overview.alerts.length}
            />
          </section>

          <section class="hsection">
            <h3>
              {uiText('Panels')} <span class="aside">{uiText("clique pour ouvrir l'accueil du panel")}</span>
            </h3>
            <div class="pcards">
              {overview.panels.map((p, i) => {
                const t = figures.perPanel[i];
                const flagged = flaggedCount(overview.alerts, p.panelId);
                const [g1, g2] = BADGE_GRADIENTS[i % BADGE_GRADIENTS.length];
                return (
                  <button type="button" class="pcard" key={p.panelId} onClick={() => onOpenPanel(p.panelId)}>
                    <div class="pcard-head">
                      <span class="pbadge" style={{ background: `linear-gradient(135deg, ${g1}, ${g2})` }}>
                        {initials(p.name)}
                      </span>
                      <div class="pcard-title">
                        <div class="pcard-name">
                          <b>{p.name}</b>
                          {flagged > 0 && <span class="hchip bad">⚠ {flagged}</span>}
                          {p.error && <span class="hchip bad">{uiText('injoignable')}</span>}
                        </div>
                        <div class="muted small">{bareUrl(p.baseUrl)}</div>
                      </div>
                    </div>
                    <div class="pcard-line">
                      <b>{t.online}</b> {uiText('en ligne')} · {t.total} {uiText('serveur(s)')}
                    </div>
                    <StateBar online={t.online} starting={t.starting} offline={t.offline} />
                    <div class="pcard-figs">
                      <div>
                        <b>{t.players === null ? '—' : t.players}</b>
                        <span>{uiText('joueurs')}</span>
                      </div>
                      <div>
                        <b>{Math.round(t.cpu)} %</b>
                        <span>CPU</span>
                      </div>
                      <div>
                        <b>
                          {t.memoryLimitBytes
                            ? `${Math.round((t.memoryBytes / t.memoryLimitBytes) * 100)} %`
                            : fmt.size(t.memoryBytes)}
                        </b>
                        <span>RAM</span>
                      </div>
                    </div>
                  </button>
                );
              })}
            </div>
          </section>

          <section class="grid2">
            <div class="col">
              <div class="hcard">
                <h3>
                  {uiText('À surveiller')}
                  {figures.watch.length > 0 && (
                    <span class="aside">{uiText('{0} élément(s)', figures.watch.length)}</span>
                  )}
                </h3>
                {figures.watch.length === 0 ? (
                  <p class="muted">{uiText("Rien à signaler : pas d'arrêt inattendu, ni de ressource à la limite.")}</p>
                ) : (
                  figures.watch.map((w) => (
                    <div class="witem" key={w.key}>
                      <span class={`dot ${w.severity === 'bad' ? 'bad' : 'on'}`} />
                      <div class="witem-text">
                        <b>{w.server ? w.server.name : w.panelName}</b>
                        <div class="muted small">{uiText(w.detail.text, ...w.detail.args)}</div>
                      </div>
                      <span class={`hchip ${w.severity}`}>{uiText(REASON_CHIPS[w.reason])}</span>
                      {w.reason === 'unreachable' ? (
                        <button type="button" class="btn small" onClick={() => onOpenPanel(w.panelId)}>
                          {uiText('Ouvrir')}
                        </button>
                      ) : w.reason === 'stopped' && w.server ? (
                        <button
                          type="button"
                          class="btn small primary"
                          disabled={busy === `${w.panelId}/${w.server.identifier}`}
                          onClick={() => power(w.panelId, w.server!.identifier, 'start')}
                        >
                          {uiText('▶ Démarrer')}
                        </button>
                      ) : (
                        <button
                          type="button"
                          class="btn small"
                          onClick={() => w.server && onOpenServer(w.panelId, w.server.identifier)}
                        >
                          {uiText('Ouvrir')}
                        </button>
                      )}
                    </div>
                  ))
                )}
              </div>

              <div class="hcard">
                <h3>
                  {uiText('Accès rapide')} <span class="aside">{uiText('serveurs épinglés')}</span>
                </h3>
                {pins.length === 0 ? (
                  <p class="muted">{uiText('Épingle un serveur avec 📌 dans sa fiche pour le retrouver ici.')}</p>
                ) : (
                  <div class="qs">
                    {pins.map(({ panel, server, key }) => {
                      const dis = busy === key;
                      const dot = server.state === 'running' ? 'on' : server.state === 'offline' ? 'off' : 'st';
                      return (
                        <div class="qs-row" key={key}>
                          <span class={`dot ${dot}`} />
                          <button
                            type="button"
                            class="link-plain qs-name"
                            onClick={() => onOpenServer(panel.panelId, server.identifier)}
                          >
                            {server.name}
                          </button>
                          {server.state === 'running' && (
                            <>
                              <button
                                type="button"
                                class="mini"
                                title={uiText('Redémarrer')}
                                disabled={dis}
                                onClick={() => power(panel.panelId, server.identifier, 'restart')}
                              >
                                ↻
                              </button>
                              <button
                                type="button"
                                class="mini"
                                title={uiText('Arrêter')}
                                disabled={dis}
                                onClick={() => power(panel.panelId, server.identifier, 'stop')}
                              >
                                ■
                              </button>
                            </>
                          )}
                          {server.state === 'offline' && (
                            <button
                              type="button"
                              class="mini"
                              title={uiText('Démarrer')}
                              disabled={dis}
                              onClick={() => power(panel.panelId, server.identifier, 'start')}
                            >
                              ▶
                            </button>
                          )}
                        </div>
                      );
                    })}
                  </div>
                )}
              </div>
            </div>

            <div class="col">
              <div class="hcard">
                <h3>
                  {uiText('Activité récente')} <span class="aside">{uiText('tous panels')}</span>
                </h3>
                <EventTimeline events={events.slice(0, 10)} showPanel={true} />
                {overview.history.length > 1 && (
                  <p class="hint">
                    {uiText('Courbes :')}{' '}
                    {fmt.duration((overview.history[overview.history.length - 1].at - overview.history[0].at) * 1000)}{' '}
                    {uiText("d'historique depuis le lancement de Vorn.")}
                  </p>
                )}
              </div>
            </div>
          </section>
        </>
      )}
    </main>
  );
}
