// The server screen: one server of the selected panel with its live state, power buttons, pin and
// mute, stat cards and eleven tabs. It owns the server's console link for as long as it is shown;
// the frame builds a new screen for every server.

import type { VNode } from 'preact';
import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { consoleWindow, errorText, powerAction } from '../../bridge';
import type { Layout, PlayerSource, PowerSignal, ServerView, ShortcutBook } from '../../bridge/types';
import { uiText } from '../../i18n';
import { stateDot } from '../../frame/format';
import { fmt } from '../../frame/fmt';
import { useDialogHost } from '../../frame/DialogHost';
import { Sparkline } from '../../frame/widgets';
import { useLiveLink } from './liveLink';
import { usePlayerQuery } from './playerQuery';
import {
  effectiveState,
  POWER_BUTTONS,
  requestFresh,
  showsLiveFigures,
  signalAllowed,
  stateLabel,
  type RequestedTab,
} from './screenState';
import { ShortcutEditor } from './ShortcutEditor';
import { shortcutsOf } from './shortcutBook';
import { isTabId, TAB_IDS, TABS, type TabId, type TabPropsById } from './tabs';
import type { TerminalHandle } from './terminal';
import { ConsoleTracker, mergePlayers } from './tracker';

export const POWER_REFRESH_MS = 1_500;
export const LIST_FLUSH_MS = 1_500;
const MIB = 1024 * 1024;

export interface ServerScreenProps {
  panelId: string;
  server: ServerView;
  servers: ServerView[];
  layout: Layout;
  book: ShortcutBook;
  playerSource: PlayerSource;
  muted: boolean;
  pinned: boolean;
  requestedTab: RequestedTab | null;
  onBook: (book: ShortcutBook) => void;
  onChanged: () => void;
  onPlayerSource: (source: PlayerSource) => void;
  onToggleMute: () => void;
  onTogglePin: () => void;
}

const firstTab = (request: RequestedTab | null): TabId =>
  request && requestFresh(request, Date.now()) && isTabId(request.tab) ? request.tab : 'console';

export function ServerScreen(props: ServerScreenProps) {
  const { panelId, server, servers, layout, book, playerSource, muted, pinned, requestedTab } = props;
  const { onBook, onChanged, onPlayerSource, onToggleMute, onTogglePin } = props;
  const identifier = server.identifier;
  const dialogs = useDialogHost();
  const [tab, setTab] = useState<TabId>(() => firstTab(requestedTab));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [editorOpen, setEditorOpen] = useState(false);
  const terminal = useRef<TerminalHandle | null>(null);
  // who the console says is on the server, for the life of the screen. The tab reads it live on its own
  // ticks (a status table's header or a join time changes it without a change of the list); a change of
  // the list redraws the screen for the badge.
  const [tracker] = useState(() => new ConsoleTracker());
  const [, setTrackerRev] = useState(0);
  const live = useRef(true);
  const changed = useRef(onChanged);
  changed.current = onChanged;

  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  // a tab requested after the screen was built, under the same freshness rule
  const seenRequest = useRef(requestedTab?.n ?? null);
  useEffect(() => {
    if (!requestedTab || requestedTab.n === seenRequest.current) return;
    seenRequest.current = requestedTab.n;
    if (requestFresh(requestedTab, Date.now()) && isTabId(requestedTab.tab)) setTab(requestedTab.tab);
  }, [requestedTab]);

  const onOutput = useCallback((line: string) => {
    terminal.current?.write(line);
    if (tracker.feed(line, Date.now())) setTrackerRev((n) => n + 1);
  }, []);

  const link = useLiveLink(panelId, identifier, server.state !== 'suspended', onOutput);
  const { record, send, reconnect } = link;

  const effective = effectiveState(record.connection, record.status, server.state);
  const lastEffective = useRef<string | null>(null);
  useEffect(() => {
    const before = lastEffective.current;
    lastEffective.current = effective;
    if (before === null || before === effective) return;
    changed.current();
    if (effective === 'offline') {
      tracker.clear();
      setTrackerRev((n) => n + 1);
    }
  }, [effective]);

  const running = effective === 'running';
  const liveFigures = showsLiveFigures(effective);
  const stats = record.stats;

  // the network query runs only while the players tab is shown; its last answer also feeds the badge
  const query = usePlayerQuery(server.allocations, playerSource, running, tab === 'players');
  const playersOnline = running ? mergePlayers(query.state.data, true, tracker, Date.now()).online : null;

  const power = async (signal: PowerSignal) => {
    if (signal === 'kill' && !(await dialogs.confirm(uiText("Forcer l'arrêt de « {0} » ?", server.name), true))) return;
    setBusy(true);
    setError(null);
    try {
      await powerAction(panelId, identifier, signal);
      window.setTimeout(() => live.current && changed.current(), POWER_REFRESH_MS);
    } catch (e) {
      if (live.current) setError(errorText(e));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const listThroughConsole = (game: 'minecraft' | 'rust') => {
    setError(null);
    send(game === 'minecraft' ? 'list' : 'status').then(
      () =>
        window.setTimeout(() => {
          if (live.current && tracker.flush()) setTrackerRev((n) => n + 1);
        }, LIST_FLUSH_MS),
      (e) => live.current && setError(errorText(e)),
    );
  };

  const detach = () => {
    consoleWindow(panelId, identifier, server.name).catch((e) => live.current && setError(errorText(e)));
  };

  // ---- header line
  let line = uiText(stateLabel(effective));
  if (running && stats && stats.uptimeMs > 0) line += ' depuis ' + fmt.duration(stats.uptimeMs);
  line += ' · ' + server.node;
  if (server.address) line += ' · ' + server.address;

  // ---- stat cards
  const cpuValue = liveFigures ? fmt.percent(stats ? stats.cpu : (server.cpuAbsolute ?? 0)) : '—';
  const memValue = liveFigures ? fmt.size(stats ? stats.memoryBytes : server.memoryBytes) : '—';
  const memMax = server.memoryLimitMb > 0 ? server.memoryLimitMb * MIB : undefined;
  const netValue = liveFigures && stats ? `↓ ${fmt.rate(stats.rxRate)} · ↑ ${fmt.rate(stats.txRate)}` : '—';
  const diskValue = fmt.size(stats ? stats.diskBytes : server.diskBytes);

  // ---- panes
  const target = { panelId, identifier };
  const paneProps: { [K in Exclude<TabId, 'console'>]: TabPropsById[K] } = {
    players: {
      panelId,
      server,
      running,
      connected: record.connection === 'connected',
      query,
      tracker,
      playerSource,
      setPlayerSource: onPlayerSource,
      listThroughConsole,
      send,
      confirm: dialogs.confirm,
    },
    files: target,
    backups: { ...target, serverName: server.name },
    schedules: target,
    databases: target,
    network: { ...target, changed: onChanged },
    startup: target,
    users: target,
    activity: target,
    settings: { panelId, server, changed: onChanged },
  };

  let pane: VNode | null = null;
  if (tab !== 'console') {
    const Pane = TABS[tab].pane as ((p: object) => VNode) | null;
    pane = (
      <div class="pane" key={tab}>
        {Pane ? <Pane {...paneProps[tab]} /> : null}
      </div>
    );
  }
  const Console = TABS.console.pane ?? (() => null);

  return (
    <main class="content server-screen">
      <div class="head">
        <div class="head-title">
          <h1>
            <span class={`dot ${stateDot(effective)}`} />
            <span class="head-name" title={server.name}>
              {server.name}
            </span>
          </h1>
          <div class="head-line muted">{line}</div>
        </div>
        <div class="pwr">
          <button
            type="button"
            class={pinned ? 'btn pin on' : 'btn pin'}
            aria-pressed={pinned}
            title={uiText(
              pinned ? "Retirer de l'accès rapide de l'accueil" : "Épingler dans l'accès rapide de l'accueil",
            )}
            onClick={onTogglePin}
          >
            📌
          </button>
          <button
            type="button"
            class={muted ? 'btn bell' : 'btn bell off'}
            aria-pressed={muted}
            title={uiText(
              muted
                ? 'Notifications coupées pour ce serveur : cliquer pour les réactiver'
                : 'Couper les notifications de ce serveur',
            )}
            onClick={onToggleMute}
          >
            {muted ? '🔕' : '🔔'}
          </button>
          {POWER_BUTTONS.map((b) => (
            <button
              type="button"
              key={b.signal}
              class={b.look === 'plain' ? 'btn' : `btn ${b.look}`}
              disabled={busy || !signalAllowed(b.signal, effective)}
              onClick={() => void power(b.signal)}
            >
              {uiText(b.label)}
            </button>
          ))}
        </div>
      </div>
      <div class="srv-summary">
        {error && <p class="error">{error}</p>}
        {server.description && (
          <p class="muted srv-description" title={server.description}>
            {server.description}
          </p>
        )}
        <div class="stats">
          <div class="card">
            <div class="k">CPU</div>
            <div class="v">{cpuValue}</div>
            <Sparkline values={record.cpu} max={Math.max(100, ...record.cpu)} />
          </div>
          <div class="card">
            <div class="k">{uiText('Mémoire')}</div>
            <div class="v">
              {memValue}
              <span class="of"> / {fmt.limit(server.memoryLimitMb)}</span>
            </div>
            <Sparkline values={record.mem} max={memMax} />
          </div>
          <div class="card">
            <div class="k">{uiText('Réseau')}</div>
            <div class="v">{netValue}</div>
            <Sparkline values={record.net} />
          </div>
          <div class="card">
            <div class="k">{uiText('Disque')}</div>
            <div class="v">
              {diskValue}
              <span class="of"> / {fmt.limit(server.diskLimitMb)}</span>
            </div>
          </div>
        </div>
      </div>
      <div class="tabs srv-tabs" role="tablist">
        {TAB_IDS.map((id) => (
          <button
            type="button"
            key={id}
            role="tab"
            class={id === tab ? 'tab on' : 'tab'}
            aria-selected={id === tab}
            onClick={() => setTab(id)}
          >
            {uiText(TABS[id].label)}
            {id === 'players' && playersOnline !== null && <span class="tab-badge">{playersOnline}</span>}
          </button>
        ))}
      </div>
      <div class="srv-body">
        <div class="pane console-pane" hidden={tab !== 'console'}>
          <Console
            terminal={terminal}
            connection={record.connection}
            detail={record.detail}
            send={send}
            reconnect={reconnect}
            shortcuts={shortcutsOf(book, identifier)}
            confirm={dialogs.confirm}
            onManage={() => setEditorOpen(true)}
            onDetach={detach}
          />
        </div>
        {pane}
      </div>
      {editorOpen && (
        <ShortcutEditor
          server={server}
          servers={servers}
          layout={layout}
          book={book}
          onBook={onBook}
          confirm={dialogs.confirm}
          onClose={() => setEditorOpen(false)}
        />
      )}
      {dialogs.element}
    </main>
  );
}
