import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { escapeRule, installDialogMachinery } from '../src/frame/dialogs';
import { useDialogHost, type DialogHost } from '../src/frame/DialogHost';
import { DialogFrame } from '../src/frame/DialogFrame';
import { useState } from 'preact/hooks';

// jsdom lays nothing out: count an element as visible unless it sits under [hidden].
beforeAll(() => {
  Element.prototype.getClientRects = function (this: Element) {
    return (this.closest('[hidden]') ? [] : [{}]) as unknown as DOMRectList;
  };
});

let uninstall: () => void = () => {};
beforeEach(() => {
  document.body.innerHTML = '';
  uninstall = installDialogMachinery(document);
});
afterEach(() => uninstall());

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
const settle = async () => {
  await Promise.resolve(); // mutation records
  await frame();
};

function key(target: Element, k: string, shift = false): KeyboardEvent {
  const e = new KeyboardEvent('keydown', { key: k, shiftKey: shift, bubbles: true, cancelable: true });
  target.dispatchEvent(e);
  return e;
}

function html(markup: string): HTMLElement {
  const holder = document.createElement('div');
  holder.innerHTML = markup;
  const el = holder.firstElementChild as HTMLElement;
  document.body.append(el);
  return el;
}

const active = () => document.activeElement as HTMLElement;

describe('dialog machinery', () => {
  it('gives the dialog its role, modality and a dlg- id for an h2 without one', async () => {
    const overlay = html('<div class="overlay"><div class="dialog"><h2>Titre</h2><button>a</button></div></div>');
    await settle();
    const dialog = overlay.querySelector('.dialog')!;
    const h2 = overlay.querySelector('h2')!;
    expect(dialog.getAttribute('role')).toBe('dialog');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(h2.id).toMatch(/^dlg-[0-9a-z]{6}$/);
    expect(dialog.getAttribute('aria-labelledby')).toBe(h2.id);
  });

  it('keeps an h2 id that exists and marks menus', async () => {
    const overlay = html('<div class="overlay"><div class="dialog"><h2 id="mine">T</h2></div></div>');
    const menu = html('<div class="menu"><button>x</button></div>');
    await settle();
    expect(overlay.querySelector('.dialog')!.getAttribute('aria-labelledby')).toBe('mine');
    expect(menu.getAttribute('role')).toBe('menu');
  });

  it('focuses the initial element and gives the focus back to the opener on close', async () => {
    const opener = html('<button>ouvrir</button>');
    opener.focus();
    const overlay = html(
      '<div class="overlay"><div class="dialog"><button>x</button><input hidden data-autofocus><select></select><input id="first"></div></div>',
    );
    await settle();
    // the marked element is hidden, so the first input-like field takes the focus
    expect(active()).toBe(overlay.querySelector('select'));
    overlay.remove();
    await settle();
    expect(active()).toBe(opener);
  });

  it('gives the focus as soon as an overlay, a menu or a new face is in the document, before any frame', async () => {
    // keys typed right after the action that opened them (Ctrl+K then a name) must land inside
    const cases: [string, string][] = [
      ['<div class="overlay"><div class="dialog"><button>x</button><input id="target"></div></div>', 'overlay'],
      ['<div class="menu"><button id="target">a</button><button>b</button></div>', 'menu'],
    ];
    for (const [markup, what] of cases) {
      document.body.innerHTML = '';
      const el = html(markup);
      await Promise.resolve(); // the mutation records only
      expect(active(), what).toBe(el.querySelector('#target'));
    }
    document.body.innerHTML = '';
    const overlay = html('<div class="overlay"><div class="dialog"><button>edit</button></div></div>');
    await Promise.resolve();
    const face = document.createElement('div');
    face.className = 'dialog';
    face.innerHTML = '<button>annuler</button><input id="name">';
    overlay.replaceChildren(face);
    await Promise.resolve();
    expect(active().id, 'new face').toBe('name');
  });

  it('takes the focus in again at the next frame when the press that opened the overlay moved it out', async () => {
    const opener = html('<button>ouvrir</button>');
    const overlay = html('<div class="overlay"><div class="dialog"><input id="name"></div></div>');
    await Promise.resolve();
    opener.focus(); // the browser focusing what was pressed, after the overlay showed
    await frame();
    expect(active()).toBe(overlay.querySelector('#name'));
  });

  it('gives the focus back to an opener disabled meanwhile once it is enabled, unless it went elsewhere', async () => {
    for (const elsewhere of [false, true]) {
      document.body.innerHTML = '';
      const opener = html('<button>note</button>');
      const other = html('<button>autre</button>');
      opener.focus();
      const overlay = html('<div class="overlay"><div class="dialog"><input></div></div>');
      await settle();
      // the answer saves at once, and the opener waits for the save, disabled
      overlay.remove();
      (opener as HTMLButtonElement).disabled = true;
      await settle();
      expect(active(), `elsewhere: ${elsewhere}`).toBe(document.body);
      if (elsewhere) other.focus();
      (opener as HTMLButtonElement).disabled = false;
      await settle();
      expect(active(), `elsewhere: ${elsewhere}`).toBe(elsewhere ? other : opener);
    }
  });

  it('gives the focus back to an opener inside a dialog, disabled meanwhile, once it is enabled, unless it went elsewhere', async () => {
    for (const elsewhere of [false, true]) {
      document.body.innerHTML = '';
      const lower = html(
        '<div class="overlay"><div class="dialog" tabindex="-1"><button>retirer</button><button>autre</button></div></div>',
      );
      await settle();
      const [opener, other] = [...lower.querySelectorAll('button')];
      opener.focus();
      const upper = html('<div class="overlay"><div class="dialog"><button>OK</button></div></div>');
      await settle();
      // the answer is carried out at once, and the opener waits for it, disabled
      upper.remove();
      opener.disabled = true;
      await settle();
      // meanwhile the box holds the focus inside the dialog
      expect(active(), `elsewhere: ${elsewhere}`).toBe(lower.querySelector('.dialog'));
      if (elsewhere) other.focus();
      opener.disabled = false;
      await settle();
      expect(active(), `elsewhere: ${elsewhere}`).toBe(elsewhere ? other : opener);
    }
  });

  it('does not take the focus back when something else has it', async () => {
    const opener = html('<button>ouvrir</button>');
    const other = html('<button>autre</button>');
    opener.focus();
    const overlay = html('<div class="overlay"><div class="dialog"><button autofocus>x</button></div></div>');
    await settle();
    expect(active().textContent).toBe('x');
    overlay.remove();
    other.focus();
    await settle();
    expect(active()).toBe(other);
  });

  /** Two overlays, each closing by the Escape rule into `closed`; the upper box can hold the focus. */
  function twoOverlays() {
    const closed: string[] = [];
    const lower = html('<div class="overlay"><div class="dialog"><button>l</button></div></div>');
    const upper = html('<div class="overlay"><div class="dialog" tabindex="-1"><button>u</button></div></div>');
    lower.addEventListener(
      'keydown',
      escapeRule(() => closed.push('lower')),
    );
    upper.addEventListener(
      'keydown',
      escapeRule(() => closed.push('upper')),
    );
    return { closed, lower, upper };
  }

  it('with two overlays, Escape closes only the topmost one', async () => {
    const { closed, lower, upper } = twoOverlays();
    key(lower.querySelector('button')!, 'Escape');
    key(upper.querySelector('button')!, 'Escape');
    expect(closed).toEqual(['upper']);
  });

  it('hands an Escape pressed while the focus fell to the body to the topmost overlay only', async () => {
    const { closed, lower, upper } = twoOverlays();
    (document.activeElement as HTMLElement | null)?.blur();
    expect(key(document.body, 'Escape').defaultPrevented).toBe(true);
    expect(closed).toEqual(['upper']);
    expect(active()).toBe(upper.querySelector('.dialog'));
    upper.remove();
    lower.remove();
    expect(key(document.body, 'Escape').defaultPrevented).toBe(false);
    expect(closed).toEqual(['upper']);
  });

  it('lets a field that handles Escape itself keep its overlay open', () => {
    const closed: string[] = [];
    const overlay = html('<div class="overlay"><div class="dialog"><input></div></div>');
    overlay.addEventListener(
      'keydown',
      escapeRule(() => closed.push('closed')),
    );
    overlay.querySelector('input')!.addEventListener('keydown', (e) => e.preventDefault());
    key(overlay.querySelector('input')!, 'Escape');
    expect(closed).toEqual([]);
  });

  it('keeps Tab inside the topmost overlay and pulls the focus into it', async () => {
    const lower = html('<div class="overlay"><div class="dialog"><button>l1</button></div></div>');
    const upper = html(
      '<div class="overlay"><div class="dialog"><button>u1</button><button disabled>no</button><a>no href</a><a href="#">u2</a><input type="hidden"><button>u3</button></div></div>',
    );
    await settle();
    const [u1, u2, u3] = [...upper.querySelectorAll<HTMLElement>('button:not([disabled]), a[href]')];
    u3.focus();
    expect(key(u3, 'Tab').defaultPrevented).toBe(true);
    expect(active()).toBe(u1);
    expect(key(u1, 'Tab', true).defaultPrevented).toBe(true);
    expect(active()).toBe(u3);
    // a Tab in the middle moves normally
    u2.focus();
    expect(key(u2, 'Tab').defaultPrevented).toBe(false);
    // from the other overlay, Tab goes to the topmost one's first element
    const l1 = lower.querySelector('button')!;
    l1.focus();
    expect(key(l1, 'Tab').defaultPrevented).toBe(true);
    expect(active()).toBe(u1);
  });

  it('gives a new face of an open overlay its role, label and initial focus', async () => {
    const overlay = html('<div class="overlay"><div class="dialog"><h2>Liste</h2><button>edit</button></div></div>');
    await settle();
    overlay.querySelector('button')!.focus();
    // the face changes: the box is replaced, and the focused button goes with it
    const face = document.createElement('div');
    face.className = 'dialog';
    face.innerHTML = '<h2>Éditeur</h2><button>annuler</button><input data-autofocus id="name">';
    overlay.replaceChildren(face);
    await settle();
    expect(face.getAttribute('role')).toBe('dialog');
    expect(face.getAttribute('aria-labelledby')).toBe(face.querySelector('h2')!.id);
    expect(active().id).toBe('name');
  });

  it('takes the focus back into the topmost overlay when the focused element goes', async () => {
    const cases = [
      // a box that can hold the focus keeps it, without choosing a field for the user
      ['<div class="overlay"><div class="dialog" tabindex="-1"><input><button>x</button></div></div>', '.dialog'],
      [
        '<div class="overlay"><div class="dialog"><button>a</button><input id="field"><button>x</button></div></div>',
        '#field',
      ],
    ];
    for (const [markup, expected] of cases) {
      document.body.innerHTML = '';
      const overlay = html(markup);
      await settle();
      const x = [...overlay.querySelectorAll('button')].pop()!;
      x.focus();
      x.remove();
      await settle();
      expect(active(), markup).toBe(overlay.querySelector(expected));
    }
    // a button that becomes disabled drops the focus too, whether the browser has already taken it away
    // or does so only after the next frame's callbacks
    for (const blurred of [true, false]) {
      document.body.innerHTML = '';
      const overlay = html('<div class="overlay"><div class="dialog" tabindex="-1"><button>save</button></div></div>');
      await settle();
      const save = overlay.querySelector('button')!;
      save.focus();
      if (blurred) save.blur();
      save.disabled = true;
      await settle();
      expect(active(), `blurred: ${blurred}`).toBe(overlay.querySelector('.dialog'));
    }
  });

  it('gives the focus back to the opener before keeping it in the overlay below', async () => {
    const lower = html('<div class="overlay"><div class="dialog" tabindex="-1"><button>supprimer</button></div></div>');
    await settle();
    const opener = lower.querySelector('button')!;
    opener.focus();
    const upper = html('<div class="overlay"><div class="dialog"><button>OK</button></div></div>');
    await settle();
    expect(active().textContent).toBe('OK');
    upper.remove();
    await settle();
    expect(active()).toBe(opener);
  });

  it('moves Tab from the box itself to its first item, Shift+Tab to its last', async () => {
    const overlay = html(
      '<div class="overlay"><div class="dialog" tabindex="-1"><button>a</button><button>b</button></div></div>',
    );
    await settle();
    const dialog = overlay.querySelector<HTMLElement>('.dialog')!;
    const [a, b] = [...overlay.querySelectorAll('button')];
    dialog.focus();
    expect(key(dialog, 'Tab').defaultPrevented).toBe(true);
    expect(active()).toBe(a);
    dialog.focus();
    expect(key(dialog, 'Tab', true).defaultPrevented).toBe(true);
    expect(active()).toBe(b);
  });

  it('moves through menu items with the arrows, wrapping, and Home and End', async () => {
    const menu = html(
      '<div class="menu"><span tabindex="-1" id="label">titre</span><button>a</button><button>b</button><button>c</button></div>',
    );
    await settle();
    const [a, b, c] = [...menu.querySelectorAll('button')];
    expect(active()).toBe(a); // a menu focuses its first item when it opens
    const label = menu.querySelector<HTMLElement>('#label')!;
    const cases: [HTMLElement, string, HTMLElement][] = [
      [label, 'ArrowDown', a],
      [label, 'ArrowUp', c],
      [c, 'ArrowDown', a],
      [a, 'ArrowUp', c],
      [a, 'ArrowDown', b],
      [b, 'End', c],
      [c, 'Home', a],
    ];
    for (const [from, k, to] of cases) {
      from.focus();
      expect(key(from, k).defaultPrevented).toBe(true);
      expect(active(), `${k} from ${from.textContent}`).toBe(to);
    }
  });

  it('leaves Tab alone inside a menu even under an overlay', async () => {
    html('<div class="overlay"><div class="dialog"><button>o</button></div></div>');
    const menu = html('<div class="menu"><button>a</button></div>');
    await settle();
    const a = menu.querySelector('button')!;
    a.focus();
    expect(key(a, 'Tab').defaultPrevented).toBe(false);
    expect(active()).toBe(a);
  });
});

describe('dialog host', () => {
  let host: DialogHost;
  let root: HTMLElement;

  function Harness() {
    host = useDialogHost();
    return <div>{host.element}</div>;
  }

  beforeEach(() => {
    root = document.createElement('div');
    document.body.append(root);
    act(() => render(<Harness />, root));
  });
  afterEach(() => act(() => render(null, root)));

  const okButton = () => root.querySelector<HTMLButtonElement>('button[type="submit"]')!;
  const input = () => root.querySelector<HTMLInputElement>('input')!;
  function type(text: string) {
    act(() => {
      input().value = text;
      input().dispatchEvent(new Event('input', { bubbles: true }));
    });
  }
  function submit() {
    act(() => {
      root.querySelector('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    });
  }

  it('answers a confirm true on OK and false on Annuler, with the danger look', async () => {
    let answer = host.confirm('Supprimer ?', true);
    await act(async () => {});
    expect(root.querySelector('p')!.textContent).toBe('Supprimer ?');
    expect(okButton().className).toBe('btn danger');
    expect(okButton().hasAttribute('data-autofocus')).toBe(true);
    act(() => okButton().click());
    await expect(answer).resolves.toBe(true);
    expect(root.querySelector('.overlay')).toBeNull();

    answer = host.confirm('Continuer ?');
    await act(async () => {});
    expect(okButton().className).toBe('btn primary');
    act(() => root.querySelector<HTMLButtonElement>('button.btn:not([type="submit"])')!.click());
    await expect(answer).resolves.toBe(false);
  });

  it('answers a prompt with the trimmed text, holds 80 characters and refuses blanks', async () => {
    const answer = host.prompt('Nom du dossier', 'Nouveau');
    await act(async () => {});
    expect(input().value).toBe('Nouveau');
    expect(input().maxLength).toBe(80);
    expect(document.activeElement).toBe(input());
    expect([input().selectionStart, input().selectionEnd]).toEqual([0, 'Nouveau'.length]);
    type('   ');
    expect(okButton().disabled).toBe(true);
    submit();
    expect(root.querySelector('.overlay')).not.toBeNull();
    type('  Survie  ');
    expect(okButton().disabled).toBe(false);
    submit();
    await expect(answer).resolves.toBe('Survie');
  });

  it("selects the prompt's text as it shows, not a frame later over what was typed meanwhile", async () => {
    // outside act(): the page's own scheduling, where effects run after the frame is painted
    const answer = host.prompt('Renommer', 'Survie');
    for (let i = 0; i < 3; i++) await Promise.resolve();
    expect(document.activeElement).toBe(input());
    expect([input().selectionStart, input().selectionEnd]).toEqual([0, 'Survie'.length]);
    act(() => {
      key(input(), 'Escape');
    });
    await expect(answer).resolves.toBeNull();
  });

  it('answers nothing when a prompt is cancelled with Escape', async () => {
    const answer = host.prompt('Nom');
    await act(async () => {});
    act(() => {
      key(input(), 'Escape');
    });
    await expect(answer).resolves.toBeNull();
    expect(root.querySelector('.overlay')).toBeNull();
  });

  it('gives the focus back to the opener however a prompt closes, also to the opener of a menu it replaced', async () => {
    const opener = document.createElement('button');
    document.body.append(opener);
    const cancel = () => root.querySelector<HTMLButtonElement>('button.btn:not([type="submit"])')!;
    const closes: [string, () => void][] = [
      ['Escape', () => key(input(), 'Escape')],
      ['Annuler', () => cancel().click()],
      ['OK', () => okButton().click()],
    ];
    for (const [what, close] of closes) {
      opener.focus();
      const answer = host.prompt('Nom du dossier', 'Survie');
      await act(async () => {});
      await settle();
      expect(active(), what).toBe(input());
      act(close);
      await answer;
      await settle();
      expect(active(), what).toBe(opener);
    }
    // a menu item that closes its menu and asks: the item is gone, the menu's opener takes the focus back
    opener.focus();
    const menu = document.createElement('div');
    menu.className = 'menu';
    menu.innerHTML = '<button>＋ Nouveau dossier…</button>';
    document.body.append(menu);
    await settle();
    expect(active().textContent).toBe('＋ Nouveau dossier…');
    let answer: Promise<string | null> = Promise.resolve(null);
    act(() => {
      menu.remove();
      answer = host.prompt('Nom du nouveau dossier');
    });
    await settle();
    expect(active()).toBe(input());
    act(() => {
      key(input(), 'Escape');
    });
    await answer;
    await settle();
    expect(active()).toBe(opener);
  });

  it('shows only the newest question', async () => {
    host.confirm('Première ?');
    const second = host.prompt('Seconde', 'x');
    await act(async () => {});
    expect(root.querySelectorAll('.overlay')).toHaveLength(1);
    expect(root.querySelector('p')!.textContent).toBe('Seconde');
    submit();
    await expect(second).resolves.toBe('x');
  });
});

describe('dialog frame', () => {
  let root: HTMLElement;
  let setFace: (face: string) => void = () => {};

  function Faces() {
    const [face, set] = useState('list');
    setFace = set;
    return (
      <DialogFrame face={face} onEscape={() => {}}>
        {face === 'list' ? (
          <button type="button">modifier</button>
        ) : (
          <>
            <button type="button">annuler</button>
            <input id="name" />
          </>
        )}
      </DialogFrame>
    );
  }

  beforeEach(() => {
    root = document.createElement('div');
    document.body.append(root);
  });
  afterEach(() => act(() => render(null, root)));

  it('gives each face a box of its own, which takes the focus, with no key written into the page', async () => {
    act(() => render(<Faces />, root));
    await settle();
    const first = root.querySelector('.dialog')!;
    expect(active().textContent).toBe('modifier');
    act(() => setFace('edit'));
    await settle();
    const second = root.querySelector('.dialog')!;
    expect(second).not.toBe(first);
    expect(active().id).toBe('name');
    expect(root.querySelector('[key]')).toBeNull();
  });
});
