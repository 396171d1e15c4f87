import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { ConsoleEvent } from '../src/bridge/types';

// Each console_connect waits for the test to answer it; the test also holds its event handler.
interface Pending {
  onEvent: (ev: ConsoleEvent) => void;
  resolve: (id: number) => void;
  reject: (e: unknown) => void;
}
const connects: Pending[] = [];
const disconnected: number[] = [];
const sent: [number, string][] = [];

vi.mock('../src/bridge', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../src/bridge')>()),
  consoleConnect: (_p: string, _i: string, onEvent: (ev: ConsoleEvent) => void) =>
    new Promise<number>((resolve, reject) => connects.push({ onEvent, resolve, reject })),
  consoleDisconnect: async (id: number) => {
    disconnected.push(id);
    return null;
  },
  consoleSend: async (id: number, command: string) => {
    if (command === 'refused') throw 'Session de console fermée';
    sent.push([id, command]);
    return null;
  },
}));

const { useLiveLink } = await import('../src/views/server/liveLink');
type Link = ReturnType<typeof useLiveLink>;

let link: Link;
const lines: string[] = [];
function Probe({ enabled, id = 's1' }: { enabled: boolean; id?: string }) {
  link = useLiveLink('p1', id, enabled, (l) => lines.push(l));
  return null;
}
const root = () => document.getElementById('root')!;
const show = (enabled = true, id = 's1') => act(() => render(<Probe enabled={enabled} id={id} />, root()));
const settle = () => act(async () => {});

beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
  connects.length = 0;
  disconnected.length = 0;
  sent.length = 0;
  lines.length = 0;
});
afterEach(() => act(() => render(null, root())));

describe('live console link', () => {
  it('relays output and state, and sends through the session it holds', async () => {
    show();
    expect(link.record.connection).toBe('connecting');
    await expect(link.send('list')).rejects.toBe('Console non connectée');
    connects[0].resolve(7);
    await settle();
    act(() => {
      connects[0].onEvent({ event: 'connection', state: 'connected' });
      connects[0].onEvent({ event: 'output', line: 'hello' });
      connects[0].onEvent({ event: 'status', state: 'running' });
    });
    expect(link.record).toMatchObject({ connection: 'connected', status: 'running' });
    expect(lines).toEqual(['hello']);
    await link.send('list');
    expect(sent).toEqual([[7, 'list']]);
    await expect(link.send('refused')).rejects.toBe('Session de console fermée');
  });

  it('closes a session whose id arrives after the screen left, and ignores its events', async () => {
    show();
    act(() => render(null, root()));
    connects[0].resolve(3);
    await settle();
    expect(disconnected).toEqual([3]);
    connects[0].onEvent({ event: 'output', line: 'late' });
    expect(lines).toEqual([]);
  });

  it('reconnect drops the session and opens a new one', async () => {
    show();
    connects[0].resolve(1);
    await settle();
    act(() => link.reconnect());
    expect(disconnected).toEqual([1]);
    expect(connects).toHaveLength(2);
    act(() => connects[0].onEvent({ event: 'connection', state: 'connected' }));
    expect(link.record.connection).toBe('connecting');
  });

  it('shows a refused connect as closed with its text, and never connects a suspended server', async () => {
    show();
    connects[0].reject('Panel inconnu');
    await settle();
    expect(link.record).toMatchObject({ connection: 'closed', detail: 'Panel inconnu' });
    show(false);
    expect(connects).toHaveLength(1);
    expect(link.record).toMatchObject({ connection: 'closed', detail: 'Console indisponible (serveur suspendu)' });
  });
});
