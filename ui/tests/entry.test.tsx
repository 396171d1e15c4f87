import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { startPage } from '../src/entry';
import { stubTerminalHost } from './fixtures';
import { adminModule, serverModule, shellModule } from '../src/views/laterViews';

beforeEach(() => {
  stubTerminalHost();
  document.body.innerHTML = '<div id="root"></div>';
  // no panel, default settings; everything else answers null
  const answers: Record<string, string> = {
    '/ipc/list_panels': '[]',
    '/ipc/get_settings':
      '{"notify_stopped":true,"notify_started":true,"close_to_tray":true,"muted":[],"player_sources":{},"pinned":[],"theme":"system","language":"fr"}',
  };
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => new Response(answers[url] ?? 'null', { status: 200 })),
  );
});
afterEach(async () => {
  render(null, document.getElementById('root')!);
  // what the views had asked for the next frame runs before the page goes away
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
  history.replaceState(null, '', '/index.html?token=tok-123');
});

const root = () => document.getElementById('root')!;

describe('page entry', () => {
  it('mounts the console page for a non-empty console parameter', async () => {
    history.replaceState(null, '', '/index.html?token=tok-123&console=p1%2Fab12');
    startPage();
    // the server's identifier names it until its record is loaded
    await vi.waitFor(() => expect(root().querySelector('.detached-name')?.textContent).toBe('ab12'), {
      timeout: 30_000,
    });
    expect(document.documentElement.lang).toBe('fr');
  });

  it('mounts the application frame for an empty console parameter, starting with the boot screen', async () => {
    history.replaceState(null, '', '/index.html?token=tok-123&console=');
    startPage();
    expect(root().querySelector('.boot[role="status"]')?.textContent).toContain('Ouverture du coffre de clés');
    await vi.waitFor(
      () => expect(fetch).toHaveBeenCalledWith('/ipc/list_panels', expect.objectContaining({ method: 'POST' })),
      { timeout: 30_000 },
    );
  });

  it('leaves the server and admin scripts until the boot screen has left', async () => {
    // reduced motion: the shortest boot
    vi.stubGlobal('matchMedia', (query: string) => ({
      matches: query.includes('reduce'),
      addEventListener() {},
      removeEventListener() {},
    }));
    const background = [vi.spyOn(serverModule, 'load'), vi.spyOn(adminModule, 'load')];
    const shell = vi.spyOn(shellModule, 'load');
    history.replaceState(null, '', '/index.html?token=tok-123');
    startPage();
    await vi.waitFor(() => expect(root().querySelectorAll('.boot-step.done')).toHaveLength(4), { timeout: 30_000 });
    expect(shell).toHaveBeenCalled();
    for (const load of background) expect(load).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(root().querySelector('.boot')).toBeNull(), { timeout: 30_000 });
    await vi.waitFor(
      () => {
        expect(serverModule.loaded?.ServerScreen).toBeTypeOf('function');
        expect(adminModule.loaded?.AdminView).toBeTypeOf('function');
      },
      { timeout: 30_000 },
    );
    vi.restoreAllMocks();
  });

  it('suppresses the context menu except in text fields', () => {
    startPage();
    document.body.insertAdjacentHTML(
      'beforeend',
      '<button id="b">b</button><label><textarea id="t"></textarea></label>',
    );
    const menu = (id: string) => {
      const e = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
      document.getElementById(id)!.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(menu('b')).toBe(true);
    expect(menu('t')).toBe(false);
  });
});
