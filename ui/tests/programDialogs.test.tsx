import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { AddPanelForm, UpdateBanner } from '../src/views/ProgramDialogs';

// update_check answers what `check` holds; update_install never answers (the program restarts) until the
// test ends, when it fails so that the next test starts with no install under way
let check: unknown = null;
let calls: string[] = [];
let endInstalls: (() => void)[] = [];

class FakeEventSource {
  static last: FakeEventSource | null = null;
  onmessage: ((e: { data: string }) => void) | null = null;
  constructor(readonly url: string) {
    FakeEventSource.last = this;
  }
  addEventListener(type: string, fn: () => void) {
    if (type === 'open') queueMicrotask(fn);
  }
  push(msg: unknown) {
    this.onmessage?.({ data: JSON.stringify(msg) });
  }
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.stubGlobal('EventSource', FakeEventSource);
  calls = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      calls.push(url);
      if (url === '/ipc/update_check') {
        if (check instanceof Error) return new Response(JSON.stringify(check.message), { status: 400 });
        return new Response(JSON.stringify(check), { status: 200 });
      }
      if (url === '/ipc/update_install') {
        (globalThis as { installArgs?: unknown }).installArgs = JSON.parse(init.body as string);
        return new Promise<Response>((resolve) =>
          endInstalls.push(() => resolve(new Response(JSON.stringify('fin du test'), { status: 400 }))),
        );
      }
      return new Response('null', { status: 200 });
    }),
  );
  document.body.innerHTML = '<div id="root"></div>';
});
afterEach(async () => {
  for (const end of endInstalls) end();
  endInstalls = [];
  await act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
  render(null, document.getElementById('root')!);
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const root = () => document.getElementById('root')!;
async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

describe('update banner', () => {
  it('checks 15 s after it appears, then every 6 hours', async () => {
    act(() => render(<UpdateBanner />, root()));
    await advance(14_999);
    expect(calls).toEqual([]);
    await advance(1);
    expect(calls).toEqual(['/ipc/update_check']);
    await advance(6 * 3600_000);
    expect(calls).toEqual(['/ipc/update_check', '/ipc/update_check']);
    expect(root().textContent).toBe('');
  });

  it('shows a found update with its notes, and hides it when dismissed', async () => {
    check = { version: '1.2.0', current: '1.0.1', notes: 'Corrections' };
    act(() => render(<UpdateBanner />, root()));
    await advance(15_000);
    expect(root().querySelector('.update-banner')?.textContent).toContain(
      'Vorn 1.2.0 est disponible (tu as la 1.0.1).',
    );
    expect(root().querySelector('.update-notes')?.textContent).toBe('Corrections');
    await act(async () => (root().querySelector('[aria-label="Masquer"]') as HTMLElement).click());
    expect(root().querySelector('.update-banner')).toBeNull();
  });

  it('says nothing when an automatic check fails', async () => {
    check = new Error('Vérification des mises à jour impossible : hors ligne');
    act(() => render(<UpdateBanner />, root()));
    await advance(15_000);
    expect(calls).toEqual(['/ipc/update_check']);
    expect(root().querySelector('.update-banner')).toBeNull();
  });

  it('shows the download as a percentage, or as bytes without a total, and offers no dismissal meanwhile', async () => {
    check = { version: '1.2.0', current: '1.0.1', notes: null };
    act(() => render(<UpdateBanner />, root()));
    await advance(15_000);
    await act(async () => (root().querySelector('.btn.primary') as HTMLElement).click());
    await advance(0);
    const channel = (globalThis as { installArgs?: { onProgress: { __channel: string } } }).installArgs!.onProgress
      .__channel;
    expect(root().textContent).toContain('Téléchargement de Vorn 1.2.0… 0 o');
    expect(root().querySelector('[aria-label="Masquer"]')).toBeNull();
    await act(async () =>
      FakeEventSource.last!.push({ type: 'channel', channel, index: 0, message: { done: 2048, total: null } }),
    );
    expect(root().textContent).toContain('Téléchargement de Vorn 1.2.0… 2 Ko');
    await act(async () =>
      FakeEventSource.last!.push({ type: 'channel', channel, index: 1, message: { done: 512, total: 1024 } }),
    );
    expect(root().textContent).toContain('Téléchargement de Vorn 1.2.0… 50 %');
  });
  it('keeps one install: a later check neither replaces the download nor offers Install again', async () => {
    check = { version: '1.2.0', current: '1.0.1', notes: null };
    act(() => render(<UpdateBanner />, root()));
    await advance(15_000);
    await act(async () => (root().querySelector('.btn.primary') as HTMLElement).click());
    await advance(0);
    expect(root().textContent).toContain('Téléchargement de Vorn 1.2.0…');
    await advance(6 * 3600_000);
    expect(root().textContent).toContain('Téléchargement de Vorn 1.2.0…');
    expect(root().querySelector('.btn.primary')).toBeNull();
    expect(calls.filter((c) => c === '/ipc/update_install')).toHaveLength(1);
  });
});

describe('add-panel form', () => {
  it('sends an admin key of spaces as absent, and the other fields as typed', async () => {
    const added = vi.fn();
    act(() => render(<AddPanelForm onAdded={added} />, root()));
    const inputs = root().querySelectorAll('input');
    const type = (el: HTMLInputElement, v: string) =>
      act(() => {
        el.value = v;
        el.dispatchEvent(new Event('input', { bubbles: true }));
      });
    type(inputs[0], ' Forge ');
    type(inputs[1], 'https://panel.example.com');
    type(inputs[2], 'ptlc_abc');
    type(inputs[3], '   ');
    await act(async () => {
      root()
        .querySelector('form')!
        .dispatchEvent(new Event('submit', { cancelable: true }));
      await vi.advanceTimersByTimeAsync(0);
    });
    const sent = (fetch as unknown as { mock: { calls: [string, RequestInit][] } }).mock.calls.find(
      ([url]) => url === '/ipc/add_panel',
    )!;
    expect(JSON.parse(sent[1].body as string)).toEqual({
      name: ' Forge ',
      baseUrl: 'https://panel.example.com',
      apiKey: 'ptlc_abc',
    });
    expect(added).toHaveBeenCalled();
  });

  it('stays open on Escape while the panel is checked, as "Annuler" is disabled then, and closes after', async () => {
    const cancel = vi.fn();
    let answer: (r: Response) => void = () => {};
    vi.mocked(fetch).mockImplementationOnce(() => new Promise<Response>((resolve) => (answer = resolve)));
    act(() => render(<AddPanelForm asDialog onAdded={() => {}} onCancel={cancel} />, root()));
    const escape = () =>
      act(() => {
        root()
          .querySelector('input')!
          .dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
      });
    await act(async () => {
      root()
        .querySelector('form')!
        .dispatchEvent(new Event('submit', { cancelable: true }));
      await vi.advanceTimersByTimeAsync(0);
    });
    const annuler = [...root().querySelectorAll('button')].find((b) => b.textContent === 'Annuler')!;
    expect(annuler.disabled).toBe(true);
    escape();
    expect(cancel).not.toHaveBeenCalled();
    // the check fails: the form is the user's again
    await act(async () => {
      answer(new Response(JSON.stringify('Clé API refusée'), { status: 400 }));
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(annuler.disabled).toBe(false);
    escape();
    expect(cancel).toHaveBeenCalledTimes(1);
  });
});
