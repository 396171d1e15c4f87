// How calls and native messages travel. The program serves the page from vorn://localhost
// and pushes messages through window.__vornReceive; the test host serves it over HTTP on
// 127.0.0.1 and pushes them as Server-Sent Events. Both take calls as POSTs on the page's
// own origin, so paths stay relative.

export interface Transport {
  /** POST to a path of the page's origin with the call token. */
  post(path: string, body: BodyInit, headers: Record<string, string>): Promise<Response>;
  /** Starts receiving native messages; resolves once the stream is ready (or gave up waiting). */
  connect(onMessage: (msg: unknown) => void): Promise<void>;
}

declare global {
  interface Window {
    __VORN__?: { token?: string };
    __vornReceive?: (msg: unknown) => void;
  }
}

// A channel call waits for the event stream before it is sent, so that no early message is
// missed; never longer than this.
const STREAM_READY_TIMEOUT_MS = 3000;

function post(token: string, extra: Record<string, string> = {}) {
  return (path: string, body: BodyInit, headers: Record<string, string>) =>
    fetch(path, { method: 'POST', body, headers: { ...headers, ...extra, Authorization: `Bearer ${token}` } });
}

// The test host cannot tell one page from another: each page load names itself on its event stream and
// on its calls, so that the native side knows when the page that opened a channel has gone.
function pageName(): string {
  const bytes = new Uint8Array(9);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// Hands one native message on; text is parsed first, and unreadable text is dropped.
function deliver(raw: unknown, onMessage: (msg: unknown) => void): void {
  let msg = raw;
  if (typeof raw === 'string') {
    try {
      msg = JSON.parse(raw);
    } catch {
      console.error('vorn: unreadable native message', raw);
      return;
    }
  }
  onMessage(msg);
}

export function nativeTransport(): Transport {
  const token = window.__VORN__?.token ?? '';
  return {
    post: post(token),
    connect(onMessage) {
      window.__vornReceive = (msg) => deliver(msg, onMessage);
      return Promise.resolve();
    },
  };
}

export function testHostTransport(): Transport {
  const token = new URLSearchParams(window.location.search).get('token') ?? '';
  const page = pageName();
  return {
    post: post(token, { 'X-Vorn-Page': page }),
    connect(onMessage) {
      if (typeof EventSource === 'undefined') return Promise.resolve();
      const source = new EventSource(`/events?token=${encodeURIComponent(token)}&page=${page}`);
      source.onmessage = (e: MessageEvent<string>) => deliver(e.data, onMessage);
      return new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, STREAM_READY_TIMEOUT_MS);
        const done = () => {
          clearTimeout(timer);
          resolve();
        };
        source.addEventListener('open', done, { once: true });
        source.addEventListener('error', done, { once: true });
      });
    },
  };
}

export function detectTransport(): Transport {
  return window.location.protocol === 'vorn:' ? nativeTransport() : testHostTransport();
}
