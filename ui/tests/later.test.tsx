// Modules fetched after the first frame: fetched once, tried a few times more after a failure, their views
// empty until they have come, and a notice with a reload in place of the larger ones once all tries failed.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { failedInline, later, laterView, LOAD_TRIES, loadInOrder, RETRY_PAUSE_MS } from '../src/frame/later';

/** A fetch that the test settles by hand. */
function manual<M>() {
  const calls: { resolve: (m: M) => void; reject: (e: unknown) => void }[] = [];
  const fetchModule = vi.fn(
    () =>
      new Promise<M>((resolve, reject) => {
        calls.push({ resolve, reject });
      }),
  );
  return { fetchModule, calls };
}

afterEach(async () => {
  vi.useRealTimers();
  // what the views had asked for the next frame runs before the page goes away
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
  document.body.innerHTML = '';
});

describe('later modules', () => {
  it('fetches once however often asked, and keeps the module', async () => {
    const { fetchModule, calls } = manual<{ n: number }>();
    const m = later(fetchModule);
    const first = m.load();
    const second = m.load();
    expect(fetchModule).toHaveBeenCalledTimes(1);
    expect(m.loaded).toBeUndefined();
    calls[0].resolve({ n: 1 });
    expect(await first).toEqual({ n: 1 });
    expect(await second).toBe(await first);
    expect(m.loaded).toEqual({ n: 1 });
    await m.load();
    expect(fetchModule).toHaveBeenCalledTimes(1);
  });

  it('tries a failed fetch again after a pause, a bounded number of times, then stays failed', async () => {
    vi.useFakeTimers();
    const { fetchModule, calls } = manual<string>();
    const m = later(fetchModule);
    const first = m.load();
    const outcome = first.then(
      () => 'came',
      (e: Error) => e.message,
    );
    const pauses: number[] = [];
    for (let tried = 1; tried < LOAD_TRIES; tried++) {
      calls[tried - 1].reject(new Error(`gone ${tried}`));
      const pause = RETRY_PAUSE_MS * 2 ** (tried - 1);
      await vi.advanceTimersByTimeAsync(pause - 1);
      expect(fetchModule).toHaveBeenCalledTimes(tried);
      await vi.advanceTimersByTimeAsync(1);
      expect(fetchModule).toHaveBeenCalledTimes(tried + 1);
      pauses.push(pause);
      // asked again meanwhile: the same tries, no fetch of its own
      expect(m.load()).toBe(first);
    }
    expect(pauses).toEqual([500, 1000]);
    calls[LOAD_TRIES - 1].reject(new Error('gone at last'));
    expect(await outcome).toBe('gone at last');
    expect(m.failed).toBe(true);
    expect(m.loaded).toBeUndefined();
    // no further fetch of its own: a reload of the page is the way out
    await expect(m.load()).rejects.toThrow('gone at last');
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fetchModule).toHaveBeenCalledTimes(LOAD_TRIES);
  });

  it('takes a module that comes at a later try', async () => {
    vi.useFakeTimers();
    const { fetchModule, calls } = manual<string>();
    const m = later(fetchModule);
    const loading = m.load();
    calls[0].reject(new Error('gone'));
    await vi.advanceTimersByTimeAsync(RETRY_PAUSE_MS);
    calls[1].resolve('ok');
    expect(await loading).toBe('ok');
    expect(m.failed).toBe(false);
    expect(m.loaded).toBe('ok');
  });

  it('shows, once its module has failed for good, what stands in its place, and never fetches again', async () => {
    vi.useFakeTimers();
    const { fetchModule, calls } = manual<{ Hello: () => preact.JSX.Element }>();
    const module = later(fetchModule);
    const Quiet = laterView(module, (m) => m.Hello);
    const Hello = laterView(module, (m) => m.Hello, failedInline);
    const host = document.createElement('div');
    document.body.append(host);
    render(
      <>
        <Quiet />
        <Hello />
      </>,
      host,
    );
    for (let tried = 1; tried <= LOAD_TRIES; tried++) {
      calls[tried - 1].reject(new Error('gone'));
      await vi.advanceTimersByTimeAsync(RETRY_PAUSE_MS * 2 ** (tried - 1));
    }
    const alert = host.querySelector('[role="alert"]');
    expect(alert?.textContent).toContain("Une partie de l'interface n'a pas pu être chargée.");
    expect(alert?.querySelector('button')?.textContent).toBe('↻ Recharger');
    expect(host.querySelectorAll('[role="alert"]')).toHaveLength(1);
    render(
      <>
        <Quiet />
        <Hello />
        <Hello />
      </>,
      host,
    );
    expect(host.querySelectorAll('[role="alert"]')).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fetchModule).toHaveBeenCalledTimes(LOAD_TRIES);
    render(null, host);
  });

  it('shows a view only once its module has come, with the props given', async () => {
    const { fetchModule, calls } = manual<{ Hello: (p: { who: string }) => preact.JSX.Element }>();
    const Hello = laterView(later(fetchModule), (m) => m.Hello);
    const host = document.createElement('div');
    document.body.append(host);
    render(<Hello who="Vorn" />, host);
    expect(host.innerHTML).toBe('');
    await vi.waitFor(() => expect(fetchModule).toHaveBeenCalledTimes(1));
    calls[0].resolve({ Hello: ({ who }) => <p>{who}</p> });
    await vi.waitFor(() => expect(host.innerHTML).toBe('<p>Vorn</p>'));
    render(null, host);
  });

  it('fetches the modules in order, past a failure and its tries', async () => {
    vi.useFakeTimers();
    const order: string[] = [];
    const make = (name: string, fails = false) =>
      later(async () => {
        order.push(name);
        if (fails) throw new Error(name);
        return name;
      });
    const modules = [make('views'), make('broken', true), make('server')];
    let done = false;
    void loadInOrder(modules).then(() => (done = true));
    await vi.advanceTimersByTimeAsync(RETRY_PAUSE_MS * (2 ** (LOAD_TRIES - 1) - 1));
    expect(done).toBe(true);
    expect(order).toEqual(['views', 'broken', 'broken', 'broken', 'server']);
    expect(modules.map((m) => m.loaded)).toEqual(['views', undefined, 'server']);
  });
});
