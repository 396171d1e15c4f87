import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { startPage } from '../src/entry';

beforeEach(() => {
  document.body.innerHTML = '<div id="root"></div>';
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => new Response('{"name":"vorn","version":"1.0.1","os":"linux"}', { status: 200 })),
  );
});
afterEach(() => {
  render(null, document.getElementById('root')!);
  history.replaceState(null, '', '/index.html?token=tok-123');
});

const root = () => document.getElementById('root')!;

describe('page entry', () => {
  it('mounts the console page for a non-empty console parameter', () => {
    history.replaceState(null, '', '/index.html?token=tok-123&console=p1%2Fab12');
    startPage();
    expect(root().textContent).toBe('p1/ab12');
    expect(document.documentElement.lang).toBe('fr');
  });

  it('mounts the main view for an empty console parameter and shows the version from app_info', async () => {
    history.replaceState(null, '', '/index.html?token=tok-123&console=');
    startPage();
    await vi.waitFor(() => expect(root().querySelector('.boot-version')?.textContent).toBe('1.0.1'));
    expect(fetch).toHaveBeenCalledWith('/ipc/app_info', expect.objectContaining({ method: 'POST' }));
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
