import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { useDialogHost, type DialogHost } from '../src/frame/DialogHost';
import { installDialogMachinery } from '../src/frame/dialogs';
import { BackupsTab } from '../src/views/server/BackupsTab';
import { backup, serverDetails, stubNative, type Handler } from './fixtures';

// What a screen reader announces for the dialogs that have no heading: the name and description that
// their ARIA references give, read as the accessibility tree reads them.

let handlers: Record<string, Handler>;
let uninstall = () => {};
beforeEach(() => {
  ({ handlers } = stubNative());
  document.body.innerHTML = '<div id="root"></div>';
  uninstall = installDialogMachinery(document);
});
afterEach(() => {
  act(() => render(null, root()));
  uninstall();
  vi.unstubAllGlobals();
});

const root = () => document.getElementById('root')!;
const settle = () =>
  act(async () => {
    for (let i = 0; i < 4; i++) await new Promise<void>((r) => setTimeout(r, 0));
  });
/** The text of the elements an ARIA reference attribute names, or null without one. */
function referenced(el: Element, attribute: string): string | null {
  const ids = el.getAttribute(attribute);
  if (!ids) return null;
  return ids
    .split(/\s+/)
    .map((id) => document.getElementById(id)?.textContent ?? '')
    .join(' ')
    .replace(/\s+/g, ' ')
    .trim();
}
const nameOf = (el: Element) => el.getAttribute('aria-label') ?? referenced(el, 'aria-labelledby');
const dialog = () => root().querySelector('.dialog')!;

describe('dialogs without a heading', () => {
  let host: DialogHost;
  function Asker() {
    host = useDialogHost();
    return <div>{host.element}</div>;
  }

  it.each([
    ['a danger confirm', (h: DialogHost) => void h.confirm('Supprimer la règle « CPU haut » ?', true)],
    ['a confirm', (h: DialogHost) => void h.confirm('Continuer ?')],
    ['a prompt', (h: DialogHost) => void h.prompt('Nom du nouveau dossier')],
  ])("names %s by its question (a prompt's field too)", async (_, ask) => {
    await act(async () => render(<Asker />, root()));
    await act(async () => ask(host));
    const question = dialog().querySelector('p')!.textContent!;
    expect(nameOf(dialog())).toBe(question);
    const field = dialog().querySelector('input');
    if (field) expect(nameOf(field)).toBe(question);
  });

  it("names the backups tab's restore dialog by its question and describes it by its hint", async () => {
    handlers.backups_list = () => [backup('a', { name: 'Avant maj' })];
    handlers.server_details = () => serverDetails();
    await act(async () => render(<BackupsTab panelId="p1" identifier="srv1" serverName="Survie" />, root()));
    await settle();
    const restore = [...root().querySelectorAll('button')].find((b) => b.textContent === 'Restaurer')!;
    await act(async () => restore.click());
    await settle();
    expect(nameOf(dialog())).toMatch(/^Restaurer « Avant maj » \(03\/05\/2024 \d\d:00\) sur Survie \?$/);
    expect(referenced(dialog(), 'aria-describedby')).toBe(
      'Le serveur sera arrêté pendant la restauration. Les fichiers de la sauvegarde remplacent ceux du serveur.',
    );
  });
});
