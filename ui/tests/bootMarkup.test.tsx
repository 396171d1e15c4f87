// The boot screen that the page's document draws before any script runs, and its takeover by the
// page's first render.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import html from '../index.html?raw';
import headScript from '../public/boot.js?raw';
import { stubTerminalHost } from './fixtures';

const documentBody = new DOMParser().parseFromString(html, 'text/html').body.innerHTML;

type Lang = 'fr' | 'en';

/** The document's boot screen as a reader of `lang` gets it: the other language's texts left out. */
function documentBoot(lang: Lang): Element {
  const boot = new DOMParser().parseFromString(html, 'text/html').querySelector('#root > .boot')!;
  for (const e of Array.from(boot.querySelectorAll('[lang]'))) {
    if (e.getAttribute('lang') === lang) e.replaceWith(...Array.from(e.childNodes));
    else e.remove();
  }
  return withoutBlanks(boot);
}

function withoutBlanks<T extends Node>(node: T): T {
  for (const c of Array.from(node.childNodes)) {
    if (c.nodeType === Node.TEXT_NODE && (c.nodeValue ?? '').trim() === '') c.remove();
    else if (c.nodeType === Node.ELEMENT_NODE) withoutBlanks(c);
  }
  return node;
}

/** Fresh page modules that read `lang` as the stored language. */
async function pageIn(lang: Lang) {
  vi.resetModules();
  localStorage.setItem('vorn.lang', lang);
  const boot = await import('../src/views/BootScreen');
  const app = await import('../src/views/App');
  const entry = await import('../src/entry');
  return { ...boot, ...app, ...entry };
}

beforeEach(() => {
  stubTerminalHost();
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => new Response(url === '/ipc/list_panels' ? '[]' : 'null', { status: 200 })),
  );
});
afterEach(async () => {
  const root = document.getElementById('root');
  if (root) render(null, root);
  // what the views had asked for the next frame runs before the page goes away
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
  document.body.innerHTML = '';
  localStorage.clear();
  document.documentElement.lang = 'fr';
  document.documentElement.removeAttribute('data-console');
  history.replaceState(null, '', '/index.html?token=tok-123');
  vi.unstubAllGlobals();
});

describe('the boot screen in the page document', () => {
  it.each<Lang>(['fr', 'en'])('is what the boot screen first renders, in %s', async (lang) => {
    const { BootScreen, INITIAL_STEPS } = await pageIn(lang);
    const host = document.createElement('div');
    render(<BootScreen steps={INITIAL_STEPS} leaving={false} />, host);
    const rendered = withoutBlanks(host.firstElementChild!);
    const drawn = documentBoot(lang);
    // the first step's text is there as a screen reader reads it
    expect(drawn.querySelector('.boot-step.running .boot-label')?.textContent).toBe(
      lang === 'en' ? 'Opening the key vault' : 'Ouverture du coffre de clés',
    );
    // jsdom's parser names SVG elements from the HTML standard's table, which lacks feDropShadow; the web
    // engine's parser keeps its case
    expect(drawn.outerHTML.replaceAll('fedropshadow', 'feDropShadow')).toBe(rendered.outerHTML);
    render(null, host);
  });

  it.each([
    ['en', '?token=t', 'en', false],
    ['fr', '?token=t', 'fr', false],
    ['EN', '?token=t', 'fr', false],
    [null, '?token=t&console=p1%2Fab12', 'fr', true],
    ['en', '?token=t&console=', 'en', false],
  ])('head script: stored language %s at %s', (stored, query, lang, console) => {
    if (stored !== null) localStorage.setItem('vorn.lang', stored);
    history.replaceState(null, '', `/index.html${query}`);
    new Function(headScript)();
    expect(document.documentElement.lang).toBe(lang);
    expect(document.documentElement.hasAttribute('data-console')).toBe(console);
  });

  it('head script: French when storage cannot be read', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    new Function(headScript)();
    expect(document.documentElement.lang).toBe('fr');
    vi.restoreAllMocks();
  });
});

describe('the first render takes the drawn boot screen over', () => {
  it.each<Lang>(['fr', 'en'])('keeps its very elements, in %s', async (lang) => {
    const { startPage } = await pageIn(lang);
    document.body.innerHTML = documentBody;
    const root = document.getElementById('root')!;
    const kept = [
      '.boot',
      '.vorn-logo',
      '.boot-shape-0',
      '.boot-shape-2',
      '.boot-dot',
      '.boot-letter',
      '.boot-bar',
    ].map((sel) => [sel, root.querySelector(sel)] as const);
    const steps = Array.from(root.querySelectorAll('.boot-step'));
    startPage();
    for (const [sel, element] of kept) expect(root.querySelector(sel), sel).toBe(element);
    expect(Array.from(root.querySelectorAll('.boot-step'))).toEqual(steps);
    // one boot screen, its texts in the page's language only
    expect(root.querySelectorAll('.boot')).toHaveLength(1);
    expect(root.querySelector('.boot [lang]')).toBeNull();
    expect(root.querySelector('.boot-tagline')?.textContent).toBe(
      lang === 'en' ? 'Your Pterodactyl servers, on your desktop' : 'Tes serveurs Pterodactyl, sur ton bureau',
    );
    expect(steps[0].className).toBe('boot-step running');
  });

  it('leaves it out of a console window', async () => {
    const { startPage } = await pageIn('fr');
    history.replaceState(null, '', '/index.html?token=tok-123&console=p1%2Fab12');
    document.body.innerHTML = documentBody;
    startPage();
    const root = document.getElementById('root')!;
    expect(root.querySelector('.boot')).toBeNull();
    await vi.waitFor(() => expect(root.querySelector('.detached-name')?.textContent).toBe('ab12'), {
      timeout: 30_000,
    });
  });
});

describe('the page starts once the boot screen is drawn', () => {
  const takenOver = () => document.querySelector('#root .boot [lang]') === null;

  it('leaves the drawn boot screen to itself for a moment after its first frame', async () => {
    const { startPageOnceDrawn, BOOT_TAKEOVER_MS } = await pageIn('fr');
    document.body.innerHTML = documentBody;
    vi.useFakeTimers({ toFake: ['setTimeout', 'requestAnimationFrame', 'performance'] });
    try {
      startPageOnceDrawn();
      vi.advanceTimersToNextFrame();
      vi.advanceTimersByTime(BOOT_TAKEOVER_MS - 1);
      expect(takenOver()).toBe(false);
      vi.advanceTimersByTime(1);
      expect(takenOver()).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it('starts a console window at once', async () => {
    const { startPageOnceDrawn } = await pageIn('fr');
    history.replaceState(null, '', '/index.html?token=tok-123&console=p1%2Fab12');
    document.body.innerHTML = documentBody;
    startPageOnceDrawn();
    expect(document.querySelector('#root .boot')).toBeNull();
  });
});
