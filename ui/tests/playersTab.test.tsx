import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { PlayerSource } from '../src/bridge/types';
import { usePlayerQuery, type PlayerQuery } from '../src/views/server/playerQuery';
import { PlayersTab, type PlayersTabProps } from '../src/views/server/PlayersTab';
import { serverView } from './fixtures';

beforeEach(() => {
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => new Response('[]', { status: 200 })),
  );
  document.body.innerHTML = '<div id="root"></div>';
  localStorage.clear();
});
afterEach(() => {
  render(null, document.getElementById('root')!);
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

const root = () => document.getElementById('root')!;
const text = () => root().textContent ?? '';

function props(over: Partial<PlayersTabProps> = {}): PlayersTabProps {
  const query: PlayerQuery = { state: { status: 'idle', data: null, error: null, at: null }, refresh: vi.fn() };
  return {
    panelId: 'p1',
    server: serverView('a', 'running', { allocations: [{ host: '10.0.0.5', port: 27015, isDefault: true }] }),
    running: true,
    connected: true,
    query,
    tracker: { players: [], reportedOnline: null, reportedMax: null, game: null },
    playerSource: { kind: 'auto', host: null, port: null },
    setPlayerSource: vi.fn(),
    listThroughConsole: vi.fn(),
    send: vi.fn(async () => null),
    confirm: vi.fn(async () => true),
    ...over,
  };
}

async function show(p: PlayersTabProps) {
  await act(async () => {
    render(<PlayersTab {...p} />, root());
  });
}

function input(el: Element, value: string) {
  (el as HTMLInputElement).value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
}

describe('players tab', () => {
  it('says when the server is offline or when nothing answered', async () => {
    await show(props({ running: false }));
    expect(text()).toContain('Le serveur est hors ligne : aucun joueur connecté.');

    const failed = props();
    failed.query.state = { status: 'error', data: null, error: 'Pas de réponse', at: null };
    await show(failed);
    expect(text()).toContain('Aucune réponse du serveur de jeu (Pas de réponse).');
    expect(text()).toContain('enable-query=true');
    expect(text()).toContain('Aucune réponse en requête réseau (Pas de réponse) · console utilisée');
    // Neither list line tells the game: both are offered.
    expect([...root().querySelectorAll('.players-list button')].map((b) => b.textContent)).toEqual([
      'list (Minecraft)',
      'status (Rust)',
    ]);
  });

  it('shows a complete answer with its source and where it was asked', async () => {
    // the clock stands still, so that the answer is just in when it is shown however slow the machine
    vi.useFakeTimers({ toFake: ['Date'] });
    const p = props();
    p.query.state = {
      status: 'ok',
      data: {
        method: 'a2s',
        host: '10.0.0.5',
        port: 27015,
        players: [{ name: 'Bob', score: 4, durationSecs: 125 }],
        online: 1,
        max: 10,
        namesComplete: true,
        serverName: 'Fun',
      },
      error: null,
      at: Date.now(),
    };
    await show(p);
    expect(root().querySelector('.players-count')!.textContent).toBe('1 / 10');
    expect(root().querySelector('.src')!.textContent).toBe('Valve A2S');
    expect([...root().querySelectorAll('th')].map((t) => t.textContent)).toEqual([
      'Joueur',
      'Score',
      'Connecté depuis',
    ]);
    expect(text()).toContain("Interrogé sur 10.0.0.5:27015 · à l'instant");
    expect(root().querySelector('.players-list')).toBeNull();
  });

  it('sends a moderation command once confirmed', async () => {
    const p = props({
      tracker: {
        players: [{ name: 'Big Bob', joinedAt: null }],
        reportedOnline: null,
        reportedMax: null,
        game: 'rust',
      },
    });
    await show(p);
    await act(async () => {
      (root().querySelector('tbody tr') as HTMLElement).click();
    });
    const reason = root().querySelector('input[placeholder="Raison (facultatif)"]')!;
    await act(async () => input(reason, 'said "hi"'));
    const kick = [...root().querySelectorAll('.mod-actions button')].find((b) => b.textContent === 'Expulser')!;
    await act(async () => {
      (kick as HTMLButtonElement).click();
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(p.confirm).toHaveBeenCalledWith('Expulser Big Bob ?\n\nkick "Big Bob" "said hi"', true);
    expect(p.send).toHaveBeenCalledWith('kick "Big Bob" "said hi"');
    expect(text()).toContain('Envoyé : kick "Big Bob" "said hi"');
    expect((reason as HTMLInputElement).value).toBe('');
  });

  it('keeps moderation off while the console is away and checks names as typed', async () => {
    localStorage.setItem('vorn.modGame.p1/a', 'minecraft');
    await show(props({ connected: false }));
    const name = root().querySelector('input[placeholder="Pseudo (clique sur un joueur de la liste)"]')!;
    await act(async () => input(name, 'Bob Smith'));
    expect(text()).toContain('Pseudo Minecraft invalide (lettres, chiffres, _ et . seulement)');
    expect(text()).toContain('La console doit être connectée et le serveur démarré.');
    for (const b of root().querySelectorAll('.mod-actions button'))
      expect((b as HTMLButtonElement).disabled).toBe(true);
  });

  it('chooses the source in its dialog', async () => {
    const setPlayerSource = vi.fn<(s: PlayerSource) => void>();
    await show(props({ setPlayerSource }));
    await act(async () => {
      (root().querySelector('button[title="Choisir comment interroger les joueurs"]') as HTMLElement).click();
    });
    const dialog = root().querySelector('.dialog')!;
    expect(dialog.querySelector('input[placeholder="27015"]')).not.toBeNull();
    await act(async () => input(dialog.querySelector('input[inputmode="numeric"]')!, '70000'));
    await act(async () => {
      (dialog.querySelector('button[type="submit"]') as HTMLElement).click();
    });
    expect(text()).toContain('Port invalide (1 à 65535)');
    await act(async () => input(dialog.querySelector('input[inputmode="numeric"]')!, '27016'));
    await act(async () => {
      (dialog.querySelector('button[type="submit"]') as HTMLElement).click();
    });
    expect(setPlayerSource).toHaveBeenCalledWith({ kind: 'auto', host: null, port: 27016 });
    expect(root().querySelector('.dialog')).toBeNull();
  });
});

describe('players tab, minor rules', () => {
  const tracked = (names: string[]) => ({
    players: names.map((name) => ({ name, joinedAt: null })),
    reportedOnline: null,
    reportedMax: null,
    game: 'rust' as const,
  });
  const rowNames = () => [...root().querySelectorAll('tbody tr td:first-child')].map((td) => td.textContent);
  const nameField = () =>
    root().querySelector<HTMLInputElement>('input[placeholder="Pseudo (clique sur un joueur de la liste)"]')!;
  const answered = (method: 'mcquery' | 'a2s') => ({
    method,
    host: '10.0.0.5',
    port: 25565,
    players: [],
    online: 0,
    max: 20,
    namesComplete: true,
    serverName: null,
  });

  it('filters only while the filter field shows (above 8 rows)', async () => {
    const nine = ['Ann', 'Bo', 'Cy', 'Di', 'Ed', 'Flo', 'Gus', 'Hal', 'Ivy'];
    await show(props({ tracker: tracked(nine) }));
    const filter = root().querySelector('.players-tools input[type="search"]')!;
    await act(async () => input(filter, 'an'));
    expect(rowNames()).toEqual(['Ann']);
    await show(props({ tracker: tracked(nine.slice(0, 8)) }));
    expect(root().querySelector('.players-tools input[type="search"]')).toBeNull();
    expect(rowNames()).toHaveLength(8);
  });

  it('fills the name again when the same row is picked again', async () => {
    await show(props({ tracker: tracked(['Big Bob']) }));
    const pickRow = () =>
      act(async () => {
        (root().querySelector('tbody tr') as HTMLElement).click();
      });
    await pickRow();
    expect(nameField().value).toBe('Big Bob');
    await act(async () => input(nameField(), 'someone else'));
    await pickRow();
    expect(nameField().value).toBe('Big Bob');
  });

  it('keeps the game guessed from the query method once the server stops', async () => {
    const p = props({ tracker: { players: [], reportedOnline: null, reportedMax: null, game: null } });
    p.query.state = { status: 'ok', data: answered('mcquery'), error: null, at: Date.now() };
    await show(p);
    const game = () => root().querySelector<HTMLSelectElement>('select[aria-label="Jeu"]')!.value;
    expect(game()).toBe('minecraft');
    await show({ ...p, running: false });
    expect(game()).toBe('minecraft');
  });

  it('tells a failed last attempt only after the answer it follows', async () => {
    const p = props();
    p.query.state = { status: 'error', data: answered('a2s'), error: 'Délai dépassé', at: Date.now() };
    await show(p);
    expect(root().querySelector('.players-foot')!.textContent).toBe(
      "Interrogé sur 10.0.0.5:25565 · à l'instant · dernière tentative échouée (Délai dépassé)",
    );
    await show({ ...p, running: false });
    expect(root().querySelector('.players-foot')!.textContent).toBe('');
  });
});

// the tab with its query as the server screen wires it while the tab is selected
function PlayersPane(p: Omit<PlayersTabProps, 'query'>) {
  const query = usePlayerQuery(p.server.allocations, p.playerSource, p.running, true);
  return <PlayersTab {...p} query={query} />;
}

describe('players pane', () => {
  it('asks the game server at the default address as soon as it is shown, and nothing while stopped', async () => {
    const asked: string[] = [];
    vi.stubGlobal(
      'fetch',
      vi.fn(async (path: string, init: RequestInit) => {
        if (path.endsWith('/query_players')) {
          asked.push(String(init.body));
          return new Response(
            JSON.stringify({
              method: 'a2s',
              host: '10.0.0.5',
              port: 27015,
              players: [{ name: 'Bob' }],
              online: 1,
              max: 16,
              namesComplete: true,
              serverName: 'Arena',
            }),
            { status: 200 },
          );
        }
        return new Response('[]', { status: 200 });
      }),
    );
    const { query: _query, ...paneProps } = props();
    void _query;
    await act(async () => {
      render(<PlayersPane {...paneProps} running={false} />, root());
    });
    expect(asked).toEqual([]);
    await act(async () => {
      render(<PlayersPane {...paneProps} />, root());
    });
    await act(async () => {
      await new Promise((r) => setTimeout(r, 0));
    });
    expect(asked).toHaveLength(1);
    expect(JSON.parse(asked[0]).targets[0]).toEqual({ host: '10.0.0.5', port: 27015 });
    expect(root().querySelector('.players-count')?.textContent).toBe('1 / 16');
    expect(text()).toContain('Bob');
  });
});
