// The application frame: the main window's root view. It owns the page-wide state (panels,
// selection, settings, the latest overview and events), runs the boot screen and the page's
// timers, chooses the view that fills the window and hosts the dialogs.

import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import {
  errorText,
  getLayout,
  getSettings,
  getShortcuts,
  listen,
  listPanels,
  listServers,
  overview as fetchOverview,
  powerAction,
  recentEvents,
  saveLayout,
  saveSettings,
  saveShortcuts,
  setLocalOffset,
} from '../bridge';
import type {
  Layout,
  MonitorViews,
  PanelProfile,
  PowerSignal,
  Scope,
  ServerView,
  Settings,
  ShortcutBook,
  VornEvent,
} from '../bridge/types';
import { storeLanguage, uiText } from '../i18n';
import { readLastPanel, readPaletteRecent, writeLastPanel, writePaletteRecent } from '../storage';
import { applyTheme } from '../frame/theme';
import { initials } from '../frame/format';
import { prefersReducedMotion } from '../frame/widgets';
import { loadInOrder } from '../frame/later';
import { initialFocus, topmostOverlay } from '../frame/dialogs';
import { BootScreen, type BootStep } from './BootScreen';
import { flaggedCount } from './homeData';
import { EMPTY_LAYOUT } from './layoutEdits';
import { buildItems, recordRecent, type PaletteItem } from './paletteData';
import { pollGate } from './pollGate';
import { serverChoices } from './alertRules';
import type { RequestedTab } from './server/screenState';
import {
  AddPanelForm,
  AdminView,
  AlertRulesDialog,
  AppSettingsDialog,
  AutomationsDialog,
  BackupDialog,
  Home,
  BACKGROUND_MODULES,
  BOOT_MODULES,
  Palette,
  PanelHome,
  PanelSettingsDialog,
  ServerScreen,
  Sidebar,
  TransfersDock,
  UpdateBanner,
} from './laterViews';
import { playerSourceOf, toggleMuted, togglePinned, withPlayerSource } from './server/settingsEdits';
import { EMPTY_BOOK } from './server/shortcutBook';

export const DEFAULT_SETTINGS: Settings = {
  notify_stopped: true,
  notify_started: true,
  close_to_tray: true,
  muted: [],
  player_sources: {},
  pinned: [],
  theme: 'system',
  language: 'fr',
};

export const BOOT_OVERVIEW_TIMEOUT_MS = 8_000;
export const BOOT_FLOOR_MS = 2_100;
export const BOOT_FLOOR_REDUCED_MS = 500;
export const BOOT_FADE_MS = 550;
// For its first moments the boot screen has the page to itself, so that its first frames are drawn and a
// screen reader reads it without waiting: what shows after it (the views, and the page it covers) is
// prepared from then on, well within the floor. Both count from the boot screen's start.
export const BOOT_QUIET_MS = 300;
export const POLL_MS = 15_000;
export const LOCAL_OFFSET_MS = 600_000;
export const POWER_REFRESH_MS = 1_500;
const EVENTS_LIMIT = 60;

// The boot starts with the frame, so its first step is under way from the first frame on (the
// page's document already draws it so).
export const INITIAL_STEPS: BootStep[] = [
  { label: 'Ouverture du coffre de clés', state: 'running' },
  { label: 'Connexion aux panels', state: 'pending' },
  { label: 'Relevé des serveurs', state: 'pending' },
  { label: 'Prêt', state: 'pending' },
];

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

type PanelView = 'servers' | 'admin';

/** `bootSince`: when the boot screen began, on the page's clock (its floor and quiet time count from then); by
 * default the first render. */
export function App({ bootSince }: { bootSince?: number } = {}) {
  const [panels, setPanels] = useState<PanelProfile[] | null>(null);
  const [selected, setSelected] = useState<string | null>(null);
  const [servers, setServers] = useState<ServerView[]>([]);
  const [layout, setLayout] = useState<Layout | null>(null);
  const [book, setBook] = useState<ShortcutBook | null>(null);
  const [requestedTab, setRequestedTab] = useState<RequestedTab | null>(null);
  const [settings, setSettings] = useState<Settings>(DEFAULT_SETTINGS);
  const [selectedServer, setSelectedServer] = useState<string | null>(null);
  const [scope, setScope] = useState<Scope>('own');
  const [panelView, setPanelView] = useState<PanelView>('servers');
  const [error, setError] = useState<string | null>(null);
  const [listLoading, setListLoading] = useState(false);
  const [homeMode, setHomeMode] = useState(true);
  const [overview, setOverview] = useState<MonitorViews | null>(null);
  const [events, setEvents] = useState<VornEvent[]>([]);
  const [refreshing, setRefreshing] = useState(false);
  const [steps, setSteps] = useState<BootStep[]>(INITIAL_STEPS);
  const [leaving, setLeaving] = useState(false);
  const [bootDone, setBootDone] = useState(false);
  const [prepared, setPrepared] = useState(false);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [addOpen, setAddOpen] = useState(false);
  const [appSettingsOpen, setAppSettingsOpen] = useState(false);
  const [alertsOpen, setAlertsOpen] = useState(false);
  const [automationsOpen, setAutomationsOpen] = useState(false);
  const [panelSettingsOpen, setPanelSettingsOpen] = useState(false);
  const [restoreOpen, setRestoreOpen] = useState(false);
  // raised after a restore, so that the selected panel's layout loads again
  const [reloadGen, setReloadGen] = useState(0);

  const live = useRef(true);
  const listRequest = useRef(0);
  // a timed poll is skipped while the previous call of its kind is still under way
  const [listGate] = useState(pollGate);
  const [overviewGate] = useState(pollGate);
  const pendingServer = useRef<string | null>(null);
  const windowVisible = useRef(true);
  // the latest values, for timers and replies that outlive a render
  const selectedRef = useRef(selected);
  selectedRef.current = selected;
  const scopeRef = useRef(scope);
  scopeRef.current = scope;

  useEffect(
    () => () => {
      live.current = false;
    },
    [],
  );

  const fail = useCallback((e: unknown) => {
    if (live.current) setError(errorText(e));
  }, []);

  // ---- panel selection: everything that belongs to the old panel is dropped at once
  const switchPanel = useCallback((id: string | null) => {
    setSelected(id);
    setServers([]);
    setSelectedServer(pendingServer.current);
    pendingServer.current = null;
    setScope('own');
    setPanelView('servers');
    setLayout(null);
    setBook(null);
  }, []);

  useEffect(() => {
    if (selected === null) return;
    writeLastPanel(selected);
    let current = true;
    getLayout(selected).then(
      (l) => current && setLayout(l),
      (e) => {
        if (!current) return;
        fail(e);
        setLayout(EMPTY_LAYOUT);
      },
    );
    getShortcuts(selected).then(
      (b) => current && setBook(b),
      (e) => {
        if (!current) return;
        fail(e);
        setBook(EMPTY_BOOK);
      },
    );
    return () => {
      current = false;
    };
  }, [selected, reloadGen, fail]);

  // ---- loads
  const loadList = useCallback(
    async (fresh = false) => {
      const panelId = selectedRef.current;
      if (panelId === null) return;
      const n = ++listRequest.current;
      setListLoading(true);
      try {
        const list = await listGate.track(() => listServers(panelId, scopeRef.current, fresh));
        if (live.current && n === listRequest.current) {
          setServers(list);
          setError(null);
        }
      } catch (e) {
        if (n === listRequest.current) fail(e);
      } finally {
        if (live.current && n === listRequest.current) setListLoading(false);
      }
    },
    [fail],
  );

  const refreshOverview = useCallback(
    async (fresh = false) => {
      setRefreshing(true);
      try {
        const [ov, ev] = await overviewGate.track(() =>
          Promise.all([fetchOverview(fresh), recentEvents(null, EVENTS_LIMIT)]),
        );
        if (!live.current) return;
        setOverview(ov);
        setEvents(ev);
      } catch (e) {
        fail(e);
      } finally {
        if (live.current) setRefreshing(false);
      }
    },
    [fail],
  );

  const takeSettings = useCallback((s: Settings) => {
    setSettings(s);
    applyTheme(s.theme);
    if (storeLanguage(s.language)) window.location.reload();
  }, []);

  // ---- boot
  useEffect(() => {
    const start = bootSince ?? performance.now();
    // the effect runs once the first frame is drawn; what shows after the boot screen waits for its quiet time
    const views = sleep(Math.max(0, BOOT_QUIET_MS - (performance.now() - start))).then(() => {
      if (live.current) setPrepared(true);
      return loadInOrder(BOOT_MODULES);
    });
    const reduced = prefersReducedMotion();
    const setStep = (i: number, step: Partial<BootStep>) =>
      live.current && setSteps((all) => all.map((s, j) => (j === i ? { ...s, ...step } : s)));

    void (async () => {
      setStep(0, { state: 'running' });
      getSettings().then(
        (s) => live.current && takeSettings(s),
        () => {},
      );
      let list: PanelProfile[] = [];
      try {
        list = await listPanels();
      } catch (e) {
        fail(e);
      }
      if (!live.current) return;
      setPanels(list);
      const last = readLastPanel();
      const first = list.find((p) => p.id === last) ?? list[0];
      if (first) switchPanel(first.id);
      setStep(0, { state: 'done' });

      if (list.length > 0) {
        setStep(1, { state: 'running', label: 'Connexion à {0}', args: [list.map((p) => p.name).join(' · ')] });
        setStep(2, { state: 'running' });
        let timer = 0;
        const timeout = new Promise<never>((_, reject) => {
          timer = window.setTimeout(() => reject(uiText('délai dépassé')), BOOT_OVERVIEW_TIMEOUT_MS);
        });
        try {
          const ov = await Promise.race([fetchOverview(true), timeout]);
          if (!live.current) return;
          setOverview(ov);
          const down = ov.panels.filter((p) => p.error).length;
          if (down > 0) setStep(1, { state: 'done', label: 'Connexion aux panels ({0} injoignable)', args: [down] });
          else setStep(1, { state: 'done' });
          const count = ov.panels.reduce((a, p) => a + p.servers.length, 0);
          setStep(2, { state: 'done', label: 'Relevé de {0} serveur(s)', args: [count] });
        } catch {
          if (!live.current) return;
          setStep(1, { state: 'done' });
          setStep(2, { state: 'done', label: 'Relevé en cours en arrière-plan' });
        } finally {
          window.clearTimeout(timer);
        }
        recentEvents(null, EVENTS_LIMIT).then(
          (ev) => live.current && setEvents(ev),
          () => {},
        );
      } else {
        setStep(1, { state: 'done', label: 'Aucun panel configuré' });
        setStep(2, { state: 'done' });
      }
      // what shows once the boot screen leaves is there before it is ready (long before, in practice)
      await views;
      if (!live.current) return;
      setStep(3, { state: 'done' });
      const floor = reduced ? BOOT_FLOOR_REDUCED_MS : BOOT_FLOOR_MS;
      const left = floor - (performance.now() - start);
      if (left > 0) await sleep(left);
      if (!live.current) return;
      setLeaving(true);
      await sleep(BOOT_FADE_MS);
      if (!live.current) return;
      setBootDone(true);
      void loadInOrder(BACKGROUND_MODULES);
    })();
  }, [bootSince, fail, switchPanel, takeSettings]);

  // Under the boot screen the page is hidden and takes no focus: what opened meanwhile (the palette by
  // Ctrl+K) or shows first (the first-run form) gets its initial focus as the page shows.
  useLayoutEffect(() => {
    if (!leaving) return;
    const active = document.activeElement;
    if (active && active !== document.body) return;
    const within = topmostOverlay() ?? document.querySelector('.splash');
    if (within) initialFocus(within)?.focus();
  }, [leaving]);

  // ---- timers
  const canPoll = () => !document.hidden && windowVisible.current;

  useEffect(() => {
    if (!bootDone) return;
    const id = window.setInterval(() => canPoll() && !overviewGate.busy() && void refreshOverview(), POLL_MS);
    return () => window.clearInterval(id);
  }, [bootDone, refreshOverview]);

  useEffect(() => {
    if (selected === null) return;
    if (canPoll()) void loadList();
    const id = window.setInterval(() => canPoll() && !listGate.busy() && void loadList(), POLL_MS);
    return () => window.clearInterval(id);
  }, [selected, scope, loadList]);

  useEffect(() => {
    const send = () => void setLocalOffset(-new Date().getTimezoneOffset()).catch(() => {});
    send();
    const id = window.setInterval(send, LOCAL_OFFSET_MS);
    return () => window.clearInterval(id);
  }, []);

  useEffect(() => {
    const onVisibility = () => {
      if (!document.hidden && selectedRef.current !== null) void loadList();
    };
    document.addEventListener('visibilitychange', onVisibility);
    const stop = listen<boolean>('vorn://visible', (shown) => {
      windowVisible.current = shown === true;
      if (shown === true && selectedRef.current !== null) {
        void loadList();
        void refreshOverview();
      }
    });
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      stop();
    };
  }, [loadList, refreshOverview]);

  // Ctrl+K before any other handler of the page, inputs included
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey || e.key.toLowerCase() !== 'k') return;
      e.preventDefault();
      e.stopPropagation();
      setPaletteOpen((open) => !open);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  // ---- callbacks of the hosted views
  const openPanel = (id: string) => {
    setHomeMode(false);
    if (id === selectedRef.current) {
      setSelectedServer(null);
      setPanelView('servers');
    } else {
      switchPanel(id);
    }
  };

  const openServer = (panelId: string, identifier: string) => {
    setHomeMode(false);
    setPanelView('servers');
    if (panelId === selectedRef.current) {
      setSelectedServer(identifier);
    } else {
      pendingServer.current = identifier;
      switchPanel(panelId);
    }
  };

  const power = async (panelId: string, identifier: string, signal: PowerSignal) => {
    try {
      await powerAction(panelId, identifier, signal);
    } catch (e) {
      fail(e);
      return;
    }
    window.setTimeout(() => {
      if (!live.current) return;
      void refreshOverview(true);
      if (selectedRef.current === panelId) void loadList(true);
    }, POWER_REFRESH_MS);
  };

  const changeSettings = async (next: Settings) => {
    setSettings(next);
    applyTheme(next.theme);
    try {
      await saveSettings(next);
      if (storeLanguage(next.language)) window.location.reload();
    } catch (e) {
      fail(e);
    }
  };

  const changeLayout = (next: Layout) => {
    const panelId = selectedRef.current;
    if (panelId === null || layout === null) return;
    setLayout(next);
    saveLayout(panelId, next).then(() => refreshOverview(), fail);
  };

  const changeBook = (next: ShortcutBook) => {
    const panelId = selectedRef.current;
    if (panelId === null || book === null) return;
    setBook(next);
    saveShortcuts(panelId, next).catch(fail);
  };

  const panelAdded = (p: PanelProfile) => {
    setPanels((all) => [...(all ?? []), p]);
    switchPanel(p.id);
    setHomeMode(false);
    setAddOpen(false);
    void refreshOverview(true);
  };

  // after a restore: the panels, the selected one's layout, the overview and the settings as the files now hold them
  const backupImported = async () => {
    try {
      const list = await listPanels();
      if (!live.current) return;
      setPanels(list);
      const keep = list.find((p) => p.id === selectedRef.current) ?? list[0];
      if ((keep?.id ?? null) !== selectedRef.current) switchPanel(keep?.id ?? null);
      setReloadGen((g) => g + 1);
      void refreshOverview(true);
      const s = await getSettings();
      if (live.current) takeSettings(s);
    } catch (e) {
      fail(e);
    }
  };

  const panelUpdated = (p: PanelProfile) => {
    setPanels((all) => (all ?? []).map((q) => (q.id === p.id ? p : q)));
    if (!p.has_admin) {
      setScope('own');
      setPanelView('servers');
    }
    void refreshOverview();
  };

  const panelRemoved = (id: string) => {
    const rest = (panels ?? []).filter((p) => p.id !== id);
    setPanels(rest);
    setPanelSettingsOpen(false);
    if (selectedRef.current === id) switchPanel(rest[0]?.id ?? null);
    setHomeMode(true);
    void refreshOverview();
  };

  const runPalette = (item: PaletteItem) => {
    setPaletteOpen(false);
    const a = item.action;
    switch (a.kind) {
      case 'home':
        setHomeMode(true);
        break;
      case 'panel':
        openPanel(a.panelId);
        break;
      case 'server':
        writePaletteRecent(recordRecent(readPaletteRecent(), `${a.panelId}/${a.identifier}`));
        openServer(a.panelId, a.identifier);
        setRequestedTab({ identifier: a.identifier, tab: a.tab ?? 'console', n: Date.now() });
        break;
      case 'power':
        writePaletteRecent(recordRecent(readPaletteRecent(), `${a.panelId}/${a.identifier}`));
        void power(a.panelId, a.identifier, a.signal);
        break;
      case 'appSettings':
        setAppSettingsOpen(true);
        break;
      case 'alerts':
        setAlertsOpen(true);
        break;
      case 'automations':
        setAutomationsOpen(true);
        break;
      case 'addPanel':
        setAddOpen(true);
        break;
      case 'refresh':
        void refreshOverview(true);
        void loadList(true);
        break;
    }
  };

  const paletteItems = useMemo(
    () => (paletteOpen ? buildItems(overview, panels ?? [], readPaletteRecent(), uiText) : []),
    [paletteOpen, overview, panels],
  );

  // ---- what shows
  // opened from the splash, which stays under it until it closes, also when the restore brought panels
  const restoreDialog = restoreOpen && (
    <BackupDialog mode="import" onClose={() => setRestoreOpen(false)} onImported={() => void backupImported()} />
  );
  const boot = !bootDone && <BootScreen steps={steps} leaving={leaving} />;
  if (panels === null || !prepared) return <>{boot}</>;

  if (panels.length === 0 || restoreOpen) {
    return (
      <>
        <main class="splash">
          <div class="splash-box">
            <h1>Vorn</h1>
            <p class="muted">{uiText('Connecte ton premier panel Pterodactyl pour commencer.')}</p>
            <AddPanelForm onAdded={panelAdded} onRestore={() => setRestoreOpen(true)} />
          </div>
        </main>
        {restoreDialog}
        <UpdateBanner />
        {error && <Toast message={error} onClear={() => setError(null)} />}
        {boot}
      </>
    );
  }

  const panel = panels.find((p) => p.id === selected) ?? null;
  const panelData = overview?.panels.find((p) => p.panelId === selected) ?? null;
  const shownLayout = layout ?? EMPTY_LAYOUT;
  const server = selectedServer !== null ? servers.find((s) => s.identifier === selectedServer) : undefined;

  let content = null;
  if (homeMode) {
    content = (
      <Home
        overview={overview}
        events={events}
        panels={panels}
        pinned={settings.pinned ?? []}
        onOpenPanel={openPanel}
        onOpenServer={openServer}
        onPower={power}
      />
    );
  } else if (panel && panelView === 'admin' && panel.has_admin) {
    content = <AdminView panelId={panel.id} onServersChanged={() => void refreshOverview(true)} />;
  } else if (panel && !(panelView === 'admin' && panel.has_admin) && !server) {
    content = (
      <PanelHome
        panel={panel}
        data={panelData}
        servers={servers}
        layout={shownLayout}
        events={events.filter((e) => e.panelId === panel.id)}
        alerts={flaggedCount(overview?.alerts, panel.id)}
        refreshing={refreshing}
        onOpenServer={(id) => {
          setSelectedServer(id);
          setPanelView('servers');
        }}
        onRefresh={() => {
          void refreshOverview(true);
          void loadList(true);
        }}
        onSettings={() => setPanelSettingsOpen(true)}
      />
    );
  } else if (panel && server) {
    const key = `${panel.id}/${server.identifier}`;
    content = (
      <ServerScreen
        key={key}
        panelId={panel.id}
        server={server}
        servers={servers}
        layout={shownLayout}
        book={book ?? EMPTY_BOOK}
        playerSource={playerSourceOf(settings, key)}
        muted={(settings.muted ?? []).includes(key)}
        pinned={(settings.pinned ?? []).includes(key)}
        requestedTab={requestedTab?.identifier === server.identifier ? requestedTab : null}
        onBook={changeBook}
        onChanged={() => void loadList(true)}
        onPlayerSource={(source) => void changeSettings(withPlayerSource(settings, key, source))}
        onToggleMute={() => void changeSettings(toggleMuted(settings, key))}
        onTogglePin={() => void changeSettings(togglePinned(settings, key))}
      />
    );
  } else {
    content = <main class="content" />;
  }

  return (
    <>
      <div class={`app${homeMode ? ' home-mode' : ''}${leaving ? ' entering' : ''}`}>
        <nav class="rail" aria-label={uiText('Panels')}>
          <button
            type="button"
            class={homeMode ? 'rail-btn rail-home on' : 'rail-btn rail-home'}
            title={uiText('Accueil Vorn')}
            onClick={() => setHomeMode(true)}
          >
            ⌂
          </button>
          <span class="rail-sep" />
          {panels.map((p) => {
            const flagged = flaggedCount(overview?.alerts, p.id);
            let title = `${p.name}\n${p.base_url}`;
            if (flagged > 0) title += uiText('\n{0} arrêt(s) inattendu(s)', flagged);
            return (
              <button
                type="button"
                key={p.id}
                class={!homeMode && p.id === selected ? 'rail-btn on' : 'rail-btn'}
                title={title}
                onClick={() => openPanel(p.id)}
              >
                {initials(p.name)}
                {flagged > 0 && <span class="badge">{flagged}</span>}
              </button>
            );
          })}
          <button
            type="button"
            class="rail-btn rail-add"
            title={uiText('Ajouter un panel')}
            onClick={() => setAddOpen(true)}
          >
            +
          </button>
          <button
            type="button"
            class="rail-btn rail-search"
            title={uiText('Rechercher et lancer (Ctrl+K)')}
            onClick={() => setPaletteOpen(true)}
          >
            ⌕
          </button>
          <button
            type="button"
            class="rail-btn"
            title={uiText('Paramètres et sauvegarde')}
            onClick={() => setAppSettingsOpen(true)}
          >
            ⚙
          </button>
        </nav>
        {!homeMode && panel && (
          <Sidebar
            key={panel.id}
            panel={panel}
            servers={servers}
            layout={shownLayout}
            selected={selectedServer}
            loading={listLoading}
            showEmpty={!listLoading && error === null && layout !== null}
            scope={scope}
            adminOpen={panelView === 'admin' && panel.has_admin}
            players={panelData?.players ?? null}
            onLayout={changeLayout}
            onSelect={(id) => {
              setSelectedServer(id);
              setPanelView('servers');
            }}
            onRefresh={() => void loadList(true)}
            onSettings={() => setPanelSettingsOpen(true)}
            onScope={setScope}
            onToggleAdmin={() => setPanelView((v) => (v === 'admin' ? 'servers' : 'admin'))}
          />
        )}
        {content}
      </div>
      <TransfersDock />
      <UpdateBanner />
      {error && <Toast message={error} onClear={() => setError(null)} />}
      {addOpen && <AddPanelForm asDialog onAdded={panelAdded} onCancel={() => setAddOpen(false)} />}
      {appSettingsOpen && (
        <AppSettingsDialog
          settings={settings}
          onSettings={changeSettings}
          onClose={() => setAppSettingsOpen(false)}
          onImported={() => void backupImported()}
          onAlerts={() => {
            setAppSettingsOpen(false);
            setAlertsOpen(true);
          }}
          onAutomations={() => {
            setAppSettingsOpen(false);
            setAutomationsOpen(true);
          }}
        />
      )}
      {alertsOpen && (
        <AlertRulesDialog panels={panels} servers={serverChoices(overview)} onClose={() => setAlertsOpen(false)} />
      )}
      {automationsOpen && (
        <AutomationsDialog servers={serverChoices(overview)} onClose={() => setAutomationsOpen(false)} />
      )}
      {panelSettingsOpen && panel && (
        <PanelSettingsDialog
          panel={panel}
          onUpdated={panelUpdated}
          onRemoved={panelRemoved}
          onClose={() => setPanelSettingsOpen(false)}
        />
      )}
      {/* last of the overlays: the topmost one, which keeps Tab and Escape, also over another dialog */}
      {paletteOpen && <Palette items={paletteItems} onRun={runPalette} onClose={() => setPaletteOpen(false)} />}
      {boot}
    </>
  );
}

function Toast({ message, onClear }: { message: string; onClear: () => void }) {
  return (
    <div class="toast" role="alert" onClick={onClear}>
      {message}
    </div>
  );
}
