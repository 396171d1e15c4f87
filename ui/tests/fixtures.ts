// Small records for the page's tests, and a scripted native side.
import { vi } from 'vitest';
import type { Backup, ServerDetails, ServerView } from '../src/bridge/types';

/** A server view with no figures and no limits, changed by `over`. */
export function serverView(identifier: string, state: ServerView['state'], over: Partial<ServerView> = {}): ServerView {
  return {
    allocations: [],
    identifier,
    name: identifier.toUpperCase(),
    node: 'node-' + identifier,
    description: null,
    address: null,
    state,
    cpuAbsolute: 0,
    cpuLimit: 0,
    memoryBytes: 0,
    memoryLimitMb: 0,
    diskBytes: 0,
    diskLimitMb: 0,
    ...over,
  };
}

/** A server's details: five of each feature, changed by `limits`, and its image. */
export const serverDetails = (
  limits: Partial<ServerDetails['featureLimits']> = {},
  dockerImage = '',
): ServerDetails => ({
  featureLimits: { databases: 5, allocations: 5, backups: 5, ...limits },
  dockerImage,
  sftpHost: 'h',
  sftpPort: 2022,
});

/** A finished, successful, unlocked backup of 2 KiB named after its uuid, changed by `over`. */
export const backup = (uuid: string, over: Partial<Backup> = {}): Backup => ({
  uuid,
  name: uuid.toUpperCase(),
  ignoredFiles: [],
  bytes: 2048,
  createdAt: '2024-05-03T10:00:00+00:00',
  completedAt: '2024-05-03T10:01:00+00:00',
  isSuccessful: true,
  isLocked: false,
  ...over,
});

// ---- a scripted native side

export type Handler = (args: Record<string, unknown>) => unknown;

export interface Sent {
  command: string;
  args: Record<string, unknown>;
}

export interface ScriptedNative {
  /** each command's answer, by name; a thrown error answers its message as a failure */
  handlers: Record<string, Handler>;
  /** every call, in order */
  sent: Sent[];
  /** the calls of one command, in order */
  calls: (command: string) => Sent[];
}

/** Stubs fetch with a native side that answers each command through its handler (unknown: a failure). */
export function stubNative(): ScriptedNative {
  const handlers: Record<string, Handler> = {};
  const sent: Sent[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      const command = url.replace('/ipc/', '');
      const args = JSON.parse(init.body as string) as Record<string, unknown>;
      sent.push({ command, args });
      const h = handlers[command];
      if (!h) return new Response(JSON.stringify(`Command ${command} not found`), { status: 400 });
      try {
        return new Response(JSON.stringify((await h(args)) ?? null), { status: 200 });
      } catch (e) {
        return new Response(JSON.stringify((e as Error).message), { status: 400 });
      }
    }),
  );
  return { handlers, sent, calls: (command) => sent.filter((s) => s.command === command) };
}

// ---- what jsdom lacks for the terminal widget

class NoResizeObserver {
  observe() {}
  disconnect() {}
}
const noMedia = () => ({
  matches: false,
  addEventListener() {},
  removeEventListener() {},
  addListener() {},
  removeListener() {},
});

export function stubTerminalHost(): void {
  vi.stubGlobal('ResizeObserver', NoResizeObserver);
  vi.stubGlobal('matchMedia', noMedia);
}
