// The players tab of the server screen: who is on the game server (network query and console
// tracker merged), the attendance of the last 24 hours or 7 days, moderation commands sent to the
// console, and the dialog that chooses how the players are queried.

import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { errorText, playerHistory } from '../../bridge';
import type { Bucket, PlayerSource, PlayerSourceKind, ServerView } from '../../bridge/types';
import { pageLocale, uiText } from '../../i18n';
import { DialogFrame, ErrorLine, FormActions } from '../../frame/DialogFrame';
import { fmt } from '../../frame/fmt';
import { readModGame, writeModGame } from '../../storage';
import type { PlayerQuery } from './playerQuery';
import {
  ACTION_LABELS,
  attendance,
  checkModName,
  checkSourceForm,
  DANGEROUS,
  GAME_ACTIONS,
  guessGame,
  isModGame,
  METHOD_LABELS,
  MOD_GAMES,
  moderationCommand,
  SOURCE_KINDS,
  type Attendance,
  type ModAction,
  type ModGame,
} from './playersData';
import { mergePlayers, type MergedPlayers, type TrackedGame, type TrackerView } from './tracker';

export const HISTORY_PERIOD_MS = 300_000;
const TICK_MS = 1_000;
const FILTER_FROM_ROWS = 8;

/** A row picked for moderation; `n` counts the picks. */
interface PlayerPick {
  name: string;
  n: number;
}

export interface PlayersTabProps {
  panelId: string;
  server: ServerView;
  running: boolean;
  connected: boolean;
  query: PlayerQuery;
  tracker: TrackerView;
  playerSource: PlayerSource;
  setPlayerSource: (source: PlayerSource) => void | Promise<void>;
  /** Sends "list" (minecraft) or "status" (rust) through the console. */
  listThroughConsole: (game: TrackedGame) => void;
  send: (command: string) => Promise<unknown>;
  confirm: (message: string, danger?: boolean) => Promise<boolean>;
}

/** The count text of the bar: "—", "n / max" or "n". */
export function countText(view: MergedPlayers): string {
  if (view.online === null) return '—';
  return view.max ? `${view.online} / ${view.max}` : String(view.online);
}

function sourceTag(view: MergedPlayers, method: keyof typeof METHOD_LABELS | null): string | null {
  if (view.source === 'query' && method) return METHOD_LABELS[method];
  if (view.source === 'sample' && method) return uiText('{0} (échantillon)', METHOD_LABELS[method]);
  if (view.source === 'console') return uiText('Console');
  // shown in French in both languages
  if (method) return `${METHOD_LABELS[method]} (comptage seul)`;
  return null;
}

function ageText(ms: number): string {
  const s = Math.floor(ms / 1000);
  if (s < 5) return uiText("à l'instant");
  // the table has no entry for this fragment: it stays French
  if (s < 60) return `il y a ${s} s`;
  return `il y a ${Math.round(s / 60)} min`;
}

export function PlayersTab(props: PlayersTabProps) {
  const { panelId, server, running, connected, query, tracker, playerSource: source } = props;
  const serverKey = `${panelId}/${server.identifier}`;
  const [now, setNow] = useState(() => Date.now());
  const [filter, setFilter] = useState('');
  // a new pick each click, so that picking the same row again fills the name again
  const [pick, setPick] = useState<PlayerPick | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);

  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), TICK_MS);
    return () => clearInterval(t);
  }, []);

  const { state } = query;
  const view = mergePlayers(state.data, running, tracker, now);
  const method = running && state.data ? state.data.method : null;
  // the filter applies only while its field shows
  const filterShown = view.rows.length > FILTER_FROM_ROWS;
  const needle = filterShown ? filter.trim().toLowerCase() : '';
  const rows = needle ? view.rows.filter((r) => r.name.toLowerCase().includes(needle)) : view.rows;
  const hasScore = rows.some((r) => r.score !== undefined);
  const hasDuration = rows.some((r) => r.durationSecs !== undefined);
  const neverAnswered = state.status === 'error' && state.data === null;

  return (
    <div class="players">
      <div class="players-bar">
        <span class="players-count">{countText(view)}</span>
        <span class="muted">{uiText('joueur(s)')}</span>
        {sourceTag(view, method) && (
          <span class={`tag src ${view.source === 'console' ? 'src-console' : 'src-query'}`}>
            {sourceTag(view, method)}
          </span>
        )}
        {view.serverName && <span class="muted players-name">{view.serverName}</span>}
        <span class="players-tools">
          {filterShown && (
            <input
              type="search"
              class="search"
              placeholder={uiText('Filtrer…')}
              value={filter}
              onInput={(e) => setFilter(e.currentTarget.value)}
            />
          )}
          <button class="btn" title={uiText('Interroger le serveur maintenant')} onClick={() => query.refresh()}>
            ↻
          </button>
          <button
            class="btn"
            title={uiText('Choisir comment interroger les joueurs')}
            onClick={() => setDialogOpen(true)}
          >
            {uiText('⚙ Source')}
          </button>
        </span>
      </div>

      <div class="players-body">
        {!running ? (
          <p class="muted">{uiText('Le serveur est hors ligne : aucun joueur connecté.')}</p>
        ) : rows.length > 0 ? (
          <table class="table">
            <thead>
              <tr>
                <th>{uiText('Joueur')}</th>
                {hasScore && <th>{uiText('Score')}</th>}
                {hasDuration && <th>{uiText('Connecté depuis')}</th>}
              </tr>
            </thead>
            <tbody>
              {rows.map((r) => (
                <tr
                  key={r.name}
                  class={r.name === pick?.name ? 'pickable selected' : 'pickable'}
                  title={uiText('Choisir pour la modération')}
                  onClick={() => setPick((p) => ({ name: r.name, n: (p?.n ?? 0) + 1 }))}
                >
                  <td>{r.name}</td>
                  {hasScore && <td>{r.score ?? ''}</td>}
                  {hasDuration && <td>{r.durationSecs !== undefined ? fmt.duration(r.durationSecs * 1000) : '—'}</td>}
                </tr>
              ))}
            </tbody>
          </table>
        ) : view.online === 0 ? (
          <p class="muted">{uiText('Aucun joueur connecté.')}</p>
        ) : state.status === 'loading' || (state.status === 'idle' && source.kind !== 'console') ? (
          <p class="muted">{uiText('Recherche du protocole de requête du serveur…')}</p>
        ) : null}

        {running && rows.length === 0 && view.online !== 0 && neverAnswered && (
          <div class="notice">
            <p>
              <b>{uiText('Aucune réponse du serveur de jeu')}</b> ({errorText(state.error)}).
            </p>
            <ul>
              <li>
                {uiText('Minecraft : active')} <code>enable-query=true</code> {uiText('dans')}{' '}
                <code>server.properties</code> {uiText('(port UDP ouvert).')}
              </li>
              <li>
                {uiText(
                  'Rust, CS2, etc. : le port de requête doit figurer parmi les allocations du serveur dans le panel.',
                )}
              </li>
              <li>{uiText('Sinon, indique le port avec « ⚙ Source », ou lis les joueurs dans la console.')}</li>
            </ul>
          </div>
        )}
        {running && rows.length === 0 && view.online !== null && view.online > rows.length && (
          <p class="muted">
            {view.online} {uiText('joueur(s) connecté(s), mais ce protocole ne donne pas leurs noms.')}
          </p>
        )}
        {running && connected && !view.complete && (
          <ListViaConsole game={tracker.game} onList={props.listThroughConsole} />
        )}
        {view.approximate && running && (
          <p class="hint">
            {uiText(
              "Suivi via la console : les joueurs arrivés avant l'ouverture de Vorn n'apparaissent qu'après une actualisation.",
            )}
          </p>
        )}
      </div>

      <div class="players-panels">
        <AttendanceBlock panelId={panelId} identifier={server.identifier} />
        <ModerationBlock
          serverKey={serverKey}
          guessed={guessGame(tracker.game, state.data?.method ?? null)}
          pick={pick}
          canSend={running && connected}
          send={props.send}
          confirm={props.confirm}
        />
      </div>

      <p class="muted players-foot">
        <Footer view={view} running={running} kind={source.kind} query={query} now={now} />
      </p>

      {dialogOpen && (
        <SourceDialog
          server={server}
          source={source}
          onCancel={() => setDialogOpen(false)}
          onSave={(s) => {
            setDialogOpen(false);
            void props.setPlayerSource(s);
          }}
        />
      )}
    </div>
  );
}

function ListViaConsole({ game, onList }: { game: TrackedGame | null; onList: (g: TrackedGame) => void }) {
  const games: TrackedGame[] = game ? [game] : ['minecraft', 'rust'];
  return (
    <p class="players-list">
      {uiText('Lister via la console :')}{' '}
      {games.map((g) => (
        <button key={g} class="btn small" onClick={() => onList(g)}>
          <code>{g === 'minecraft' ? 'list' : 'status'}</code>
          {game ? '' : uiText(g === 'minecraft' ? ' (Minecraft)' : ' (Rust)')}
        </button>
      ))}
    </p>
  );
}

function Footer(p: { view: MergedPlayers; running: boolean; kind: PlayerSourceKind; query: PlayerQuery; now: number }) {
  const { state } = p.query;
  let main: string | null = null;
  if (state.data && p.running) {
    const age = state.at !== null ? ` · ${ageText(p.now - state.at)}` : '';
    main = uiText('Interrogé sur {0}:{1}{2}', state.data.host, String(state.data.port), age);
  } else if (p.kind === 'console') {
    main = uiText('Source : console uniquement');
  } else if (p.running && state.status === 'error' && state.data === null) {
    main = uiText('Aucune réponse en requête réseau ({0}) · console utilisée', errorText(state.error));
  }
  // it speaks of the answer shown before it, so it never stands alone
  const suffix =
    state.status === 'error' && state.data && p.running
      ? uiText(' · dernière tentative échouée ({0})', errorText(state.error))
      : '';
  if (!main) return null;
  return (
    <>
      {main}
      {suffix}
    </>
  );
}

// ---- attendance

function AttendanceBlock({ panelId, identifier }: { panelId: string; identifier: string }) {
  const [buckets, setBuckets] = useState<Bucket[] | null>(null);
  const [mode, setMode] = useState<'day' | 'week'>('day');
  useEffect(() => {
    let live = true;
    let latest = 0;
    const load = () => {
      const mine = ++latest;
      playerHistory(panelId, identifier).then(
        (b) => live && mine === latest && setBuckets(b),
        () => live && mine === latest && setBuckets([]),
      );
    };
    setBuckets(null);
    load();
    const t = setInterval(load, HISTORY_PERIOD_MS);
    return () => {
      live = false;
      clearInterval(t);
    };
  }, [panelId, identifier]);

  if (buckets === null) return <div class="att" />;
  if (buckets.length === 0)
    return (
      <div class="att card">
        <h3>{uiText('Fréquentation')}</h3>
        <p class="muted">
          {uiText(
            'Pas encore de relevé. Vorn compte les joueurs chaque minute quand le serveur tourne, même fenêtre fermée.',
          )}
        </p>
      </div>
    );
  const nowSecs = Math.floor(Date.now() / 1000);
  const offset = -new Date().getTimezoneOffset() * 60;
  const a = attendance(buckets, nowSecs, offset);
  return (
    <div class="att card">
      <div class="att-head">
        <h3>{uiText('Fréquentation')}</h3>
        <span class="seg">
          <button class={mode === 'day' ? 'seg-chip on' : 'seg-chip'} onClick={() => setMode('day')}>
            24 h
          </button>
          <button class={mode === 'week' ? 'seg-chip on' : 'seg-chip'} onClick={() => setMode('week')}>
            {uiText('7 jours')}
          </button>
        </span>
      </div>
      <Chart a={a} mode={mode} />
      <AttendanceFigures a={a} buckets={buckets.length} />
    </div>
  );
}

function hourLabel(at: number): string {
  return new Date(at * 1000).toLocaleTimeString(pageLocale, { hour: '2-digit', minute: '2-digit' });
}

function dayLabel(at: number): string {
  return new Date(at * 1000).toLocaleDateString(pageLocale, { weekday: 'short', day: 'numeric' });
}

function Chart({ a, mode }: { a: Attendance; mode: 'day' | 'week' }) {
  const bars = mode === 'day' ? a.day : a.week;
  const top = Math.max(1, ...bars.map((b) => b.value ?? 0));
  return (
    <div class="att-chart" role="img" aria-label={uiText('Graphique de fréquentation')}>
      {bars.map((b) => {
        const label = mode === 'day' ? hourLabel(b.at) : dayLabel(b.at);
        const what = b.value === null ? uiText('pas de relevé') : `${b.value} ${uiText('joueur(s)')}`;
        const style = b.value === null ? { height: '2px' } : { height: `${Math.max(4, (b.value / top) * 100)}%` };
        return (
          <div key={b.at} class={b.value === null ? 'att-bar att-none' : 'att-bar'} title={`${label} : ${what}`}>
            <span style={style} />
          </div>
        );
      })}
    </div>
  );
}

function AttendanceFigures({ a, buckets }: { a: Attendance; buckets: number }) {
  const pad2 = (n: number) => String(n).padStart(2, '0');
  return (
    <div class="att-figs">
      <span>
        {uiText('Pic 24 h')} <b>{a.peak24 ? a.peak24.value : '—'}</b>
        {a.peak24 && ` à ${hourLabel(a.peak24.hour)}`}
      </span>
      <span>
        {uiText('Pic 7 j')} <b>{a.peak7 ? a.peak7.value : '—'}</b>
        {a.peak7 && ` ${dayLabel(a.peak7.hour)}`}
      </span>
      <span>
        {uiText('Moyenne 7 j')} <b>{a.average7 === null ? '—' : a.average7.toFixed(1)}</b>
      </span>
      {a.busiestHour !== null && buckets >= 24 && (
        <span>
          {uiText('Heure la plus fréquentée')} <b>{pad2(a.busiestHour)} h</b>
        </span>
      )}
    </div>
  );
}

// ---- moderation

function ModerationBlock(p: {
  serverKey: string;
  guessed: ModGame | null;
  pick: PlayerPick | null;
  canSend: boolean;
  send: (command: string) => Promise<unknown>;
  confirm: (message: string, danger?: boolean) => Promise<boolean>;
}) {
  const stored = readModGame(p.serverKey);
  const [chosen, setChosen] = useState<ModGame | null>(isModGame(stored) ? stored : null);
  const game = chosen ?? p.guessed;
  const [name, setName] = useState('');
  const [reason, setReason] = useState('');
  const [result, setResult] = useState<{ ok: boolean; text: string } | null>(null);
  const [busy, setBusy] = useState(false);
  const lastPick = useRef(0);
  if (p.pick && p.pick.n !== lastPick.current) {
    lastPick.current = p.pick.n;
    if (name !== p.pick.name) setName(p.pick.name);
  }

  const choose = (id: string) => {
    if (!isModGame(id)) return;
    setChosen(id);
    writeModGame(p.serverKey, id);
  };

  const check = game && name.trim() !== '' ? checkModName(game, name) : null;
  const act = async (action: ModAction) => {
    if (!game) return;
    const built = moderationCommand(game, action, name, reason);
    if ('error' in built) {
      setResult({ ok: false, text: uiText(built.error) });
      return;
    }
    if (DANGEROUS.has(action)) {
      const yes = await p.confirm(`${uiText(ACTION_LABELS[action])} ${name.trim()} ?\n\n${built.command}`, true);
      if (!yes) return;
    }
    setBusy(true);
    try {
      await p.send(built.command);
      setResult({ ok: true, text: uiText('Envoyé : {0}', built.command) });
      setReason('');
    } catch (e) {
      setResult({ ok: false, text: errorText(e) });
    } finally {
      setBusy(false);
    }
  };

  return (
    <div class="mod card">
      <h3>{uiText('Modération')}</h3>
      <select aria-label={uiText('Jeu')} value={game ?? ''} onChange={(e) => choose(e.currentTarget.value)}>
        {!game && <option value="">{uiText('Jeu ?')}</option>}
        {MOD_GAMES.map((g) => (
          <option key={g.id} value={g.id}>
            {g.id === 'source' ? uiText(g.label) : g.label}
          </option>
        ))}
      </select>
      {game && (
        <>
          <input
            type="text"
            aria-label={uiText('Pseudo')}
            placeholder={uiText('Pseudo (clique sur un joueur de la liste)')}
            spellcheck={false}
            value={name}
            onInput={(e) => setName(e.currentTarget.value)}
          />
          <input
            type="text"
            aria-label={uiText('Raison')}
            placeholder={uiText('Raison (facultatif)')}
            value={reason}
            onInput={(e) => setReason(e.currentTarget.value)}
          />
          <div class="mod-actions">
            {GAME_ACTIONS[game].map((action) => (
              <button
                key={action}
                class={DANGEROUS.has(action) ? 'btn danger' : 'btn'}
                disabled={busy || !p.canSend || name.trim() === '' || check !== null}
                onClick={() => void act(action)}
              >
                {uiText(ACTION_LABELS[action])}
              </button>
            ))}
          </div>
          {check && <p class="error">{uiText(check)}</p>}
          {!p.canSend && <p class="hint">{uiText('La console doit être connectée et le serveur démarré.')}</p>}
          {result && <p class={result.ok ? 'ok-text' : 'error'}>{result.text}</p>}
        </>
      )}
    </div>
  );
}

// ---- the source dialog

function SourceDialog(p: {
  server: ServerView;
  source: PlayerSource;
  onCancel: () => void;
  onSave: (s: PlayerSource) => void;
}) {
  const [kind, setKind] = useState<PlayerSourceKind>(p.source.kind);
  const [host, setHost] = useState(p.source.host ?? '');
  const [port, setPort] = useState(p.source.port !== null && p.source.port !== undefined ? String(p.source.port) : '');
  const [error, setError] = useState<string | null>(null);
  const allocations = p.server.allocations;
  const hostHint = allocations[0]?.host ?? 'mc.example.com';
  const portHint = useMemo(
    () => (allocations.length > 0 ? allocations.map((a) => a.port).join(', ') : '25565'),
    [allocations],
  );

  const save = (e: Event) => {
    e.preventDefault();
    const checked = checkSourceForm(kind, kind === 'console' ? '' : host, kind === 'console' ? '' : port);
    if ('error' in checked) {
      setError(uiText(checked.error));
      return;
    }
    p.onSave(checked.source);
  };

  return (
    <DialogFrame class="players-source" onEscape={p.onCancel} onSubmit={save}>
      <h2>{uiText('Source des joueurs')}</h2>
      <p class="muted">{p.server.name}</p>
      <label>
        <span>{uiText('Méthode')}</span>
        <select value={kind} onChange={(e) => setKind(e.currentTarget.value as PlayerSourceKind)}>
          {SOURCE_KINDS.map((k) => (
            <option key={k.id} value={k.id}>
              {uiText(k.label)}
            </option>
          ))}
        </select>
      </label>
      {kind !== 'console' && (
        <>
          <label>
            <span>{uiText('Hôte (facultatif)')}</span>
            <input
              type="text"
              spellcheck={false}
              placeholder={hostHint}
              value={host}
              onInput={(e) => setHost(e.currentTarget.value)}
            />
          </label>
          <label>
            <span>{uiText('Port de requête (facultatif)')}</span>
            <input
              type="text"
              inputMode="numeric"
              placeholder={portHint}
              value={port}
              onInput={(e) => setPort(e.currentTarget.value)}
            />
          </label>
          <p class="hint">
            {uiText(
              'Laisse vide pour essayer tous les ports du serveur. Le port de requête est parfois différent du port de jeu (Minecraft :',
            )}{' '}
            <code>query.port</code> {uiText('; Valve : souvent le port de jeu ou le suivant).')}
          </p>
        </>
      )}
      <ErrorLine text={error} />
      <FormActions onCancel={p.onCancel} busy={false} />
    </DialogFrame>
  );
}
