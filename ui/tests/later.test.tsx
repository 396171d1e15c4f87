// Modules fetched after the first frame: fetched once, tried again after a failure, their views
// empty until they have come.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { later, laterView, loadInOrder } from '../src/frame/later';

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

  it('tries again after a failed fetch', async () => {
    const { fetchModule, calls } = manual<string>();
    const m = later(fetchModule);
    const failed = m.load();
    calls[0].reject(new Error('gone'));
    await expect(failed).rejects.toThrow('gone');
    expect(m.loaded).toBeUndefined();
    const again = m.load();
    expect(fetchModule).toHaveBeenCalledTimes(2);
    calls[1].resolve('ok');
    expect(await again).toBe('ok');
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

  it('fetches the modules in order, past a failure', async () => {
    const order: string[] = [];
    const make = (name: string, fails = false) =>
      later(async () => {
        order.push(name);
        if (fails) throw new Error(name);
        return name;
      });
    const modules = [make('views'), make('broken', true), make('server')];
    await loadInOrder(modules);
    expect(order).toEqual(['views', 'broken', 'server']);
    expect(modules.map((m) => m.loaded)).toEqual(['views', undefined, 'server']);
  });
});
