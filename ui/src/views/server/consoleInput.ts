// The console's command line without a page: its history, the history keys, and running a
// shortcut's commands one after another.

export const HISTORY_MAX = 100;
export const SHORTCUT_SPACING_MS = 250;

/** The history (most recent first) with `command` put at its head, without duplicates. */
export function pushHistory(history: readonly string[], command: string): string[] {
  return [command, ...history.filter((c) => c !== command)].slice(0, HISTORY_MAX);
}

/**
 * Moves the history cursor by `step` (+1 older, -1 newer); -1 means not browsing. Answers the
 * new cursor and the input text it shows, or null when the keys do nothing (empty history).
 */
export function browseHistory(
  history: readonly string[],
  cursor: number,
  step: 1 | -1,
): { cursor: number; text: string } | null {
  if (history.length === 0) return null;
  const next = Math.max(-1, Math.min(history.length - 1, cursor + step));
  return { cursor: next, text: next === -1 ? '' : history[next] };
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Sends the commands in order, `spacing` ms apart; the first failure stops the run and is thrown. */
export async function runCommands(
  commands: readonly string[],
  send: (command: string) => Promise<void>,
  spacing = SHORTCUT_SPACING_MS,
): Promise<void> {
  for (let i = 0; i < commands.length; i++) {
    if (i > 0) await wait(spacing);
    await send(commands[i]);
  }
}
