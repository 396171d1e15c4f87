// The live console link of one server: one console session while the screen (or the console
// window) is shown, its connection state, the daemon's last state and figures with short
// histories, and the send and reconnect operations.

import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { consoleConnect, consoleDisconnect, consoleSend, failureText } from '../../bridge';
import type { ConnectionState, ConsoleEvent } from '../../bridge/types';
import { perSecondRate, sampleWindow } from '../../frame/format';

export const SUSPENDED_DETAIL = 'Console indisponible (serveur suspendu)';
export const NOT_CONNECTED = 'Console non connectée';

export interface LiveStats {
  cpu: number;
  memoryBytes: number;
  memoryLimitBytes: number;
  diskBytes: number;
  /** bytes per second */
  rxRate: number;
  txRate: number;
  uptimeMs: number;
}

export interface LiveRecord {
  connection: ConnectionState;
  /** native text (French), shown through the page translation */
  detail?: string;
  status: string | null;
  stats: LiveStats | null;
  cpu: number[];
  mem: number[];
  net: number[];
}

/** The network counters of the previous statistics event and when it came (monotonic ms). */
export interface Counters {
  rx: number;
  tx: number;
  at: number;
}

export const INITIAL_RECORD: LiveRecord = {
  connection: 'connecting',
  status: null,
  stats: null,
  cpu: [],
  mem: [],
  net: [],
};

type StateEvent = Exclude<ConsoleEvent, { event: 'output' }>;

/** One non-output event applied to the record; answers the new record and counters. */
export function applyEvent(
  record: LiveRecord,
  counters: Counters | null,
  ev: StateEvent,
  now: number,
): { record: LiveRecord; counters: Counters | null } {
  switch (ev.event) {
    case 'connection': {
      const next: LiveRecord = { ...record, connection: ev.state };
      if (ev.detail === undefined) delete next.detail;
      else next.detail = ev.detail;
      return { record: next, counters: ev.state === 'connected' ? null : counters };
    }
    case 'status':
      return { record: { ...record, status: ev.state }, counters };
    case 'stats': {
      const elapsed = counters ? now - counters.at : 0;
      const rxRate = counters ? perSecondRate(counters.rx, ev.networkRxBytes, elapsed) : 0;
      const txRate = counters ? perSecondRate(counters.tx, ev.networkTxBytes, elapsed) : 0;
      return {
        record: {
          ...record,
          status: ev.state !== '' ? ev.state : record.status,
          stats: {
            cpu: ev.cpuAbsolute,
            memoryBytes: ev.memoryBytes,
            memoryLimitBytes: ev.memoryLimitBytes,
            diskBytes: ev.diskBytes,
            rxRate,
            txRate,
            uptimeMs: ev.uptimeMs,
          },
          cpu: sampleWindow(record.cpu, ev.cpuAbsolute),
          mem: sampleWindow(record.mem, ev.memoryBytes),
          net: sampleWindow(record.net, rxRate + txRate),
        },
        counters: { rx: ev.networkRxBytes, tx: ev.networkTxBytes, at: now },
      };
    }
    default:
      return { record, counters };
  }
}

export interface LiveLink {
  record: LiveRecord;
  /** Sends one command line; rejects with the native message (or "Console non connectée"). */
  send(command: string): Promise<void>;
  /** Drops the session and opens a new one. */
  reconnect(): void;
}

/**
 * Holds one console session for the panel and server while `enabled`; output lines go to
 * `onOutput` (the latest function given is used).
 */
export function useLiveLink(
  panelId: string,
  identifier: string,
  enabled: boolean,
  onOutput: (line: string) => void,
): LiveLink {
  const [record, setRecord] = useState<LiveRecord>(INITIAL_RECORD);
  const [generation, setGeneration] = useState(0);
  const session = useRef<number | null>(null);
  const output = useRef(onOutput);
  output.current = onOutput;

  useEffect(() => {
    if (!enabled) {
      setRecord({ ...INITIAL_RECORD, connection: 'closed', detail: SUSPENDED_DETAIL });
      return;
    }
    // events of a torn-down link are ignored through this flag
    let live = true;
    let current = INITIAL_RECORD;
    let counters: Counters | null = null;
    setRecord(current);
    consoleConnect(panelId, identifier, (ev) => {
      if (!live) return;
      if (ev.event === 'output') {
        output.current(ev.line);
        return;
      }
      const next = applyEvent(current, counters, ev, performance.now());
      current = next.record;
      counters = next.counters;
      setRecord(current);
    }).then(
      (id) => {
        if (live) session.current = id;
        else void consoleDisconnect(id).catch(() => {});
      },
      (e) => {
        if (!live) return;
        current = { ...current, connection: 'closed', detail: failureText(e) };
        setRecord(current);
      },
    );
    return () => {
      live = false;
      const id = session.current;
      session.current = null;
      if (id !== null) void consoleDisconnect(id).catch(() => {});
    };
  }, [panelId, identifier, enabled, generation]);

  const send = useCallback(async (command: string) => {
    const id = session.current;
    if (id === null) throw NOT_CONNECTED;
    await consoleSend(id, command);
  }, []);

  const reconnect = useCallback(() => setGeneration((g) => g + 1), []);

  return { record, send, reconnect };
}
