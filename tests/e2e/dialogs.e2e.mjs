// Browser tests of the dialogs by mouse and keys (the danger questions of the alert rules and
// automations dialogs, Escape and the focus on each face, the palette's confirmation), their English
// sentences, and the glyph of every character on the screens of the page.
import {
  ADMIN_KEY,
  CLIENT_KEY,
  booted,
  expectEqual,
  expectGlyphs,
  expectTrue,
  shoot,
  test,
  texts,
  until,
} from './harness.mjs';

const rule = (id, name, over = {}) => ({
  id,
  name,
  enabled: true,
  metric: 'cpu',
  threshold: 90,
  for_mins: 5,
  cooldown_mins: 30,
  all_servers: true,
  servers: [],
  desktop: true,
  webhooks: [],
  notify_resolved: true,
  names: [],
  ...over,
});
const hook = (id, name) => ({ id, name, kind: 'http', url: `http://127.0.0.1:9/${id}` });
const automation = (id, name, steps = [{ kind: 'wait', seconds: 60 }]) => ({
  id,
  name,
  enabled: true,
  trigger: { kind: 'manual' },
  steps,
});

async function openFromSettings(page, button) {
  await page.getByTitle('Paramètres et sauvegarde').click();
  await page.getByRole('button', { name: button }).click();
}

/** Waits until the focus sits in the topmost dialog, where its keys are heard. */
async function focusInDialog(page) {
  await page.waitForFunction(() => {
    const overlays = document.querySelectorAll('.overlay');
    const top = overlays[overlays.length - 1];
    return top !== undefined && top.contains(document.activeElement);
  });
}

/** Clicks a row's "🗑", checks the danger question, and answers it. */
async function answerDelete(page, row, question, yes) {
  await row.getByTitle('Supprimer').click();
  const asked = page.locator('.overlay .overlay .dialog.small');
  expectEqual(await asked.locator('p').textContent(), question, 'question');
  // what a screen reader announces: the dialog by its question
  expectTrue(await page.getByRole('dialog', { name: question, exact: true }).isVisible(), `dialog named ${question}`);
  expectEqual(await asked.getByRole('button', { name: 'OK' }).getAttribute('class'), 'btn danger', 'danger look');
  await asked.getByRole('button', { name: yes ? 'OK' : 'Annuler' }).click();
  await asked.waitFor({ state: 'detached' });
}

const rowIn = (dialog, name) =>
  dialog.locator('.al-row', { has: dialog.page().locator('.al-name', { hasText: name }) });

export const tests = [
  test(
    'deleting a rule, a webhook or an automation asks first: cancelling keeps it, confirming deletes and saves',
    { fake: true },
    async ({ page, url, call }) => {
      await call('alerts_save', {
        rules: [rule('r-cpu', 'CPU haut', { webhooks: ['w-salon'] }), rule('r-arret', 'Arrêt', { metric: 'stopped' })],
        webhooks: [hook('w-salon', 'Salon'), hook('w-libre', 'Libre')],
      });
      await call('automations_save', { automations: [automation('a-pause', 'Pause')] });
      await page.goto(url);
      await booted(page);

      await openFromSettings(page, "🔔 Gérer les règles d'alerte…");
      const dialog = page.locator('.overlay .dialog.alerts-dialog');
      await rowIn(dialog, 'CPU haut').waitFor();
      expectEqual(await page.locator('.overlay').count(), 1, 'the settings dialog closed under it');

      await answerDelete(page, rowIn(dialog, 'CPU haut'), 'Supprimer la règle « CPU haut » ?', false);
      expectEqual((await call('alerts_get')).rules.length, 2, 'cancelling keeps the rule');
      await answerDelete(
        page,
        rowIn(dialog, 'Salon'),
        'Supprimer le webhook « Salon » ? Il sera retiré de 1 règle(s).',
        true,
      );
      await rowIn(dialog, 'Salon').waitFor({ state: 'detached' });
      let book = await call('alerts_get');
      expectEqual(
        book.webhooks.map((w) => w.id),
        ['w-libre'],
        'webhooks saved',
      );
      expectEqual(book.rules[0].webhooks, [], 'the rule no longer names it');
      await answerDelete(page, rowIn(dialog, 'Libre'), 'Supprimer le webhook « Libre » ?', false);
      await answerDelete(page, rowIn(dialog, 'CPU haut'), 'Supprimer la règle « CPU haut » ?', true);
      await rowIn(dialog, 'CPU haut').waitFor({ state: 'detached' });
      book = await call('alerts_get');
      expectEqual(
        book.rules.map((r) => r.id),
        ['r-arret'],
        'rules saved',
      );
      expectEqual(book.webhooks.length, 1, 'the cancelled webhook stays');
      await dialog.getByRole('button', { name: 'Fermer' }).click();
      await dialog.waitFor({ state: 'detached' });

      await openFromSettings(page, '⚙ Gérer les automatisations…');
      const autos = page.locator('.overlay .dialog.auto-dialog');
      await answerDelete(page, rowIn(autos, 'Pause'), "Supprimer l'automatisation « Pause » ?", false);
      expectEqual((await call('automations_get')).automations.length, 1, 'cancelling keeps the automation');
      await answerDelete(page, rowIn(autos, 'Pause'), "Supprimer l'automatisation « Pause » ?", true);
      await autos.getByText("Aucune automatisation pour l'instant.").waitFor();
      expectEqual((await call('automations_get')).automations, [], 'automation deleted');
    },
  ),

  test(
    'Escape works on every face of the dialogs, and a new face takes the focus',
    { fake: true },
    async ({ page, url, call }) => {
      await call('alerts_save', {
        rules: [rule('r-cpu', 'CPU haut'), rule('r-off', 'Éteinte', { enabled: false })],
        webhooks: [],
      });
      await call('automations_save', {
        automations: [
          {
            ...automation('a-nuit', 'Nuit', [
              { kind: 'notify', message: 'Bonne nuit' },
              { kind: 'wait', seconds: 30 },
            ]),
            trigger: { kind: 'schedule', time: '04:00', days: [0, 4] },
          },
        ],
      });
      await page.goto(url);
      await booted(page);
      await openFromSettings(page, "🔔 Gérer les règles d'alerte…");
      const dialog = page.locator('.overlay .dialog.alerts-dialog');
      await rowIn(dialog, 'CPU haut').waitFor();
      // rows as drawn: a disabled rule greyed, the summary under the name
      expectEqual(await rowIn(dialog, 'Éteinte').evaluate((r) => getComputedStyle(r).opacity), '0.55', 'greyed');
      const name = await rowIn(dialog, 'CPU haut').locator('.al-name').boundingBox();
      const summary = await rowIn(dialog, 'CPU haut').locator('.al-sub').boundingBox();
      expectTrue(summary.y >= name.y + name.height - 1, 'the summary stands under the name');

      // rule editor: Escape goes back to the list
      await rowIn(dialog, 'CPU haut').getByTitle('Modifier').click();
      await dialog.locator('h2', { hasText: 'Modifier la règle' }).waitFor();
      await focusInDialog(page);
      expectEqual(await page.locator('[key]').count(), 0, 'no key attribute in the page');
      await page.keyboard.press('Escape');
      await dialog.locator('h2', { hasText: "Règles d'alerte" }).waitFor();
      // a deleted row takes the focused button with it: the keys still work
      await answerDelete(page, rowIn(dialog, 'Éteinte'), 'Supprimer la règle « Éteinte » ?', true);
      await rowIn(dialog, 'Éteinte').waitFor({ state: 'detached' });
      await focusInDialog(page);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      // webhook form: its name takes the focus; Escape closes the dialog, dropping the form unsaved
      await openFromSettings(page, "🔔 Gérer les règles d'alerte…");
      await dialog.getByRole('button', { name: '＋ Ajouter un webhook' }).click();
      await page.waitForFunction(() => document.activeElement?.getAttribute('placeholder') === 'Salon #alertes');
      await page.keyboard.type('Salon');
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      expectEqual((await call('alerts_get')).webhooks, [], 'nothing saved');

      await openFromSettings(page, '⚙ Gérer les automatisations…');
      const autos = page.locator('.overlay .dialog.auto-dialog');
      await rowIn(autos, 'Nuit').getByTitle('Modifier').click();
      const editor = page.locator('.overlay .dialog.auto-editor');
      await page.waitForFunction(() => document.activeElement?.matches('.auto-editor input[type="text"]'));
      expectEqual(await page.evaluate(() => document.activeElement.value), 'Nuit', 'the name is focused');
      // what is chosen looks chosen; each step is numbered once
      const on = editor.locator('.seg button.on, .seg-chip.on');
      expectEqual(await texts(on), ['🕑 À heure fixe', 'Lun', 'Ven'], 'chosen trigger and days');
      const plain = await editor
        .locator('.seg-chip', { hasText: 'Mar' })
        .evaluate((b) => getComputedStyle(b).backgroundColor);
      const chosen = await editor
        .locator('.seg-chip', { hasText: 'Lun' })
        .evaluate((b) => getComputedStyle(b).backgroundColor);
      expectTrue(plain !== chosen, 'a chosen day has its own colour');
      expectEqual(
        await editor
          .locator('.auto-step')
          .first()
          .evaluate((li) => getComputedStyle(li).listStyleType),
        'none',
        'no second number before the step',
      );
      expectEqual(
        await texts(editor.locator('.auto-step-head strong')),
        ['1. Notification', '2. Attendre'],
        'step heads',
      );
      await shoot(page, 'automation-editor');
      await page.keyboard.press('Escape');
      await autos.locator('h2', { hasText: 'Automatisations' }).waitFor();
      await autos.getByRole('button', { name: '＋ Nouvelle automatisation' }).click();
      await editor.locator('h2', { hasText: 'Nouvelle automatisation' }).waitFor();
      await page.waitForFunction(() => document.activeElement?.matches('.auto-editor input[type="text"]'));
      await page.keyboard.press('Escape');
      await autos.locator('h2', { hasText: 'Automatisations' }).waitFor();
      await focusInDialog(page);
      await page.keyboard.press('Escape');
      await autos.waitFor({ state: 'detached' });
    },
  ),

  test(
    'a prompt gives the focus back to what opened it, however it closes, and its field is named by its question',
    { fake: true },
    async ({ page, url, call, panel }) => {
      await page.goto(url);
      await booted(page);
      await page.locator('.pcard').click();
      await page.locator('.list .srv', { hasText: 'Lobby' }).waitFor();
      const focusIs = (locator, what) => until(what, () => locator.evaluate((el) => el === document.activeElement));
      const field = page.getByRole('textbox', {
        name: 'Nom du nouveau dossier',
        exact: true,
      });
      const closes = [
        ['Escape', () => page.keyboard.press('Escape')],
        ['Annuler', () => page.getByRole('button', { name: 'Annuler' }).click()],
        ['OK', () => page.keyboard.type('Jeux').then(() => page.keyboard.press('Enter'))],
      ];
      const button = page.getByTitle('Nouveau dossier', { exact: true });
      for (const [how, close] of closes) {
        await button.click();
        await focusIs(field, `the prompt's field is named and focused (${how})`);
        await close();
        await field.waitFor({ state: 'detached' });
        await focusIs(button, `the focus is back on the button after ${how}`);
      }
      await page.locator('.folder .folder-name', { hasText: 'Jeux' }).waitFor();

      // from the server menu: the focus goes back to the menu's "⋯", also once the server moved
      const more = page.getByRole('button', { name: 'Actions pour Lobby', exact: true });
      for (const [how, close] of [closes[0], closes[2]]) {
        await more.click();
        await page.locator('.menu').getByRole('button', { name: '＋ Nouveau dossier…' }).click();
        await focusIs(field, `the prompt's field from the menu (${how})`);
        await close();
        await field.waitFor({ state: 'detached' });
        await focusIs(more, `the focus is back on "⋯" after ${how}`);
      }
      await until('the server in its new folder', async () => {
        const layout = await call('get_layout', { panelId: panel.id });
        return layout.folders.length === 2 && layout.folders[1].servers.includes('c3d4e5f6');
      });
    },
  ),

  test(
    'Escape while a panel is being added does what the disabled "Annuler" does: nothing, until the check ends',
    { fake: true },
    async ({ page, url, fake }) => {
      await page.goto(url);
      await booted(page);
      // the check held until the test lets it go
      let release;
      const held = new Promise((resolve) => (release = resolve));
      await page.route('**/ipc/add_panel', async (route) => {
        await held;
        await route.continue();
      });
      await page.getByTitle('Ajouter un panel').click();
      const form = page.locator('.overlay .dialog.add-panel');
      await form.getByPlaceholder('Mon hébergeur').fill('Seconde');
      await form.locator('input[type="text"]').nth(1).fill(fake.baseUrl);
      await form.locator('input[type="password"]').first().fill(CLIENT_KEY);
      await form.getByRole('button', { name: 'Ajouter' }).click();
      await form.getByRole('button', { name: 'Vérification…' }).waitFor();
      expectTrue(await form.getByRole('button', { name: 'Annuler' }).isDisabled(), '"Annuler" disabled');
      // the pressed button, disabled, hands the focus to the box
      await focusInDialog(page);
      await page.keyboard.press('Escape');
      expectTrue(await form.isVisible(), 'the form stays while the panel is checked');
      release();
      await form.waitFor({ state: 'detached' });
      expectEqual(await page.locator('.rail-btn[title^="Seconde"]').count(), 1, 'the panel added, and shown');
    },
  ),

  test(
    'in English, player rules read as whole sentences for one player and for several',
    { fake: true, storage: { 'vorn.lang': 'en' } },
    async ({ page, url, call }) => {
      const settings = await call('get_settings');
      await call('save_settings', { settings: { ...settings, language: 'en' } });
      await call('alerts_save', {
        rules: [
          rule('r-leave', 'Departures', { metric: 'leave', names: ['Ann', 'Bo'], for_mins: 0 }),
          rule('r-join', 'Arrivals', { metric: 'join', names: ['Cy'], for_mins: 0 }),
          rule('r-anyone', 'Anyone', { metric: 'leave', for_mins: 0 }),
        ],
        webhooks: [],
      });
      await page.goto(url);
      await booted(page);
      await page.keyboard.press('Control+K');
      await page.locator('.pal-input').fill('alert rules');
      await page.keyboard.press('Enter');
      const dialog = page.locator('.overlay .dialog.alerts-dialog');
      await dialog.locator('h2', { hasText: 'Alert rules' }).waitFor();
      const summary = (name) => rowIn(dialog, name).locator('.al-sub').textContent();
      expectEqual(await summary('Departures'), 'Ann, Bo disconnect · All servers', 'several leave');
      expectEqual(await summary('Arrivals'), 'Cy connects · All servers', 'one joins');
      expectEqual(await summary('Anyone'), 'A player disconnects · All servers', 'anyone leaves');
      await expectGlyphs(page, 'alert rules in English');
    },
  ),

  test(
    'the palette keeps the focus through a confirmation by mouse, and Tab stays in it over another dialog',
    { fake: true },
    async ({ page, url, fake }) => {
      await page.goto(url);
      await booted(page);
      await page.locator('.home .kpis').waitFor();
      await page.keyboard.press('Control+K');
      const input = page.locator('.pal-input');
      await input.fill('redemarrer surv');
      const item = page.locator('.pal-item', { hasText: 'Redémarrer Survie' });
      await item.click();
      await page.locator('.pal-confirm').waitFor();
      expectTrue(await input.evaluate((el) => el === document.activeElement), 'the field keeps the focus');
      await page.keyboard.press('Escape');
      await page.locator('.pal-confirm').waitFor({ state: 'detached' });
      expectTrue(await input.isVisible(), 'Escape cancels the confirmation only');
      await item.click();
      await page.locator('.pal-confirm').waitFor();
      await page.keyboard.press('Enter');
      await input.waitFor({ state: 'detached' });
      const power = await until('the restart request', async () => {
        const found = (await fake.requests()).filter((r) => r.path === '/api/client/servers/a1b2c3d4/power');
        return found.length > 0 && found;
      });
      expectEqual(
        power.map((r) => JSON.parse(r.body)),
        [{ signal: 'restart' }],
        'Enter ran the confirmed item',
      );

      // over the settings dialog, Tab goes round the palette, not into the dialog under it
      await page.getByTitle('Paramètres et sauvegarde').click();
      await page.locator('.dialog.app-settings').waitFor();
      await page.keyboard.press('Control+K');
      await page.waitForFunction(() => document.activeElement?.classList.contains('pal-input'));
      for (let i = 0; i < 3; i++) {
        await page.keyboard.press('Tab');
        expectTrue(
          await page.evaluate(() => document.querySelector('.dialog.palette').contains(document.activeElement)),
          `Tab ${i + 1} stays in the palette`,
        );
      }
      await page.keyboard.press('Escape');
      await input.waitFor({ state: 'detached' });
      expectTrue(await page.locator('.dialog.app-settings').isVisible(), 'Escape closed the palette only');
    },
  ),

  test(
    'every character on the screens has a glyph, with the fonts of a plain desktop',
    { fake: true },
    async ({ page, url, call, panel }) => {
      await call('set_admin_key', { panelId: panel.id, apiKey: ADMIN_KEY });
      await call('alerts_save', {
        rules: [rule('r-cpu', 'CPU haut'), rule('r-join', 'Arrivées', { metric: 'join' })],
        webhooks: [hook('w-salon', 'Salon')],
      });
      await page.goto(url);
      await booted(page);
      await page.locator('.home .kpis').waitFor();
      // the check finds a character that the desktop's fonts alone cannot draw
      await page.evaluate(() => {
        const probe = document.createElement('span');
        probe.id = 'probe';
        probe.style.fontFamily = 'sans-serif';
        probe.textContent = '⏻';
        document.body.append(probe);
      });
      const refused = await expectGlyphs(page, 'probe').then(
        () => null,
        (e) => e.message,
      );
      expectTrue(refused?.includes('⏻ (U+23FB)'), `the check sees a missing glyph: ${refused}`);
      await page.evaluate(() => document.getElementById('probe').remove());
      await expectGlyphs(page, 'home');

      await page.keyboard.press('Control+K');
      await page.locator('.pal-input').fill('surv');
      expectTrue((await texts(page.locator('.pal-icon'))).includes('⏻'), 'power items in the palette');
      await expectGlyphs(page, 'palette');
      await page.keyboard.press('Escape');

      await page.locator('.pcard').click();
      await page.locator('.srv', { hasText: 'Survie' }).click();
      await page.locator('.console-bar').waitFor();
      expectTrue(await page.getByText('⧉ Détacher').isVisible(), 'the detach button');
      await expectGlyphs(page, 'server screen');

      await page.getByTitle('Paramètres et sauvegarde').click();
      // the screen to check is the dialog, once it shows
      await page.locator('.dialog.app-settings').waitFor();
      await expectGlyphs(page, 'app settings');
      await page.getByRole('button', { name: "🔔 Gérer les règles d'alerte…" }).click();
      const dialog = page.locator('.overlay .dialog.alerts-dialog');
      await rowIn(dialog, 'CPU haut').waitFor();
      await expectGlyphs(page, 'alert rules');
      await dialog.getByRole('button', { name: 'Fermer' }).click();

      await page.getByTitle('Paramètres et sauvegarde').click();
      await page.getByRole('button', { name: '⚙ Gérer les automatisations…' }).click();
      const autos = page.locator('.overlay .dialog.auto-dialog');
      await autos.getByRole('button', { name: '＋ Nouvelle automatisation' }).click();
      const editor = page.locator('.overlay .dialog.auto-editor');
      for (const kind of ['command', 'power', 'wait', 'waitFor', 'webhook', 'notify'])
        await editor.getByLabel('Ajouter une étape').selectOption(kind);
      await editor.getByRole('radio', { name: '🔔 Sur une alerte' }).click();
      await expectGlyphs(page, 'automation editor');
      await page.keyboard.press('Escape');
      await page.keyboard.press('Escape');
      await autos.waitFor({ state: 'detached' });

      await page.getByRole('button', { name: '🛡 Admin' }).click();
      await page.getByRole('button', { name: '＋ Nouveau serveur' }).waitFor();
      await expectGlyphs(page, 'admin view');
    },
  ),
];
