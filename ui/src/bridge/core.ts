// The page's side of the bridge: calls answered with a JSON value or rejected with one
// message string, per-call channels delivered in order, and events for every page.

import type { Transport } from './transport';

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

/** An ordered per-call stream from the native side; passed as one argument of a call. */
export class Channel<T = unknown> {
  constructor(
    readonly id: string,
    public onmessage: (message: T) => void,
  ) {}

  toJSON(): { __channel: string } {
    return { __channel: this.id };
  }
}

interface ChannelState {
  channel: Channel<unknown>;
  next: number;
  waiting: Map<number, unknown>;
  count: number | null;
}

export interface UploadHeaders {
  panel: string;
  server: string;
  dir: string;
  name: string;
  transfer: string;
}

export interface Bridge {
  invoke<T = unknown>(command: string, args?: object): Promise<T>;
  invokeBytes<T = unknown>(command: string, bytes: BodyInit, headers: UploadHeaders): Promise<T>;
  shell<T = unknown>(op: string, args: object): Promise<T>;
  channel<T>(onmessage: (message: T) => void): Channel<T>;
  listen<T>(event: string, handler: (payload: T) => void): () => void;
}

function messageOf(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// 200: the JSON value; 400: one JSON string, the native message; anything else is a transport
// fault, rejected with the status text.
async function answer(res: Response): Promise<unknown> {
  if (res.status === 200) {
    const text = await res.text();
    return text === '' ? null : JSON.parse(text);
  }
  if (res.status === 400) {
    const text = await res.text();
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch {
      throw text;
    }
    throw typeof value === 'string' ? value : text;
  }
  throw res.statusText || `HTTP ${res.status}`;
}

function randomPrefix(): string {
  const bytes = new Uint8Array(6);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(36).padStart(2, '0')).join('');
}

export function createBridge(transport: Transport): Bridge {
  const channels = new Map<string, ChannelState>();
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const prefix = randomPrefix();
  let counter = 0;

  function release(state: ChannelState): void {
    if (state.count !== null && state.next >= state.count) channels.delete(state.channel.id);
  }

  function deliver(state: ChannelState): void {
    while (state.waiting.has(state.next)) {
      const message = state.waiting.get(state.next);
      state.waiting.delete(state.next);
      state.next++;
      try {
        state.channel.onmessage(message);
      } catch (e) {
        // one faulty message must not stop the ones after it
        console.error(e);
      }
    }
    release(state);
  }

  function receive(raw: unknown): void {
    if (typeof raw !== 'object' || raw === null) return;
    const msg = raw as Record<string, unknown>;
    switch (msg.type) {
      case 'event': {
        const set = listeners.get(String(msg.event));
        if (!set) return;
        for (const handler of [...set]) {
          try {
            handler(msg.payload);
          } catch (e) {
            console.error(e);
          }
        }
        return;
      }
      case 'channel': {
        const state = channels.get(String(msg.channel));
        const index = msg.index;
        if (!state || typeof index !== 'number' || !Number.isInteger(index) || index < state.next) return;
        state.waiting.set(index, msg.message);
        deliver(state);
        return;
      }
      case 'channel-end': {
        const state = channels.get(String(msg.channel));
        if (!state || typeof msg.count !== 'number') return;
        state.count = msg.count;
        release(state);
        return;
      }
    }
  }

  const ready = transport.connect(receive);

  async function send(path: string, body: BodyInit, headers: Record<string, string>): Promise<unknown> {
    let res: Response;
    try {
      res = await transport.post(path, body, headers);
      return await answer(res);
    } catch (e) {
      throw messageOf(e);
    }
  }

  function hasChannel(args: object): boolean {
    return Object.values(args).some((v) => v instanceof Channel);
  }

  return {
    async invoke<T>(command: string, args: object = {}): Promise<T> {
      if (hasChannel(args)) await ready;
      let body: string;
      try {
        body = JSON.stringify(args);
      } catch (e) {
        throw messageOf(e);
      }
      return (await send(`/ipc/${encodeURIComponent(command)}`, body, {
        'Content-Type': 'application/json',
      })) as T;
    },

    async invokeBytes<T>(command: string, bytes: BodyInit, h: UploadHeaders): Promise<T> {
      let headers: Record<string, string>;
      try {
        // encodeURIComponent leaves exactly letters, digits and - _ . ! ~ * ' ( ) as they are
        headers = {
          'Content-Type': 'application/octet-stream',
          'x-panel': encodeURIComponent(h.panel),
          'x-server': encodeURIComponent(h.server),
          'x-dir': encodeURIComponent(h.dir),
          'x-name': encodeURIComponent(h.name),
          'x-transfer': h.transfer,
        };
      } catch (e) {
        throw messageOf(e);
      }
      return (await send(`/ipc/${encodeURIComponent(command)}`, bytes, headers)) as T;
    },

    async shell<T>(op: string, args: object): Promise<T> {
      return (await send(`/shell/${encodeURIComponent(op)}`, JSON.stringify(args), {
        'Content-Type': 'application/json',
      })) as T;
    },

    channel<T>(onmessage: (message: T) => void): Channel<T> {
      const channel = new Channel<T>(`${prefix}-${++counter}`, onmessage);
      channels.set(channel.id, {
        channel: channel as Channel<unknown>,
        next: 0,
        waiting: new Map(),
        count: null,
      });
      return channel;
    },

    listen<T>(event: string, handler: (payload: T) => void): () => void {
      let set = listeners.get(event);
      if (!set) listeners.set(event, (set = new Set()));
      const h = handler as (payload: unknown) => void;
      set.add(h);
      return () => {
        set.delete(h);
        if (set.size === 0 && listeners.get(event) === set) listeners.delete(event);
      };
    },
  };
}
