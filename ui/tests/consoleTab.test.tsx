import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { ConnectionState, Shortcut } from '../src/bridge/types';
import { ConsoleTab } from '../src/views/server/ConsoleTab';
import type { TerminalHandle } from '../src/views/server/terminal';
import { stubTerminalHost } from './fixtures';

const root = () => document.getElementById('root')!;
let sent: [number, string][] = [];
let refuse: string | null = null;
let answer = true;
const asked: string[] = [];
const terminal = { current: null as TerminalHandle | null };

const send = async (command: string) => {
  if (refuse && command === refuse) throw 'Session de console fermée';
  sent.push([Date.now(), command]);
};

function show(connection: ConnectionState = 'connected', shortcuts: Shortcut[] = [], detail?: string) {
  act(() =>
    render(
      <ConsoleTab
        terminal={terminal}
        connection={connection}
        detail={detail}
        send={send}
        reconnect={() => {}}
        shortcuts={shortcuts}
        confirm={async (message) => {
          asked.push(message);
          return answer;
        }}
        onManage={() => {}}
      />,
      root(),
    ),
  );
}

const input = () => root().querySelector<HTMLInputElement>('.cmd input')!;
async function type(text: string) {
  await act(async () => {
    input().value = text;
    input().dispatchEvent(new Event('input', { bubbles: true }));
  });
  await act(async () => {
    root()
      .querySelector('form')!
      .dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
  });
}
const key = (k: string) =>
  act(() => {
    input().dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
  });

beforeEach(() => {
  stubTerminalHost();
  document.body.innerHTML = '<div id="root"></div>';
  sent = [];
  refuse = null;
  answer = true;
  asked.length = 0;
});
afterEach(() => {
  act(() => render(null, root()));
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('console tab', () => {
  it('sends trimmed lines, keeps one history entry per command and browses it', async () => {
    show();
    expect(terminal.current).not.toBeNull();
    await type('  save-all ');
    await type('list');
    await type('save-all');
    expect(sent.map(([, c]) => c)).toEqual(['save-all', 'list', 'save-all']);
    expect(input().value).toBe('');
    key('ArrowUp');
    expect(input().value).toBe('save-all');
    key('ArrowUp');
    key('ArrowUp');
    expect(input().value).toBe('list'); // two entries: the oldest stays
    key('ArrowDown');
    key('ArrowDown');
    expect(input().value).toBe('');
  });

  it('shows a refused line under the command line and keeps it in the history', async () => {
    show();
    refuse = 'stop';
    await type('stop');
    expect(root().querySelector('.console-error')?.textContent).toBe('Session de console fermée');
    key('ArrowUp');
    expect(input().value).toBe('stop');
  });

  it('runs a shortcut 250 ms apart after its confirmation, its chip disabled meanwhile', async () => {
    vi.useFakeTimers();
    const s: Shortcut = { id: 's1', label: 'Save', commands: ['say a', 'save-all', 'say b'], confirm: true };
    show('connected', [s]);
    const chip = () => root().querySelector<HTMLButtonElement>('.chip:not(.ghost)')!;
    expect(chip().title).toBe('say a\nsave-all\nsay b');
    answer = false;
    await act(async () => chip().click());
    expect(asked).toEqual(['Exécuter « Save » ?\n\nsay a\nsave-all\nsay b']);
    expect(sent).toEqual([]);
    answer = true;
    await act(async () => chip().click());
    expect(sent.map(([, c]) => c)).toEqual(['say a']);
    expect(chip().disabled).toBe(true);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(249);
    });
    expect(sent).toHaveLength(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(sent).toHaveLength(2);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(250);
    });
    expect(sent.map(([, c]) => c)).toEqual(['say a', 'save-all', 'say b']);
    expect(chip().disabled).toBe(false);
  });

  it('stops a shortcut at its first failure and shows it', async () => {
    vi.useFakeTimers();
    refuse = 'save-all';
    show('connected', [{ id: 's1', label: 'Save', commands: ['say a', 'save-all', 'say b'], confirm: false }]);
    await act(async () => root().querySelector<HTMLButtonElement>('.chip:not(.ghost)')!.click());
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(sent.map(([, c]) => c)).toEqual(['say a']);
    expect(root().querySelector('.console-error')?.textContent).toBe('Session de console fermée');
  });

  it.each([
    ['Tab', 9, false, false],
    ['Shift+Tab', 9, true, false],
    ['Enter', 13, false, true],
  ])(
    '%s in the terminal: the page moves the focus on unless the terminal keeps it (%i, %s, kept %s)',
    (k, keyCode, shiftKey, kept) => {
      show();
      const area = root().querySelector<HTMLTextAreaElement>('.xterm-helper-textarea')!;
      const e = new KeyboardEvent('keydown', {
        key: k.replace('Shift+', ''),
        keyCode,
        shiftKey,
        bubbles: true,
        cancelable: true,
      });
      area.dispatchEvent(e);
      expect(e.defaultPrevented).toBe(kept);
    },
  );

  it('without a connection: no command line, no chip, the detail and a reconnect button', () => {
    show('closed', [{ id: 's1', label: 'Save', commands: ['x'], confirm: false }], 'Délai de connexion dépassé');
    expect(input().disabled).toBe(true);
    expect(input().placeholder).toBe('Console non connectée');
    expect(root().querySelector<HTMLButtonElement>('.chip:not(.ghost)')!.disabled).toBe(true);
    expect(root().querySelector('.console-detail')?.textContent).toBe(' — Délai de connexion dépassé');
    // the bar cuts a long detail: its whole text is the title
    expect(root().querySelector('.console-detail')?.getAttribute('title')).toBe('Délai de connexion dépassé');
    expect(root().querySelector('.console-bar')?.textContent).toContain('Reconnecter');
    expect(root().querySelector('.chip.ghost')?.textContent).toBe('⚙ Gérer');
  });
});
