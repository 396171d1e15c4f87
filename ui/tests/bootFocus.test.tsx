import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { MonitorViews, PanelProfile } from '../src/bridge/types';
import { installDialogMachinery } from '../src/frame/dialogs';
import { App, DEFAULT_SETTINGS } from '../src/views/App';
import { stubNative, stubTerminalHost, type Handler } from './fixtures';

// The focus of what shows under the boot screen. The stylesheet hides the page under the boot screen
// until it leaves, and a hidden element takes no focus; jsdom applies no stylesheet, so its focus is
// refused here the same way.

const realFocus = HTMLElement.prototype.focus;
let handlers: Record<string, Handler>;
let uninstall = () => {};

beforeEach(() => {
  ({ handlers } = stubNative());
  stubTerminalHost();
  // the shortest boot: reduced motion
  vi.stubGlobal('matchMedia', (query: string) => ({
    matches: query.includes('reduce'),
    addEventListener() {},
    removeEventListener() {},
  }));
  HTMLElement.prototype.focus = function (this: HTMLElement, options?: FocusOptions) {
    const covered = document.querySelector('#root > .boot:not(.leaving)') !== null && !this.closest('.boot');
    if (!covered) realFocus.call(this, options);
  };
  Element.prototype.getClientRects = () => [{}] as unknown as DOMRectList;
  Element.prototype.scrollIntoView = () => {};
  document.body.innerHTML = '<div id="root"></div>';
  uninstall = installDialogMachinery(document);
  handlers.get_settings = () => DEFAULT_SETTINGS;
  handlers.set_local_offset = () => null;
  handlers.recent_events = () => [];
  handlers.list_servers = () => [];
  handlers.get_layout = () => ({ folders: [], hidden: [] });
  handlers.get_shortcuts = () => ({ servers: {} });
});
afterEach(async () => {
  await act(async () => render(null, root()));
  uninstall();
  HTMLElement.prototype.focus = realFocus;
  vi.unstubAllGlobals();
});

const root = () => document.getElementById('root')!;
const leaving = () => root().querySelector('.boot.leaving') !== null;
const until = (what: string, check: () => boolean) =>
  vi.waitFor(
    () => {
      if (!check()) throw new Error(what);
    },
    { timeout: 30_000, interval: 20 },
  );

describe('the focus once the boot screen leaves', () => {
  it('goes to the palette opened by Ctrl+K under the boot screen', async () => {
    const panel: PanelProfile = { id: 'p1', name: 'Forge', base_url: 'https://panel.example', has_admin: false };
    handlers.list_panels = () => [panel];
    // the boot waits for the overview: the boot screen stays until the test lets it go
    let answer: (views: MonitorViews) => void = () => {};
    handlers.overview = () => new Promise<MonitorViews>((resolve) => (answer = resolve));
    await act(async () => render(<App />, root()));
    // the main view is there under the boot screen, with the frame's keys
    await until('main view', () => root().querySelector('.app') !== null);
    await act(async () => {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true }));
    });
    await until('palette', () => root().querySelector('.pal-input') !== null);
    await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
    expect(leaving()).toBe(false);
    expect(document.activeElement).toBe(document.body);
    await act(async () => answer({ panels: [], alerts: [], history: [], stops24h: 0 }));
    await until('boot screen leaving', leaving);
    expect(document.activeElement).toBe(root().querySelector('.pal-input'));
  });

  it("goes to the first-run form's name", async () => {
    handlers.list_panels = () => [];
    await act(async () => render(<App />, root()));
    await until('boot screen leaving', leaving);
    expect(document.activeElement).toBe(root().querySelector('.splash input[placeholder="Mon hébergeur"]'));
  });
});
