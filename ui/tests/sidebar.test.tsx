import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import type { Layout } from '../src/bridge/types';
import { installDialogMachinery } from '../src/frame/dialogs';
import { Sidebar, type SidebarProps } from '../src/views/Sidebar';
import { serverView } from './fixtures';

// The sidebar's menus as a quick user meets them: pressed, then a key or a press elsewhere at once.

const layout: Layout = {
  folders: [{ id: 'f1', name: 'Jeux', collapsed: false, servers: ['s1'], color: null }],
  hidden: [],
};

function props(): SidebarProps {
  const nothing = () => {};
  return {
    panel: { id: 'p1', name: 'Forge', base_url: 'https://panel.example', has_admin: false },
    servers: [serverView('s1', 'running', { name: 'Survie' }), serverView('s2', 'offline', { name: 'Lobby' })],
    layout,
    selected: null,
    loading: false,
    showEmpty: false,
    scope: 'own',
    adminOpen: false,
    players: null,
    onLayout: nothing,
    onSelect: nothing,
    onRefresh: nothing,
    onSettings: nothing,
    onScope: nothing,
    onToggleAdmin: nothing,
  };
}

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
  act(() => render(<Sidebar {...props()} />, root));
});
afterEach(() => {
  act(() => render(null, root));
  root.remove();
});

const opener = (title: string) => root.querySelector<HTMLButtonElement>(`button[title="${title}"]`)!;
const microtasks = async () => {
  for (let i = 0; i < 3; i++) await Promise.resolve();
};

describe('sidebar menus', () => {
  it.each([
    ['server', 'an Escape', 'Déplacer, masquer…', () => new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })],
    ['server', 'a press elsewhere', 'Déplacer, masquer…', () => new PointerEvent('pointerdown', { bubbles: true })],
    ['colour', 'an Escape', 'Couleur du dossier', () => new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })],
  ])('closes the %s menu on %s right after it opened, before any frame', async (_, __, title, event) => {
    // the page's own scheduling, outside act(): the render only, no frame
    opener(title).click();
    await microtasks();
    expect(root.querySelector('.menu')).not.toBeNull();
    document.body.dispatchEvent(event());
    await microtasks();
    expect(root.querySelector('.menu')).toBeNull();
  });
});

describe('sidebar questions', () => {
  const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
  const settle = () =>
    act(async () => {
      for (let i = 0; i < 3; i++) await Promise.resolve();
      await frame();
      await frame();
    });
  const more = (name: string) => root.querySelector<HTMLButtonElement>(`button[aria-label="Actions pour ${name}"]`)!;
  const item = (text: string) =>
    [...root.querySelectorAll<HTMLButtonElement>('.menu button')].find((b) => b.textContent === text)!;
  const field = () => root.querySelector<HTMLInputElement>('.overlay input')!;

  it('gives the focus back to the menu\'s "⋯" after "＋ Nouveau dossier…", also in the folder it moved to', async () => {
    // jsdom lays nothing out: every element counts as visible
    Element.prototype.getClientRects = () => [{}] as unknown as DOMRectList;
    const uninstall = installDialogMachinery(document);
    // the frame hands the new layout down
    const shown = props();
    shown.onLayout = (next) => act(() => render(<Sidebar {...shown} layout={next} />, root));
    act(() => render(<Sidebar {...shown} />, root));
    try {
      const closes: [string, () => void][] = [
        ['Escape', () => field().dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))],
        ['OK', () => field().form!.requestSubmit()],
      ];
      for (const [what, close] of closes) {
        more('Lobby').focus();
        await act(async () => more('Lobby').click());
        await settle();
        await act(async () => item('＋ Nouveau dossier…').click());
        await settle();
        expect(document.activeElement, what).toBe(field());
        await act(async () => {
          field().value = 'Nouveaux';
          field().dispatchEvent(new Event('input', { bubbles: true }));
        });
        await act(async () => close());
        await settle();
        expect(document.activeElement, what).toBe(more('Lobby'));
      }
      expect(more('Lobby').closest('.folder')?.textContent).toContain('Nouveaux');
    } finally {
      uninstall();
    }
  });
});
