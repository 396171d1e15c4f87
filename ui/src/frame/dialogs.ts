// Document-wide focus and keyboard behaviour of overlays (class "overlay", holding one
// ".dialog") and pop-up menus (class "menu"): roles and labels, initial focus (also when an
// overlay shows a new dialog box, a new face), focus given back on close and kept inside the
// topmost overlay, arrow keys in menus, Tab kept inside the topmost overlay.

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  '[tabindex]:not([tabindex="-1"])',
].join(',');

function isVisible(el: HTMLElement): boolean {
  return el.offsetParent !== null || el.getClientRects().length > 0;
}

export function focusableElements(container: Element): HTMLElement[] {
  return Array.from(container.querySelectorAll<HTMLElement>(FOCUSABLE)).filter(isVisible);
}

export function topmostOverlay(doc: Document = document): HTMLElement | null {
  const all = doc.querySelectorAll<HTMLElement>('.overlay');
  return all.length ? all[all.length - 1] : null;
}

export function initialFocus(overlay: Element): HTMLElement | null {
  const marked = overlay.querySelector<HTMLElement>('[autofocus], [data-autofocus]');
  if (marked && isVisible(marked)) return marked;
  const focusable = focusableElements(overlay);
  return focusable.find((el) => el.matches('input, select, textarea')) ?? focusable[0] ?? null;
}

/** Escape rule: a keydown handler for an overlay that closes it when it is the topmost one. */
export function escapeRule(close: () => void): (e: KeyboardEvent) => void {
  return (e) => {
    if (e.key !== 'Escape' || e.defaultPrevented) return;
    const overlay = e.currentTarget as Element | null;
    if (!overlay || topmostOverlay(overlay.ownerDocument) !== overlay) return;
    e.stopPropagation();
    close();
  };
}

const ID_CHARS = '0123456789abcdefghijklmnopqrstuvwxyz';

function randomId(): string {
  const bytes = new Uint8Array(6);
  crypto.getRandomValues(bytes);
  return 'dlg-' + Array.from(bytes, (b) => ID_CHARS[b % ID_CHARS.length]).join('');
}

const WATCHED = '.overlay, .menu, .overlay > .dialog';

function watched(el: Element): Element[] {
  const found = el.matches(WATCHED) ? [el] : [];
  found.push(...el.querySelectorAll(WATCHED));
  return found;
}

/** Gives a dialog box its role, modality and the label of its h2. */
function labelDialog(dialog: Element): void {
  dialog.setAttribute('role', 'dialog');
  dialog.setAttribute('aria-modal', 'true');
  const title = dialog.querySelector('h2');
  if (title) {
    if (!title.id) title.id = randomId();
    dialog.setAttribute('aria-labelledby', title.id);
  }
}

// A disabled element holds the focus only until the browser notices (Chromium after the next frame's
// callbacks): it counts as having lost it already.
function hasFocus(doc: Document): boolean {
  const active = doc.activeElement;
  return active !== null && active !== doc.body && !active.matches(':disabled');
}

/** Installs the machinery on a document; answers a function that removes it. */
export function installDialogMachinery(doc: Document = document): () => void {
  const win = doc.defaultView ?? window;
  // the element focused when each overlay or menu appeared, held weakly
  const remembered = new WeakMap<Element, WeakRef<Element>>();

  // The focus goes in as soon as the box is in the document, so that keys typed right after the
  // action that opened it (Ctrl+K then a name, a click then Escape) reach it; once more at the next
  // frame in case the press that opened it moved the focus afterwards.
  function focusNowAndAtNextFrame(give: () => void): void {
    give();
    win.requestAnimationFrame(give);
  }

  // The element the focus left last. A view may focus a field of its new overlay as the overlay goes
  // in (a prompt selecting its text at once), before the mutation records come here: the opener is
  // then the element the focus left for that field.
  let focusLeft: WeakRef<Element> | null = null;
  let waiting: WeakRef<HTMLElement> | null = null;
  // The box that keepFocus last gave the focus to: that focus only keeps it inside the dialog while an
  // opener there waits to be enabled, so it is no move of the user's and drops no waiting opener.
  let holding: WeakRef<Element> | null = null;
  function onFocusIn(e: FocusEvent): void {
    const left = e.relatedTarget as Element | null;
    focusLeft = left && left.nodeType === 1 ? new WeakRef(left) : null;
    if (e.target === holding?.deref()) return;
    holding = null;
    waiting = null;
  }

  // An opener disabled while the action it asked for runs (a row's button, busy saving what was just
  // typed) takes the focus back once it is enabled again, unless the focus has gone elsewhere meanwhile.
  function giveBack(el: HTMLElement): void {
    if (el.matches(':disabled')) {
      waiting = new WeakRef(el);
      return;
    }
    waiting = null;
    el.focus();
  }
  function enabled(el: Node): void {
    const wanted = waiting?.deref();
    if (wanted !== el || !wanted.isConnected) return;
    const held = holding?.deref();
    if (hasFocus(doc) && doc.activeElement !== held) waiting = null;
    else giveBack(wanted);
  }

  /**
   * Who opened `el`: the element that has the focus, or had it before a field of `el` took it; when
   * that element went in the same change (a menu item that closed its menu to ask a question), the
   * element that the overlay or menu which went would have given the focus back to.
   */
  function openerOf(el: Element, handedDown: Element | null): Element {
    let opener: Element | null = doc.activeElement;
    if (opener && opener !== doc.body && el.contains(opener)) opener = focusLeft?.deref() ?? null;
    if (!opener || opener === doc.body || !opener.isConnected) opener = handedDown ?? opener;
    return opener ?? doc.body;
  }

  function opened(el: Element, handedDown: Element | null): void {
    if (el.classList.contains('dialog')) {
      // a new box in an overlay already open: the dialog changed face
      const overlay = el.parentElement;
      if (!overlay || !remembered.has(overlay)) return;
      labelDialog(el);
      focusNowAndAtNextFrame(() => {
        if (!el.isConnected || topmostOverlay(doc) !== overlay) return;
        const active = doc.activeElement;
        if (active && active !== el && el.contains(active)) return;
        initialFocus(el)?.focus();
      });
      return;
    }
    if (remembered.has(el)) return; // moved, not new
    remembered.set(el, new WeakRef(openerOf(el, handedDown)));
    const isMenu = el.classList.contains('menu');
    if (isMenu) {
      el.setAttribute('role', 'menu');
    } else {
      const dialog = Array.from(el.children).find((c) => c.classList.contains('dialog'));
      if (dialog) labelDialog(dialog);
    }
    focusNowAndAtNextFrame(() => {
      if (!el.isConnected || el.contains(doc.activeElement)) return;
      const target = isMenu ? (focusableElements(el)[0] ?? null) : initialFocus(el);
      target?.focus();
    });
  }

  // When the focused element goes (a row deleted, a button disabled, a face replaced), the focus
  // falls to the body, where no overlay hears Escape: the topmost overlay takes it back. Runs
  // after the frame's other focus moves, so that a focus given back to an opener wins.
  let keepPending = false;
  let restoring = 0;
  function keepFocus(): void {
    if (keepPending) return;
    keepPending = true;
    win.requestAnimationFrame(function keep() {
      if (restoring > 0) {
        win.requestAnimationFrame(keep);
        return;
      }
      keepPending = false;
      if (hasFocus(doc)) return;
      const overlay = topmostOverlay(doc);
      if (!overlay) return;
      const dialog = Array.from(overlay.children).find((c) => c.classList.contains('dialog')) as
        HTMLElement | undefined;
      // a box that can hold the focus keeps it there, without moving to a field the user did not choose
      const target = dialog?.hasAttribute('tabindex') ? dialog : initialFocus(overlay);
      holding = target === dialog ? new WeakRef(dialog) : null;
      target?.focus();
    });
  }

  /** Answers the element that the focus goes back to, if any. */
  function closed(el: Element): Element | null {
    if (el.isConnected || el.classList.contains('dialog')) return null; // moved, or a face that went
    const back = remembered.get(el)?.deref();
    remembered.delete(el);
    restoring++;
    win.requestAnimationFrame(() => {
      restoring--;
      if (hasFocus(doc)) return;
      if (back && back.isConnected) giveBack(back as HTMLElement);
    });
    return back && back !== doc.body ? back : null;
  }

  const isElement = (node: Node): node is Element => node.nodeType === 1;
  const observer = new MutationObserver((records) => {
    let lost = false;
    // what went first, whatever the order of the records, so that what comes in its place can take over
    // its opener
    let handedDown: Element | null = null;
    for (const record of records) {
      if (record.type === 'attributes') {
        lost = true;
        enabled(record.target);
        continue;
      }
      if (record.removedNodes.length > 0) lost = true;
      for (const node of record.removedNodes) {
        if (isElement(node)) for (const el of watched(node)) handedDown = closed(el) ?? handedDown;
      }
    }
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (isElement(node) && node.isConnected) for (const el of watched(node)) opened(el, handedDown);
      }
    }
    // the focus may fall only once the browser has applied the change: look at the next frame
    if (lost && doc.querySelector('.overlay')) keepFocus();
  });
  observer.observe(doc.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['disabled'] });

  // Between a face going and the frame that hands the focus back, the focus sits on the body, out
  // of every overlay's reach: an Escape pressed then still belongs to the topmost overlay.
  function escapeFromBody(e: KeyboardEvent): void {
    if (e.target !== doc.body && e.target !== doc.documentElement) return;
    const overlay = topmostOverlay(doc);
    const dialog = overlay && Array.from(overlay.children).find((c) => c.classList.contains('dialog'));
    const target = (dialog ?? overlay) as HTMLElement | null;
    if (!target) return;
    e.preventDefault();
    if (dialog?.hasAttribute('tabindex')) target.focus();
    target.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  }

  function onKeyDown(e: KeyboardEvent): void {
    const active = doc.activeElement as HTMLElement | null;
    const menu = active?.closest('.menu');
    if (menu) {
      const items = focusableElements(menu);
      const n = items.length;
      if (n === 0) return;
      const index = items.indexOf(active as HTMLElement);
      let to: number;
      switch (e.key) {
        case 'ArrowDown':
          to = index === -1 ? 0 : (index + 1) % n;
          break;
        case 'ArrowUp':
          to = index === -1 ? n - 1 : (index - 1 + n) % n;
          break;
        case 'Home':
          to = 0;
          break;
        case 'End':
          to = n - 1;
          break;
        default:
          return; // menus never take part in the Tab trap
      }
      e.preventDefault();
      items[to].focus();
      return;
    }
    if (e.defaultPrevented) return;
    if (e.key === 'Escape') {
      escapeFromBody(e);
      return;
    }
    if (e.key !== 'Tab') return;
    const overlay = topmostOverlay(doc);
    if (!overlay) return;
    const items = focusableElements(overlay);
    if (items.length === 0) return;
    const first = items[0];
    const last = items[items.length - 1];
    if (active && overlay.contains(active)) {
      if (!items.includes(active)) {
        // on the box itself (a click on its text): into the items, from the end the key points to
        e.preventDefault();
        (e.shiftKey ? last : first).focus();
      } else if (e.shiftKey && active === first) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && active === last) {
        e.preventDefault();
        first.focus();
      }
    } else {
      e.preventDefault();
      first.focus();
    }
  }
  doc.addEventListener('keydown', onKeyDown);
  doc.addEventListener('focusin', onFocusIn, true);

  return () => {
    observer.disconnect();
    doc.removeEventListener('keydown', onKeyDown);
    doc.removeEventListener('focusin', onFocusIn, true);
  };
}
