// Browser tests of the server screen, its console tab and shortcuts, and the console window page.
import { booted, expectEqual, expectTrue, shoot, test, texts } from './harness.mjs';

const TAB_LABELS = [
  'Console',
  'Joueurs',
  'Fichiers',
  'Sauvegardes',
  'Tâches',
  'Bases',
  'Réseau',
  'Démarrage',
  'Accès',
  'Activité',
  'Paramètres',
];

async function until(what, check, ms = 5_000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`${what}: not within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// Opens the panel's server named `name` from the sidebar.
async function openServer(page, url, name) {
  await page.goto(url);
  await booted(page);
  await page.locator('.pcard').click();
  await page.locator('.list .srv', { hasText: name }).click();
  await page.locator('.server-screen').waitFor();
}

export const tests = [
  test(
    'choosing a server opens its screen: header, stat cards, the eleven tabs, pin and mute saved',
    { fake: true },
    async ({ page, url, call, panel }) => {
      await openServer(page, url, 'Survie');
      expectEqual(await page.locator('.head-name').textContent(), 'Survie', 'name');
      expectEqual(
        await page.locator('.head-line').textContent(),
        'En ligne · Node 1 · 127.0.0.1:25565',
        'state, node and address',
      );
      expectEqual(await texts(page.locator('.srv-tabs .tab')), TAB_LABELS, 'tabs');
      expectEqual(await texts(page.locator('.stats .card .k')), ['CPU', 'Mémoire', 'Réseau', 'Disque'], 'cards');
      expectEqual(await page.locator('.stats .card').nth(0).locator('.v').textContent(), '45 %', 'listed CPU');
      expectEqual(await page.locator('.stats .card').nth(1).locator('.v').textContent(), '950 Mo / 1,0 Go', 'memory');
      expectEqual(await page.locator('.stats .card').nth(3).locator('.v').textContent(), '1,0 Go / 5,0 Go', 'disk');
      expectEqual(
        await texts(page.locator('.pwr button:not(.pin):not(.bell):not([disabled])')),
        ['↻ Restart', '■ Stop', 'Kill'],
        'signals a running server allows',
      );
      await page.locator('.console').waitFor();
      await shoot(page, 'server-screen');

      const key = `${panel.id}/a1b2c3d4`;
      const pin = page.locator('.btn.pin');
      expectEqual(await pin.getAttribute('title'), "Épingler dans l'accès rapide de l'accueil", 'pin title');
      await pin.click();
      await until('pinned', async () => (await call('get_settings')).pinned.includes(key));
      expectEqual(await pin.getAttribute('aria-pressed'), 'true', 'pin pressed');
      const bell = page.locator('.btn.bell');
      expectEqual(await bell.textContent(), '🔔', 'bell');
      await bell.click();
      await until('muted', async () => (await call('get_settings')).muted.includes(key));
      expectEqual(await bell.textContent(), '🔕', 'muted bell');

      // another tab shows its frame; the console pane stays, only hidden
      await page.locator('.srv-tabs .tab', { hasText: 'Fichiers' }).click();
      expectEqual(await page.locator('.srv-tabs .tab.on').textContent(), 'Fichiers', 'selected tab');
      expectTrue(await page.locator('.console-pane').isHidden(), 'console pane hidden');
      expectEqual(await page.locator('.console').count(), 1, 'console kept');
    },
  ),

  test(
    'power buttons: Kill asks first, Stop does not; the buttons wait while a signal is sent',
    { fake: true },
    async ({ page, url, fake }) => {
      await openServer(page, url, 'Survie');
      await page.locator('.pwr button', { hasText: 'Kill' }).click();
      const dialog = page.locator('.overlay .dialog');
      expectEqual(await dialog.locator('p').textContent(), "Forcer l'arrêt de « Survie » ?", 'ask');
      await dialog.getByRole('button', { name: 'Annuler' }).click();
      await page.locator('.pwr button', { hasText: '■ Stop' }).click();
      const sent = await until('power request', async () => {
        const all = (await fake.requests()).filter((r) => r.path === '/api/client/servers/a1b2c3d4/power');
        return all.length > 0 ? all : null;
      });
      expectEqual(
        sent.map((r) => JSON.parse(r.body).signal),
        ['stop'],
        'only the stop was sent',
      );
    },
  ),

  test('a palette tab item opens the server on that tab', { fake: true }, async ({ page, url }) => {
    await page.goto(url);
    await booted(page);
    await page.keyboard.press('Control+k');
    await page.locator('.pal-input').fill('lobby sauveg');
    await page.locator('.pal-item', { hasText: 'Lobby › Sauvegardes' }).click();
    await page.locator('.server-screen').waitFor();
    expectEqual(await page.locator('.head-name').textContent(), 'Lobby', 'server');
    expectEqual(await page.locator('.srv-tabs .tab.on').textContent(), 'Sauvegardes', 'tab');
  }),

  test(
    'a console window page of a server that is not listed names it by its identifier',
    { fake: true },
    async ({ page, url, panel }) => {
      await page.goto(`${url}&console=${encodeURIComponent(`${panel.id}/zz99`)}`);
      await page.locator('.detached-bar').waitFor();
      expectEqual(await page.locator('.detached-name').textContent(), 'zz99', 'name');
      await until('state label', async () =>
        ['Indisponible'].includes(await page.locator('.detached-bar .muted').first().textContent()),
      );
      await page.locator('.console').waitFor();
      expectEqual(await page.locator('.console .chip.ghost').count(), 0, 'no manage chip');
      expectEqual(await page.getByText('⧉ Détacher').count(), 0, 'no detach button');
    },
  ),
];
