// The detached console window's page: one server's console with a slim header (state, CPU and
// memory, power buttons, always on top). Its address names the server as "panel/identifier".

import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, getShortcuts, listServers, powerAction, setAlwaysOnTop } from '../bridge';
import type { PowerSignal, ServerView, ShortcutBook } from '../bridge/types';
import { uiText } from '../i18n';
import { stateDot } from '../frame/format';
import { fmt } from '../frame/fmt';
import { useDialogHost } from '../frame/DialogHost';
import { ConsoleTab } from './server/ConsoleTab';
import { pollGate } from './pollGate';
import { useLiveLink } from './server/liveLink';
import { stateLabel } from './server/screenState';
import { shortcutsOf } from './server/shortcutBook';
import type { TerminalHandle } from './server/terminal';

export const WINDOW_POLL_MS = 15_000;

/** The "console" parameter split at its first "/"; a missing part is empty. */
export function consoleTarget(param: string): { panelId: string; identifier: string } {
  const at = param.indexOf('/');
  return at < 0 ? { panelId: param, identifier: '' } : { panelId: param.slice(0, at), identifier: param.slice(at + 1) };
}

interface WindowPower {
  signal: PowerSignal;
  label: string;
  when: string;
  /** the confirmation's first word; none asks nothing */
  word: string | null;
}

export const WINDOW_POWER: WindowPower[] = [
  { signal: 'start', label: '▶ Start', when: 'offline', word: null },
  { signal: 'restart', label: '↻ Restart', when: 'running', word: 'Redémarrer' },
  { signal: 'stop', label: '■ Stop', when: 'running', word: 'Arrêter' },
];

export function ConsolePage({ target }: { target: string }) {
  const { panelId, identifier } = consoleTarget(target);
  const dialogs = useDialogHost();
  const [server, setServer] = useState<ServerView | null>(null);
  const [book, setBook] = useState<ShortcutBook | null>(null);
  const [onTop, setOnTop] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const terminal = useRef<TerminalHandle | null>(null);

  useEffect(() => {
    let live = true;
    let request = 0;
    const gate = pollGate();
    const load = async () => {
      const n = ++request;
      try {
        const list = await gate.track(() => listServers(panelId, 'own', false));
        if (live && n === request) setServer(list.find((s) => s.identifier === identifier) ?? null);
      } catch (e) {
        if (live && n === request) setError(errorText(e));
      }
    };
    void load();
    const id = window.setInterval(() => !gate.busy() && void load(), WINDOW_POLL_MS);
    getShortcuts(panelId).then(
      (b) => live && setBook(b),
      () => {},
    );
    return () => {
      live = false;
      window.clearInterval(id);
    };
  }, [panelId, identifier]);

  useEffect(() => {
    if (server) document.title = uiText('{0} — Console Vorn', server.name);
  }, [server]);

  const link = useLiveLink(panelId, identifier, server?.state !== 'suspended', (line) => terminal.current?.write(line));
  const { record } = link;
  const state = record.status ?? server?.state ?? 'unknown';
  const name = server?.name ?? identifier;

  const power = async (b: WindowPower) => {
    if (b.word !== null) {
      const question = `${uiText(b.word)} ${server ? server.name : uiText('ce serveur')} ?`;
      if (!(await dialogs.confirm(question, b.signal === 'stop'))) return;
    }
    setError(null);
    try {
      await powerAction(panelId, identifier, b.signal);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const toggleOnTop = async () => {
    try {
      await setAlwaysOnTop(!onTop);
      setOnTop(!onTop);
    } catch (e) {
      setError(errorText(e));
    }
  };

  const stats = record.stats;
  return (
    <main class="console-page detached">
      <div class="detached-bar">
        <span class={`dot ${stateDot(state)}`} />
        <span class="detached-name" title={name}>
          {name}
        </span>
        <span class="muted">{uiText(stateLabel(state))}</span>
        {stats && state === 'running' && (
          <span class="detached-figures muted">
            CPU {Math.round(stats.cpu)} {uiText('% · RAM')} {fmt.size(stats.memoryBytes)}
          </span>
        )}
        <span class="detached-spacer" />
        {WINDOW_POWER.filter((b) => b.when === state).map((b) => (
          <button
            type="button"
            key={b.signal}
            class={b.signal === 'start' ? 'btn small primary' : 'btn small'}
            onClick={() => void power(b)}
          >
            {uiText(b.label)}
          </button>
        ))}
        <button
          type="button"
          class={onTop ? 'btn small primary' : 'btn small'}
          aria-pressed={onTop}
          title={uiText('Garder cette fenêtre au-dessus des autres')}
          onClick={() => void toggleOnTop()}
        >
          {uiText('📌 Au premier plan')}
        </button>
      </div>
      {error && <p class="error">{error}</p>}
      <ConsoleTab
        terminal={terminal}
        connection={record.connection}
        detail={record.detail}
        send={link.send}
        reconnect={link.reconnect}
        shortcuts={book ? shortcutsOf(book, identifier) : []}
        confirm={dialogs.confirm}
      />
      {dialogs.element}
    </main>
  );
}
