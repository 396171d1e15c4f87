// The console tab: the connection bar, the terminal, the shortcut chips and the command line with
// its history. The same component fills the detached console window.

import type { RefObject } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { errorText, openUrl } from '../../bridge';
import type { ConnectionState, Shortcut } from '../../bridge/types';
import { translateMessage, uiText } from '../../i18n';
import { browseHistory, pushHistory, runCommands } from './consoleInput';
import { openTerminal, type TerminalHandle } from './terminal';

export const CONNECTION_TEXTS: Record<ConnectionState, string> = {
  connecting: 'Connexion…',
  connected: 'Connecté',
  reconnecting: 'Reconnexion…',
  closed: 'Déconnecté',
};

export interface ConsoleTabProps {
  /** filled by the tab while its terminal exists; the owner writes lines through it */
  terminal: RefObject<TerminalHandle | null>;
  connection: ConnectionState;
  detail?: string;
  send: (command: string) => Promise<void>;
  reconnect: () => void;
  shortcuts: Shortcut[];
  confirm: (message: string, danger?: boolean) => Promise<boolean>;
  /** opens the shortcut editor; no "manage" chip without it */
  onManage?: () => void;
  /** opens the console in its own window; no detach button without it */
  onDetach?: () => void;
}

export function ConsoleTab(props: ConsoleTabProps) {
  const { terminal, connection, detail, send, reconnect, shortcuts, confirm, onManage, onDetach } = props;
  const host = useRef<HTMLDivElement>(null);
  const [input, setInput] = useState('');
  const [history, setHistory] = useState<string[]>([]);
  const [cursor, setCursor] = useState(-1);
  const [running, setRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const live = useRef(true);
  // the latest confirm, for links activated in the terminal
  const ask = useRef(confirm);
  ask.current = confirm;

  useEffect(() => {
    live.current = true;
    const el = host.current;
    if (!el) return;
    const openLink = async (url: string) => {
      if (!(await ask.current(`${uiText('Ouvrir')} ${url} ?`))) return;
      try {
        await openUrl(url);
      } catch (e) {
        if (live.current) setError(errorText(e));
      }
    };
    const { handle, dispose } = openTerminal(el, (url) => void openLink(url));
    terminal.current = handle;
    return () => {
      live.current = false;
      if (terminal.current === handle) terminal.current = null;
      dispose();
    };
  }, [terminal]);

  const connected = connection === 'connected';
  const shownDetail = detail !== undefined && detail !== '' && !connected ? translateMessage(detail) : null;

  const submit = async (e: Event) => {
    e.preventDefault();
    const command = input.trim();
    if (command === '') return;
    setInput('');
    setError(null);
    setCursor(-1);
    setHistory((h) => pushHistory(h, command));
    try {
      await send(command);
    } catch (err) {
      if (live.current) setError(errorText(err));
    }
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
    e.preventDefault();
    const moved = browseHistory(history, cursor, e.key === 'ArrowUp' ? 1 : -1);
    if (!moved) return;
    setCursor(moved.cursor);
    setInput(moved.text);
  };

  const runShortcut = async (s: Shortcut) => {
    if (s.confirm && !(await confirm(uiText('Exécuter « {0} » ?\n\n{1}', s.label, s.commands.join('\n')), true)))
      return;
    setRunning(true);
    setError(null);
    try {
      await runCommands(s.commands, send);
    } catch (err) {
      if (live.current) setError(errorText(err));
    } finally {
      if (live.current) setRunning(false);
    }
  };

  return (
    <div class="console">
      <div class="console-bar">
        <span class={`conn ${connection}`} />
        <span class="console-state">{uiText(CONNECTION_TEXTS[connection])}</span>
        {shownDetail !== null && (
          // cut to the bar's width: the whole text is its title
          <span class="muted console-detail" title={shownDetail}>
            {' '}
            — {shownDetail}
          </span>
        )}
        <span class="console-tools">
          {connection === 'closed' && (
            <button type="button" class="btn small" onClick={reconnect}>
              {uiText('Reconnecter')}
            </button>
          )}
          <button type="button" class="btn small" onClick={() => terminal.current?.clear()}>
            {uiText('Effacer')}
          </button>
          {onDetach && (
            <button
              type="button"
              class="btn small"
              title={uiText('Ouvrir la console dans sa propre fenêtre')}
              onClick={onDetach}
            >
              {uiText('⧉ Détacher')}
            </button>
          )}
        </span>
      </div>
      <div class="console-term" ref={host} />
      {(shortcuts.length > 0 || onManage) && (
        <div class="shortcuts">
          {shortcuts.map((s) => (
            <button
              type="button"
              key={s.id}
              class="chip"
              title={s.commands.join('\n')}
              disabled={!connected || running}
              onClick={() => void runShortcut(s)}
            >
              {s.label}
            </button>
          ))}
          {onManage && (
            <button type="button" class="chip ghost" onClick={onManage}>
              {shortcuts.length > 0 ? uiText('⚙ Gérer') : uiText('＋ Raccourcis de commandes')}
            </button>
          )}
        </div>
      )}
      <form class="cmd" onSubmit={(e) => void submit(e)}>
        <span class="cmd-prompt">&gt;</span>
        <input
          type="text"
          value={input}
          disabled={!connected}
          placeholder={uiText(connected ? 'Saisir une commande…' : 'Console non connectée')}
          autocomplete="off"
          autocapitalize="off"
          spellcheck={false}
          aria-label={uiText('Commande')}
          onInput={(e) => setInput(e.currentTarget.value)}
          onKeyDown={onKeyDown}
        />
      </form>
      {error && <p class="error console-error">{error}</p>}
    </div>
  );
}
