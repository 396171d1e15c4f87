// The console's terminal widget: settings, copying, fitting to its box, links, and the handle
// through which the owner writes lines.

import { FitAddon } from '@xterm/addon-fit';
import { Terminal } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';

export interface TerminalHandle {
  /** Writes one line; one trailing line end of the line itself is dropped. */
  write(line: string): void;
  clear(): void;
}

const HIDE_CURSOR = '\x1b[?25l';

/** The line as written to the terminal: one trailing LF or CRLF removed, then CRLF. */
export function terminalLine(line: string): string {
  let body = line;
  if (body.endsWith('\r\n')) body = body.slice(0, -2);
  else if (body.endsWith('\n')) body = body.slice(0, -1);
  return body + '\r\n';
}

/** The address of a terminal link when it is a web address (http or https), else null. */
export function webLink(text: string): string | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
}

async function copy(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // a refused clipboard leaves the selection as it is
  }
}

/**
 * Opens a terminal in `host`. `onLink` receives the web addresses that the user activates in
 * the output; anything else is ignored. Answers the handle and the function that removes it.
 */
export function openTerminal(
  host: HTMLElement,
  onLink: (url: string) => void,
): { handle: TerminalHandle; dispose: () => void } {
  const term = new Terminal({
    convertEol: true,
    scrollback: 5000,
    fontSize: 12.5,
    fontFamily: '"Cascadia Mono", Consolas, "Courier New", monospace',
    disableStdin: true,
    cursorBlink: false,
    cursorInactiveStyle: 'none',
    theme: { background: '#0a0c11', foreground: '#c9d1d9' },
    linkHandler: {
      allowNonHttpProtocols: false,
      activate(_event, text) {
        const url = webLink(text);
        if (url !== null) onLink(url);
      },
    },
  });
  const fit = new FitAddon();
  term.loadAddon(fit);
  term.open(host);
  term.write(HIDE_CURSOR);

  term.attachCustomKeyEventHandler((e) => {
    // Nothing is typed into the terminal: Tab and Shift+Tab leave it for the next or previous
    // control, as they leave any other element, instead of being sent to it.
    if (e.key === 'Tab' && !e.ctrlKey && !e.altKey && !e.metaKey) return false;
    if (e.type !== 'keydown' || !(e.ctrlKey || e.metaKey) || e.key.toLowerCase() !== 'c') return true;
    if (!term.hasSelection()) return true;
    void copy(term.getSelection());
    e.preventDefault();
    return false;
  });
  const onContextMenu = () => {
    if (!term.hasSelection()) return;
    void copy(term.getSelection());
    term.clearSelection();
  };
  host.addEventListener('contextmenu', onContextMenu);

  const refit = () => {
    try {
      fit.fit();
    } catch {
      // a box without a size (hidden pane) is fitted again when it gets one
    }
  };
  refit();
  let alive = true;
  void document.fonts?.ready.then(() => alive && refit());
  let frame = 0;
  const observer = new ResizeObserver(() => {
    cancelAnimationFrame(frame);
    frame = requestAnimationFrame(refit);
  });
  observer.observe(host);

  return {
    handle: {
      write: (line) => term.write(terminalLine(line)),
      clear: () => term.clear(),
    },
    dispose() {
      alive = false;
      cancelAnimationFrame(frame);
      observer.disconnect();
      host.removeEventListener('contextmenu', onContextMenu);
      term.dispose();
    },
  };
}
