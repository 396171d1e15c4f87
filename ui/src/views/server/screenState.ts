// The server screen's rules that do not need a page: state labels, which power signals a state
// allows, the effective state, and whether a tab request from the palette is still fresh.

import type { ConnectionState, PowerSignal, ServerState } from '../../bridge/types';

export const STATE_LABELS: Record<ServerState, string> = {
  running: 'En ligne',
  starting: 'Démarrage…',
  stopping: 'Arrêt…',
  offline: 'Hors ligne',
  suspended: 'Suspendu',
  installing: 'Installation…',
  unknown: 'Indisponible',
};

/** The French label of a state; anything the page does not know reads as unavailable. */
export function stateLabel(state: string): string {
  return STATE_LABELS[state as ServerState] ?? STATE_LABELS.unknown;
}

export interface PowerButton {
  signal: PowerSignal;
  label: string;
  look: 'primary' | 'plain' | 'danger';
}

export const POWER_BUTTONS: PowerButton[] = [
  { signal: 'start', label: '▶ Start', look: 'primary' },
  { signal: 'restart', label: '↻ Restart', look: 'plain' },
  { signal: 'stop', label: '■ Stop', look: 'plain' },
  { signal: 'kill', label: 'Kill', look: 'danger' },
];

const ALLOWED: Record<PowerSignal, readonly string[]> = {
  start: ['offline'],
  restart: ['running'],
  stop: ['running'],
  kill: ['running', 'starting', 'stopping'],
};

export function signalAllowed(signal: PowerSignal, state: string): boolean {
  return ALLOWED[signal].includes(state);
}

const DAEMON_STATES = ['running', 'starting', 'stopping', 'offline'];

/** The daemon's word while the console is connected and says something known, else the listed state. */
export function effectiveState(connection: ConnectionState, status: string | null, listed: string): string {
  if (connection === 'connected' && status !== null && DAEMON_STATES.includes(status)) return status;
  return listed;
}

/** The stat cards show live figures only while the server runs or starts. */
export const showsLiveFigures = (state: string): boolean => state === 'running' || state === 'starting';

export const REQUESTED_TAB_MAX_AGE_MS = 3_000;

export interface RequestedTab {
  identifier: string;
  tab: string;
  /** when the palette asked, in milliseconds of the wall clock */
  n: number;
}

/** Whether a tab request is young enough to be honoured. */
export function requestFresh(request: RequestedTab | null | undefined, now: number): boolean {
  return request !== null && request !== undefined && now - request.n < REQUESTED_TAB_MAX_AGE_MS;
}
