import { afterEach, describe, expect, it, vi } from 'vitest';
import { Channel, createBridge } from '../src/bridge/core';
import { errorText } from '../src/bridge/errors';
import type { Transport } from '../src/bridge/transport';

interface Sent {
  path: string;
  body: BodyInit;
  headers: Record<string, string>;
}

// A transport that records what is posted, answers from a queue and lets the test push
// native messages.
function fakeTransport(reply: () => Response | Promise<Response> = () => json(null)) {
  const sent: Sent[] = [];
  let push: (msg: unknown) => void = () => {};
  const transport: Transport = {
    post: async (path, body, headers) => {
      sent.push({ path, body, headers });
      return reply();
    },
    connect(onMessage) {
      push = onMessage;
      return Promise.resolve();
    },
  };
  return { transport, sent, push: (msg: unknown) => push(msg) };
}

function json(value: unknown, status = 200, statusText = 'OK'): Response {
  return new Response(JSON.stringify(value), { status, statusText });
}

afterEach(() => vi.restoreAllMocks());

describe('calls', () => {
  it('posts the argument object as JSON to /ipc/<command>', async () => {
    const { transport, sent } = fakeTransport(() => json({ name: 'vorn' }));
    const bridge = createBridge(transport);
    await expect(bridge.invoke('app_info')).resolves.toEqual({ name: 'vorn' });
    await bridge.invoke('get_layout', { panelId: 'p1' });
    expect(sent.map((s) => [s.path, s.body, s.headers['Content-Type']])).toEqual([
      ['/ipc/app_info', '{}', 'application/json'],
      ['/ipc/get_layout', '{"panelId":"p1"}', 'application/json'],
    ]);
  });

  it.each([
    ['200 with null', () => json(null), { value: null }],
    ['200 with an empty body', () => new Response('', { status: 200 }), { value: null }],
    ['400 with the native message', () => json('Panel inconnu', 400, 'Bad Request'), { error: 'Panel inconnu' }],
    ['401', () => new Response('', { status: 401, statusText: 'Unauthorized' }), { error: 'Unauthorized' }],
    [
      '500',
      () => new Response('boom', { status: 500, statusText: 'Internal Server Error' }),
      { error: 'Internal Server Error' },
    ],
    ['a network failure', () => Promise.reject(new TypeError('Failed to fetch')), { error: 'Failed to fetch' }],
  ] as [string, () => Response | Promise<Response>, { value?: unknown; error?: string }][])(
    '%s',
    async (_label, reply, outcome) => {
      const bridge = createBridge(fakeTransport(reply).transport);
      const call = bridge.invoke('list_panels');
      if ('error' in outcome) await expect(call).rejects.toBe(outcome.error);
      else await expect(call).resolves.toEqual(outcome.value);
    },
  );
});

describe('channels', () => {
  it('travel as {"__channel": id} with ids unique in the page', async () => {
    const { transport, sent } = fakeTransport();
    const bridge = createBridge(transport);
    const a = bridge.channel(() => {});
    const b = bridge.channel(() => {});
    expect(a.id).not.toBe(b.id);
    await bridge.invoke('console_connect', { panelId: 'p', identifier: 's', onEvent: a });
    expect(JSON.parse(sent[0].body as string)).toEqual({ panelId: 'p', identifier: 's', onEvent: { __channel: a.id } });
    expect(a).toBeInstanceOf(Channel);
  });

  it('delivers messages in index order whatever order they arrive in', () => {
    const { transport, push } = fakeTransport();
    const bridge = createBridge(transport);
    const got: unknown[] = [];
    const ch = bridge.channel((m) => got.push(m));
    for (const i of [2, 0, 3, 1]) push({ type: 'channel', channel: ch.id, index: i, message: `m${i}` });
    expect(got).toEqual(['m0', 'm1', 'm2', 'm3']);
    // a repeated index is not delivered twice
    push({ type: 'channel', channel: ch.id, index: 1, message: 'again' });
    expect(got).toHaveLength(4);
  });

  it('goes on delivering after a handler throws', () => {
    const { transport, push } = fakeTransport();
    const bridge = createBridge(transport);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const got: unknown[] = [];
    const ch = bridge.channel((m) => {
      got.push(m);
      if (m === 'bad') throw new Error('handler fault');
    });
    push({ type: 'channel', channel: ch.id, index: 1, message: 'after' });
    push({ type: 'channel', channel: ch.id, index: 0, message: 'bad' });
    expect(got).toEqual(['bad', 'after']);
  });

  it('is released only once the announced count has been delivered', () => {
    const { transport, push } = fakeTransport();
    const bridge = createBridge(transport);
    const got: unknown[] = [];
    const ch = bridge.channel((m) => got.push(m));
    push({ type: 'channel', channel: ch.id, index: 0, message: 'a' });
    // the end overtakes the last message: the channel must stay open for it
    push({ type: 'channel-end', channel: ch.id, count: 2 });
    push({ type: 'channel', channel: ch.id, index: 1, message: 'b' });
    expect(got).toEqual(['a', 'b']);
    // released: nothing more reaches the handler
    push({ type: 'channel', channel: ch.id, index: 2, message: 'late' });
    expect(got).toEqual(['a', 'b']);
  });

  it('passes messages of another channel by', () => {
    const { transport, push } = fakeTransport();
    const bridge = createBridge(transport);
    const got: unknown[] = [];
    bridge.channel((m) => got.push(m));
    push({ type: 'channel', channel: 'someone-else', index: 0, message: 'x' });
    expect(got).toEqual([]);
  });
});

describe('events', () => {
  it('reach every listener of the name until it unsubscribes, despite a faulty one', () => {
    const { transport, push } = fakeTransport();
    const bridge = createBridge(transport);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: unknown[] = [];
    bridge.listen('vorn://visible', () => {
      throw new Error('faulty listener');
    });
    const stop = bridge.listen<boolean>('vorn://visible', (v) => seen.push(v));
    bridge.listen('vorn://transfer', () => seen.push('wrong event'));
    push({ type: 'event', event: 'vorn://visible', payload: false });
    stop();
    push({ type: 'event', event: 'vorn://visible', payload: true });
    expect(seen).toEqual([false]);
  });

  it('keeps a later subscription when an earlier one of the same name is cancelled twice', () => {
    const { transport, push } = fakeTransport();
    const bridge = createBridge(transport);
    const seen: unknown[] = [];
    const first = bridge.listen('automation-status', () => {});
    first();
    bridge.listen('automation-status', (p) => seen.push(p));
    first();
    push({ type: 'event', event: 'automation-status', payload: ['a1', {}] });
    expect(seen).toEqual([['a1', {}]]);
  });
});

describe('byte upload', () => {
  it('sends the bytes with percent-encoded argument headers', async () => {
    const { transport, sent } = fakeTransport();
    const bridge = createBridge(transport);
    const bytes = new Uint8Array([1, 2, 3]);
    await bridge.invokeBytes('files_upload_bytes', bytes, {
      panel: 'p-1',
      server: 'ab12cd34',
      dir: '/plugins/Mes Données/a&b#c?d=e',
      name: "été l'an (1)!~*.txt",
      transfer: 'tr-42',
    });
    expect(sent[0].path).toBe('/ipc/files_upload_bytes');
    expect(sent[0].body).toBe(bytes);
    expect(sent[0].headers).toEqual({
      'Content-Type': 'application/octet-stream',
      'x-panel': 'p-1',
      'x-server': 'ab12cd34',
      'x-dir': '%2Fplugins%2FMes%20Donn%C3%A9es%2Fa%26b%23c%3Fd%3De',
      'x-name': "%C3%A9t%C3%A9%20l'an%20(1)!~*.txt",
      'x-transfer': 'tr-42',
    });
    expect(decodeURIComponent(sent[0].headers['x-name'])).toBe("été l'an (1)!~*.txt");
  });

  it('rejects with a message for a name that cannot be encoded', async () => {
    const bridge = createBridge(fakeTransport().transport);
    const call = bridge.invokeBytes('files_upload_bytes', new Uint8Array(), {
      panel: 'p',
      server: 's',
      dir: '/',
      name: 'bad\uD800',
      transfer: 't',
    });
    await expect(call).rejects.toEqual(expect.any(String));
  });
});

describe('errorText', () => {
  const translate = (t: string) => (t === 'Panel inconnu' ? 'Unknown panel' : t);
  it.each([
    ['a text', 'Panel inconnu', 'Unknown panel'],
    ['an error object', new Error('Panel inconnu'), 'Unknown panel'],
    ['a number', 42, 'Erreur inconnue'],
    ['an object without being an error', { message: 'Panel inconnu' }, 'Erreur inconnue'],
    ['undefined', undefined, 'Erreur inconnue'],
  ])('%s', (_label, failure, expected) => {
    expect(errorText(failure, translate)).toBe(expected);
  });

  it('uses the page translation by default, French here', () => {
    expect(errorText(null)).toBe('Erreur inconnue');
    expect(errorText('Panel inconnu')).toBe('Panel inconnu');
  });
});
