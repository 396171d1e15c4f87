// Browser tests of the shell: boot, splash, dashboards, folders, palette, settings, themes and languages.
import { readFileSync } from "node:fs";
import { join } from "node:path";

import {
  ADMIN_KEY,
  CLIENT_KEY,
  FAKE_SCRIPT,
  MIB,
  SHOTS,
  answers,
  booted,
  expectEqual,
  expectTrue,
  fakeServer,
  seen,
  sentCommands,
  shoot,
  stats,
  test,
  texts,
  until,
  watch,
} from "./harness.mjs";

// The boot screen on a paused page clock: its steps move on the native answers alone, and it leaves only
// as the test moves time on, so that what it shows can be read at leisure and its floor and fade timed
// exactly, however slow the machine.
const PAUSED_AT = new Date("2026-03-02T10:00:00+01:00").getTime();
// The boot screen's floor and quiet time count from the page's start. The page's clock moves this far for
// the boot screen's first moments, which are the document's own, after which the first render takes it over,
const TAKEOVER_TICKS = 180;
// then this far to run the first render's effects, which start the boot,
const START_TICKS = 100;
// and what shows after the boot screen is prepared once its quiet time has passed since the start.
const QUIET_MS = 300;

async function bootOnPausedClock(page, url) {
  // installed a minute early: the clock runs until it is paused, which must not be in its past
  await page.clock.install({ time: PAUSED_AT - 60_000 });
  await page.clock.pauseAt(PAUSED_AT);
  const asked = [];
  page.on("request", (r) => asked.push(new URL(r.url()).pathname));
  await page.goto(url);
  await page.locator(".boot-step").first().waitFor();
  // the document draws the boot screen first; once its first moments have passed, the page's first
  // render takes it over
  await page.clock.runFor(TAKEOVER_TICKS);
  await until(
    "the first render",
    async () => (await page.locator(".boot [lang]").count()) === 0,
  );
  await page.clock.runFor(START_TICKS);
  await until("the boot starts", async () =>
    (await sentCommands(page)).includes("list_panels"),
  );
  // the boot screen's first moments are its own: neither the page it covers nor the views script yet
  const prepared = async () => ({
    under: await page.locator("#root > :not(.boot)").count(),
    views: asked.some((path) => /^\/assets\/views-[^/]*\.js$/.test(path)),
  });
  expectEqual(
    await prepared(),
    { under: 0, views: false },
    "nothing is prepared during the boot screen's quiet time",
  );
  await page.clock.runFor(QUIET_MS - TAKEOVER_TICKS - START_TICKS);
  await until("what shows after the boot screen is prepared", async () => {
    const now = await prepared();
    return now.under > 0 && now.views;
  });
}

// After bootOnPausedClock and the last step done: the clock has moved QUIET_MS since the page's start, so
// the boot screen must still be up just before `floor`, leaving by `floor` + START_TICKS, and gone `fade`
// later.
async function bootLeavesAfter(page, floor, fade) {
  const boot = page.locator(".boot");
  await page.clock.runFor(floor - QUIET_MS - 1);
  expectEqual(
    await page.locator(".boot.leaving").count(),
    0,
    `the boot screen is not leaving before ${floor} ms`,
  );
  await page.clock.runFor(START_TICKS + 1);
  await page.locator(".boot.leaving").waitFor();
  await page.clock.runFor(fade - START_TICKS - 1);
  expectEqual(await boot.count(), 1, `the boot screen fades for ${fade} ms`);
  await page.clock.runFor(START_TICKS + 1);
  await boot.waitFor({ state: "detached" });
}

export const tests = [
  test(
    "the boot screen runs its four steps and lasts at least 2,100 + 550 ms",
    { reducedMotion: "no-preference" },
    async ({ page, url }) => {
      await bootOnPausedClock(page, url);
      const boot = page.locator('.boot[role="status"]');
      expectEqual(
        await texts(page.locator(".boot-word")),
        ["Vorn"],
        "product word",
      );
      expectEqual(
        await page.locator(".boot-tagline").textContent(),
        "Tes serveurs Pterodactyl, sur ton bureau",
        "tagline",
      );
      await page.locator(".boot-step.done").nth(3).waitFor();
      expectEqual(
        await texts(page.locator(".boot-label")),
        [
          "Ouverture du coffre de clés",
          "Aucun panel configuré",
          "Relevé des serveurs",
          "Prêt",
        ],
        "step labels without a panel",
      );
      expectEqual(
        await page.locator(".boot-bar > span").evaluate((e) => e.style.width),
        "100%",
        "progress bar",
      );
      // the product word is in once its letters have risen
      if (SHOTS) await page.waitForTimeout(900);
      // the boot screen looks the same in both themes
      await shoot(page, "boot", ["dark"]);
      expectTrue(await boot.isVisible(), "the boot screen waits for its floor");
      // what it covers is out of the keyboard's and a screen reader's reach until it leaves
      expectTrue(
        !(await page.locator(".splash").isVisible()),
        "the page under the boot screen is hidden",
      );
      await bootLeavesAfter(page, 2_100, 550);
      expectTrue(
        await page.locator(".splash").isVisible(),
        "the page shows once the boot screen has left",
      );
      expectEqual(
        await page.evaluate(() =>
          document.activeElement?.getAttribute("placeholder"),
        ),
        "Mon hébergeur",
        "the first-run form's name has the focus",
      );
    },
  ),

  test(
    "Ctrl+K under the boot screen opens the palette, whose field takes the focus as the page shows",
    { fake: true, reducedMotion: "reduce" },
    async ({ page, url }) => {
      await bootOnPausedClock(page, url);
      await page.keyboard.press("Control+K");
      await page.locator(".pal-input").waitFor({ state: "attached" });
      expectTrue(
        await page.evaluate(
          () => !document.activeElement?.classList.contains("pal-input"),
        ),
        "the page under the boot screen takes no focus",
      );
      await page.locator(".boot-step.done").nth(3).waitFor();
      await bootLeavesAfter(page, 500, 550);
      await page.keyboard.type("surv");
      expectEqual(
        await page.locator(".pal-input").inputValue(),
        "surv",
        "typed into the palette's field",
      );
    },
  ),

  test(
    "with reduced motion the boot floor is 500 ms, and a panel names its steps",
    { fake: true, reducedMotion: "reduce" },
    async ({ page, url }) => {
      await bootOnPausedClock(page, url);
      await page.locator(".boot-step.done").nth(3).waitFor();
      expectEqual(
        await texts(page.locator(".boot-label")),
        [
          "Ouverture du coffre de clés",
          "Connexion à Forge Hébergement",
          "Relevé de 4 serveur(s)",
          "Prêt",
        ],
        "step labels",
      );
      await bootLeavesAfter(page, 500, 550);
    },
  ),

  test(
    "the document draws the boot screen before any script runs, and the first render takes it over as it is",
    { storage: { "vorn.lang": "en" }, reducedMotion: "no-preference" },
    async ({ page, url, call }) => {
      const settings = await call("get_settings");
      await call("save_settings", {
        settings: { ...settings, language: "en" },
      });
      // the main script is held back until the drawn screen has been read
      let release;
      const held = new Promise((resolve) => (release = resolve));
      await page.route(/\/assets\/index-[\w-]+\.js$/, async (route) => {
        await held;
        await route.continue();
      });
      await page.goto(url, { waitUntil: "commit" });
      await page
        .locator(".boot-step.running .boot-label")
        .getByText("Opening the key vault")
        .waitFor();
      // the page's stylesheet (not held back) is in before what shows is read
      await until("the stylesheet is in", () =>
        page.evaluate(() =>
          [...document.querySelectorAll('link[rel="stylesheet"]')].every(
            (l) => l.sheet !== null,
          ),
        ),
      );
      expectEqual(
        await page.locator(".boot-tagline").innerText(),
        "Your Pterodactyl servers, on your desktop",
        "tagline",
      );
      expectEqual(
        await page.locator('.boot [lang="fr"]:visible').count(),
        0,
        "no French text shows",
      );
      expectEqual(await page.locator(".boot-step").count(), 4, "steps");
      // the drawn elements are marked, and the start of each of their animations noted
      const starts = () =>
        page.evaluate(() =>
          document
            .getAnimations()
            .filter((a) => a instanceof CSSAnimation)
            .map((a) => a.startTime),
        );
      await page.evaluate(() => {
        for (const e of document.querySelectorAll(".boot, .boot *"))
          e.__drawn = true;
      });
      // an animation has its start time once its first frame is drawn: compare only started ones
      let before = [];
      await until("the drawn animations start", async () => {
        before = await starts();
        return before.length > 0 && before.every((t) => t !== null);
      });
      release();
      await until(
        "the first render",
        async () => (await page.locator(".boot [lang]").count()) === 0,
      );
      const kept = await page.evaluate(() =>
        [
          ...document.querySelectorAll(
            ".boot, .boot-shape, .boot-letter, .boot-bar, .boot-step",
          ),
        ].every((e) => e.__drawn === true),
      );
      expectTrue(kept, "the first render keeps the drawn elements");
      expectEqual(
        (await starts()).filter((t) => !before.includes(t)),
        [],
        "no animation started again",
      );
      expectEqual(
        await page.locator(".boot-label").first().textContent(),
        "Opening the key vault",
        "first step",
      );
      await booted(page);
    },
  ),

  test(
    "the first run shows the splash, whose form adds a panel and opens it",
    { fake: true, panel: false },
    async ({ page, url, fake, call }) => {
      await page.goto(url);
      await booted(page);
      await page.locator(".splash h1").waitFor();
      expectEqual(
        await page.locator(".splash-box > p").textContent(),
        "Connecte ton premier panel Pterodactyl pour commencer.",
        "splash line",
      );
      expectEqual(
        await page.locator(".add-panel button", { hasText: "Annuler" }).count(),
        0,
        "no cancel on the splash",
      );
      await shoot(page, "splash");
      await page.getByPlaceholder("Mon hébergeur").fill("Forge");
      await page.locator(".add-panel input").nth(1).fill(fake.baseUrl);
      await page.getByPlaceholder("ptlc_…").fill("ptlc_wrongkey");
      await page.getByRole("button", { name: "Ajouter" }).click();
      await page.locator(".add-panel .error").waitFor();
      expectTrue(
        (await page.locator(".add-panel .error").textContent()).length > 0,
        "a refused key shows its message",
      );
      await page.getByPlaceholder("ptlc_…").fill(CLIENT_KEY);
      await page.getByRole("button", { name: "Ajouter" }).click();
      await page.locator(".list .list-title b").waitFor();
      expectEqual(
        await page.locator(".list .list-title b").textContent(),
        "Forge",
        "sidebar panel name",
      );
      await page.locator(".list .srv").nth(3).waitFor();
      expectEqual(
        (await call("list_panels")).map((p) => p.name),
        ["Forge"],
        "stored panels",
      );
      expectEqual(
        await page.locator(".panel-home h1").textContent(),
        "Forge",
        "panel home heading",
      );

      // from the rail the form is a dialog with a cancel button, closed by Escape
      await page.getByTitle("Ajouter un panel").click();
      const dialog = page.locator(".overlay form.dialog.add-panel");
      await dialog.getByRole("button", { name: "Annuler" }).waitFor();
      await page.waitForFunction(
        () =>
          document.activeElement?.getAttribute("placeholder") ===
          "Mon hébergeur",
      );
      await shoot(page, "add-panel-dialog");
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    },
  ),

  test(
    "Home and Panel home are filled from the fake panel",
    { fake: true },
    async ({ page, url, panel }) => {
      await page.goto(url);
      await booted(page);
      await page.locator(".home .kpis").waitFor();
      expectEqual(
        await page.locator(".kpi").nth(0).locator(".v").textContent(),
        "2 / 4",
        "servers online",
      );
      expectEqual(
        await page.locator(".kpi").nth(3).locator(".v").textContent(),
        "240 %",
        "cumulated CPU",
      );
      expectEqual(
        await page.locator(".kpi").nth(2).locator(".v").textContent(),
        "1,2 Go / 2,0 Go",
        "memory",
      );
      expectEqual(
        await page.locator(".pcard .pcard-name b").textContent(),
        "Forge Hébergement",
        "panel card",
      );
      expectEqual(
        await page.locator(".pcard .pbadge").textContent(),
        "FH",
        "initials",
      );
      const watch = await texts(page.locator(".witem .hchip"));
      expectEqual(watch, ["Mémoire", "CPU élevé"], "watch list reasons");
      expectEqual(
        await texts(page.locator(".witem .witem-text .muted")),
        [
          "Forge Hébergement · mémoire à 93 %",
          "Forge Hébergement · CPU à 195 % (limite 200 %)",
        ],
        "watch details",
      );
      await shoot(page, "home");

      await page.locator(".pcard").click();
      await page.locator(".panel-home").waitFor();
      expectEqual(
        await page.locator(".panel-home h1").textContent(),
        "Forge Hébergement",
        "panel home heading",
      );
      await page.locator(".list .srv").nth(3).waitFor();
      expectEqual(
        await texts(page.locator(".list .srv-label")),
        ["Survie", "Créatif", "Lobby", "Moddé"],
        "sidebar servers",
      );
      expectEqual(
        await texts(page.locator(".fcard-name")),
        ["Tous les serveurs"],
        "folder summary",
      );
      expectEqual(
        await page.locator(".fcard-count").textContent(),
        "2/4",
        "running over total",
      );
      expectEqual(
        await texts(page.locator(".panel-home tbody tr td:first-child")),
        ["Créatif", "Survie"],
        "top consumers by CPU",
      );
      const rail = page.locator(".rail-btn.on");
      expectEqual(
        await rail.textContent(),
        "FH",
        "the panel is marked on the rail",
      );
      expectTrue(
        (await rail.getAttribute("title")).startsWith(
          `Forge Hébergement\n${panel.base_url}`,
        ),
        "rail title",
      );
      await shoot(page, "panel-home");
      if (SHOTS) {
        // the smallest main window
        await page.setViewportSize({ width: 900, height: 600 });
        await shoot(page, "panel-home-narrow");
        await page.locator(".rail-home").click();
        await shoot(page, "home-narrow");
        await page.locator(".pcard").click();
        await page.setViewportSize({ width: 1200, height: 760 });
      }

      await page.locator(".hero-tools .btn").nth(1).click();
      await page
        .locator(".overlay .dialog h2", { hasText: "Forge Hébergement" })
        .waitFor();
      await shoot(page, "panel-settings");
    },
  ),

  test(
    "a power button of the quick access list sends the signal to the panel",
    { fake: true },
    async ({ page, url, call, fake, panel }) => {
      const settings = await call("get_settings");
      await call("save_settings", {
        settings: {
          ...settings,
          pinned: [`${panel.id}/c3d4e5f6`, `${panel.id}/a1b2c3d4`],
        },
      });
      await page.goto(url);
      await booted(page);
      await page.locator(".qs-row").nth(1).waitFor();
      expectEqual(
        await texts(page.locator(".qs-name")),
        ["Lobby", "Survie"],
        "pinned servers",
      );
      expectEqual(
        await page
          .locator(".qs-row")
          .nth(0)
          .locator(".mini")
          .getAttribute("title"),
        "Démarrer",
        "offline: start",
      );
      expectEqual(
        await page
          .locator(".qs-row")
          .nth(1)
          .locator(".mini")
          .evaluateAll((b) => b.map((e) => e.title)),
        ["Redémarrer", "Arrêter"],
        "running: restart and stop",
      );
      await page.locator(".qs-row").nth(0).locator(".mini").click();
      const power = await until("the power request", async () => {
        const sent = (await fake.requests()).filter(
          (r) => r.path === "/api/client/servers/c3d4e5f6/power",
        );
        return sent.length > 0 && sent;
      });
      expectEqual(power.length, 1, "power requests");
      expectEqual(JSON.parse(power[0].body), { signal: "start" }, "signal");
      // 1.5 s later the page asks again, and the action shows in the activity
      await page
        .locator(".timeline .ev", { hasText: "démarré depuis Vorn" })
        .waitFor();
      expectEqual(
        await page.locator(".timeline .ev .ev-text").first().textContent(),
        "Lobby démarré depuis Vorn · Forge Hébergement",
        "event text",
      );
      await shoot(page, "home-activity");
    },
  ),

  test(
    "folders are created, renamed, coloured and filled by drag and drop",
    { fake: true },
    async ({ page, url, panel, dataDir }) => {
      await page.goto(url);
      await booted(page);
      await page.locator(".rail-btn", { hasText: "FH" }).click();
      await page.locator(".list .srv").nth(3).waitFor();
      const layoutFile = () =>
        JSON.parse(
          readFileSync(join(dataDir, `layout-${panel.id}.json`), "utf8"),
        );
      const saved = async (check, what) => {
        try {
          await until(what, () => {
            try {
              return check(layoutFile());
            } catch {
              return false; // not written yet
            }
          });
        } catch {
          throw new Error(
            `layout file: ${what}: ${JSON.stringify(layoutFile())}`,
          );
        }
      };

      await page.getByTitle("Nouveau dossier").click();
      const prompt = page.locator(".overlay form.dialog.small");
      expectTrue(
        await prompt.getByRole("button", { name: "OK" }).isDisabled(),
        "OK is disabled while empty",
      );
      await prompt.locator("input").fill("   ");
      expectTrue(
        await prompt.getByRole("button", { name: "OK" }).isDisabled(),
        "OK is disabled for spaces",
      );
      await prompt.locator("input").fill("  Survie  ");
      await prompt.getByRole("button", { name: "OK" }).click();
      await page
        .locator(".folder .folder-name", { hasText: "Survie" })
        .waitFor();
      await saved(
        (l) => l.folders.length === 1 && l.folders[0].name === "Survie",
        "folder added",
      );
      expectEqual(
        await page.locator(".folder .folder-empty").textContent(),
        "Glisse des serveurs ici.",
        "empty folder",
      );

      // renamed as a quick user does: the name typed and Enter pressed right after the click, over the
      // old name that the prompt shows selected
      await page.locator(".folder-head").hover();
      await page.getByTitle("Renommer").click();
      await page.keyboard.type("Jeux");
      await page.keyboard.press("Enter");
      await page.locator(".folder .folder-name", { hasText: "Jeux" }).waitFor();
      await saved((l) => l.folders[0].name === "Jeux", "folder renamed");

      await page.locator(".folder-head").hover();
      await page.getByTitle("Couleur du dossier").click();
      await page.locator(".color-menu").waitFor();
      await shoot(page, "sidebar-colour-menu");
      await page.getByLabel("Couleur #34d399").click();
      await saved((l) => l.folders[0].color === "#34d399", "folder coloured");
      expectEqual(
        await page
          .locator(".folder")
          .evaluate((e) => getComputedStyle(e).borderLeftColor),
        "rgb(52, 211, 153)",
        "folder border colour",
      );

      // drag two servers into the folder, the second before the first
      await page
        .locator(".srv", { hasText: "Lobby" })
        .dragTo(page.locator(".folder"));
      await saved(
        (l) => l.folders[0].servers.join() === "c3d4e5f6",
        "server dropped on the folder",
      );
      await page
        .locator(".srv", { hasText: "Survie" })
        .dragTo(page.locator(".folder .srv", { hasText: "Lobby" }));
      await saved(
        (l) => l.folders[0].servers.join() === "a1b2c3d4,c3d4e5f6",
        "server dropped before a row",
      );
      expectEqual(
        await texts(page.locator(".folder .srv-label")),
        ["Survie", "Lobby"],
        "folder rows",
      );
      expectEqual(
        await page.locator(".unfiled-head").textContent(),
        "Sans dossier · 2",
        "unfiled heading",
      );

      // hide a server through its menu, then bring it back
      await page.locator(".srv", { hasText: "Moddé" }).hover();
      await page.getByLabel("Actions pour Moddé").click();
      await page.locator(".menu .menu-title").first().waitFor();
      await shoot(page, "sidebar-server-menu");
      await page
        .locator(".menu button", { hasText: "Masquer ce serveur" })
        .click();
      await saved((l) => l.hidden.join() === "d4e5f6a7", "server hidden");
      expectEqual(
        await page.locator(".list-title .pill").textContent(),
        "3",
        "count without the hidden server",
      );
      await page.getByTitle("Afficher les serveurs masqués").click();
      expectEqual(
        await page.locator(".srv.hidden .tag").textContent(),
        "masqué",
        "hidden tag",
      );
      await shoot(page, "sidebar");

      // folder deleted: its servers go back to no folder
      await page.locator(".folder-head").hover();
      await page.getByTitle("Supprimer le dossier").click();
      await page.locator(".overlay form.dialog.small .btn.danger").click();
      await saved((l) => l.folders.length === 0, "folder deleted");
    },
  ),

  test(
    "the panel settings set and remove the admin key, and remove the panel",
    { fake: true },
    async ({ page, url, fake, call }) => {
      await page.goto(url);
      await booted(page);
      await page.locator(".rail-btn", { hasText: "FH" }).click();
      await page.locator(".list .srv").nth(3).waitFor();
      await page.getByTitle("Réglages du panel").click();
      const dialog = page.locator(".overlay .dialog", {
        hasText: "Clé administrateur (API Application)",
      });
      await dialog.waitFor();
      const save = dialog.locator('button[type="submit"]');
      await dialog.locator('input[type="password"]').fill("   ");
      expectTrue(await save.isDisabled(), "a blank key cannot be sent");
      await dialog.locator('input[type="password"]').fill("ptlc_notanadminkey");
      await save.click();
      await dialog.locator(".error").waitFor();
      await dialog.locator('input[type="password"]').fill(ADMIN_KEY);
      await save.click();
      await dialog
        .locator(".btn.danger", { hasText: "Retirer la clé" })
        .waitFor();
      expectEqual(
        await save.textContent(),
        "Remplacer",
        "submit once a key exists",
      );
      expectEqual(
        await dialog.locator('input[type="password"]').inputValue(),
        "",
        "field emptied",
      );
      expectEqual(
        (await call("list_panels"))[0].has_admin,
        true,
        "stored admin flag",
      );
      await shoot(page, "panel-settings-admin");
      await dialog.getByRole("button", { name: "Fermer" }).click();

      expectTrue(
        (await page.locator(".panel-home .hero p").textContent()).endsWith(
          " · 🛡 clé admin",
        ),
        "admin mark",
      );
      await page.locator(".seg button", { hasText: "Tous" }).click();
      await until('the scope "all" lists every server of the panel', async () =>
        (await fake.requests()).some(
          (r) => r.path === "/api/client" && r.query.includes("type=admin-all"),
        ),
      );

      await page.getByTitle("Réglages du panel").click();
      await dialog
        .locator(".btn.danger", { hasText: "Retirer la clé" })
        .click();
      await page
        .locator(".overlay form.dialog.small", {
          hasText: "Retirer la clé admin de ce panel ?",
        })
        .waitFor();
      await page.locator(".overlay form.dialog.small .btn.danger").click();
      await dialog
        .locator('button[type="submit"]', { hasText: "Enregistrer" })
        .waitFor();
      expectEqual(
        await page.locator(".list-scope").count(),
        0,
        "the scope switch left with the key",
      );

      await dialog
        .locator(".btn.danger", { hasText: "Supprimer ce panel de Vorn" })
        .click();
      await page.locator(".overlay form.dialog.small .btn.danger").click();
      await page.locator(".splash").waitFor();
      expectEqual(await call("list_panels"), [], "stored panels");
    },
  ),

  test(
    "of two quick scope changes only the last answer shows",
    {
      fake: true,
      // every server of the panel, one of them slow to report its resources
      script: {
        ...FAKE_SCRIPT,
        allServers: [
          ...FAKE_SCRIPT.servers,
          fakeServer("e5f6a7b8", "Autre", 25570),
        ],
        resources: {
          ...FAKE_SCRIPT.resources,
          e5f6a7b8: stats("running", 1, MIB, MIB),
        },
        resourceDelaysMs: { e5f6a7b8: 2_000 },
      },
    },
    async ({ page, url, call, panel }) => {
      await call("set_admin_key", { panelId: panel.id, apiKey: ADMIN_KEY });
      await page.goto(url);
      await booted(page);
      await page.locator(".rail-btn", { hasText: "FH" }).click();
      await page.locator(".list .srv").nth(3).waitFor();
      const seg = page.locator('.seg[aria-label="Portée"]');
      await watch(page, ".list .srv-label");
      await seg.getByRole("button", { name: "Tous" }).click();
      await seg.getByRole("button", { name: "Mes serveurs" }).click();
      // the slower answer, the only one with every server, has reached the page's code
      await until('the "all" answer', async () =>
        (await answers(page, "list_servers")).some((a) =>
          a.text.includes("Autre"),
        ),
      );
      expectEqual(
        await texts(page.locator(".list .srv-label")),
        ["Survie", "Créatif", "Lobby", "Moddé"],
        'own servers after the slower "all" answer',
      );
      expectEqual(
        (await seen(page, ".list .srv-label")).filter((labels) =>
          labels.includes("Autre"),
        ),
        [],
        'the "all" list never showed',
      );
      await seg.getByRole("button", { name: "Tous" }).click();
      await page.locator(".list .srv-label", { hasText: "Autre" }).waitFor();
    },
  ),

  test(
    "Ctrl+K opens the palette, which finds and runs entries",
    { fake: true },
    async ({ page, url }) => {
      await page.goto(url);
      await booted(page);
      await page.locator(".home .kpis").waitFor();
      await page.keyboard.press("Control+K");
      const input = page.locator(".pal-input");
      await input.waitFor();
      await page.waitForFunction(() =>
        document.activeElement?.classList.contains("pal-input"),
      );
      expectEqual(
        (await texts(page.locator(".pal-label"))).slice(0, 2),
        ["Accueil Vorn", "Forge Hébergement"],
        "entries before typing",
      );
      await shoot(page, "palette");

      await input.fill("redemarrer surv");
      expectEqual(
        await page.locator(".pal-item.active .pal-label").textContent(),
        "Redémarrer Survie",
        "best match",
      );
      await input.press("Enter");
      await page.locator(".pal-confirm").waitFor();
      await input.press("Escape");
      await page.locator(".pal-confirm").waitFor({ state: "detached" });
      expectTrue(
        await input.isVisible(),
        "Escape cancels the confirmation only",
      );

      await input.fill("lobby");
      await input.press("Enter");
      await input.waitFor({ state: "detached" });
      await page
        .locator(".srv.selected .srv-label", { hasText: "Lobby" })
        .waitFor();
      expectEqual(
        await page.evaluate(() => localStorage.getItem("vorn.paletteRecent")),
        JSON.stringify([
          `${await page.evaluate(() => localStorage.getItem("vorn.lastPanel"))}/c3d4e5f6`,
        ]),
        "recent servers",
      );

      // Ctrl+K is taken before text fields see it, and toggles
      await page.locator(".list .search").focus();
      await page.keyboard.press("Control+K");
      await input.waitFor();
      await page.keyboard.press("Control+K");
      await input.waitFor({ state: "detached" });
      expectEqual(
        await page.locator(".list .search").inputValue(),
        "",
        "the search field saw nothing",
      );

      // a name typed right after Ctrl+K, as fast as the keys go: every key reaches the palette
      await page.keyboard.press("Control+K");
      await page.keyboard.type("lobby");
      expectEqual(
        await input.inputValue(),
        "lobby",
        "the keys typed right after Ctrl+K",
      );
      expectEqual(
        await page.locator(".list .search").inputValue(),
        "",
        "none went to the search field",
      );
    },
  ),

  test(
    "polling stops while the page is hidden and resumes when shown",
    { fake: true },
    async ({ page, url }) => {
      // the page's timers move only when the test moves its clock
      await bootOnPausedClock(page, url);
      await page.locator(".boot-step.done").nth(3).waitFor();
      await page.clock.runFor(5_000);
      await booted(page);
      const POLLS = ["overview", "list_servers"];
      const polls = async () =>
        (await sentCommands(page)).filter((c) => POLLS.includes(c));
      // every poll sent so far has been answered and taken in by the page; an overview poll also asks
      // for the recent events, and it counts as under way until both are in
      const UNDER_WAY = [...POLLS, "recent_events"];
      const settled = async () => {
        const answered = (await answers(page)).filter((a) =>
          UNDER_WAY.includes(a.name),
        ).length;
        const sent = (await sentCommands(page)).filter((c) =>
          UNDER_WAY.includes(c),
        ).length;
        return answered === sent;
      };
      // a poll is skipped while the previous one is under way: each answer is taken in before the next tick
      for (let round = 1; round <= 3; round++) {
        await until(`answers before tick ${round}`, settled);
        const before = (await polls()).filter((c) => c === "overview").length;
        await page.clock.runFor(15_400);
        await until(
          `overview polled at tick ${round}`,
          async () =>
            (await polls()).filter((c) => c === "overview").length > before,
        );
      }
      await until("answers before hiding", settled);
      const hiddenFrom = await page.evaluate(() => {
        const from = window.__e2e.sent.length;
        Object.defineProperty(document, "hidden", {
          configurable: true,
          get: () => true,
        });
        document.dispatchEvent(new Event("visibilitychange"));
        return from;
      });
      await page.clock.runFor(46_000);
      expectEqual(
        (await sentCommands(page))
          .slice(hiddenFrom)
          .filter((c) => POLLS.includes(c)),
        [],
        "requests while hidden",
      );
      const shownFrom = await page.evaluate(() => {
        const from = window.__e2e.sent.length;
        Object.defineProperty(document, "hidden", {
          configurable: true,
          get: () => false,
        });
        document.dispatchEvent(new Event("visibilitychange"));
        return from;
      });
      await page.clock.runFor(16_000);
      await until("polling resumed", async () => {
        const after = (await sentCommands(page)).slice(shownFrom);
        return after.includes("overview") && after.includes("list_servers");
      });
    },
  ),

  test(
    "the settings switch the theme and the language, and name the platform",
    { fake: true },
    async ({ page, url, call }) => {
      await page.goto(url);
      await booted(page);
      await page.getByTitle("Paramètres et sauvegarde").click();
      const dialog = page.locator(".dialog.app-settings");
      await dialog.waitFor();
      await dialog
        .locator(".actions .muted", { hasText: "Vorn 1.0.1 · linux" })
        .waitFor();
      expectEqual(
        await texts(
          dialog.locator('[role="radiogroup"]').first().locator("label"),
        ),
        ["Comme Linux", "☀ Clair", "☾ Sombre"],
        "theme choices",
      );
      await dialog.getByText("☾ Sombre").click();
      expectEqual(
        await page.evaluate(() => document.documentElement.dataset.theme),
        "dark",
        "dark theme",
      );
      expectEqual(
        await page.evaluate(
          () => getComputedStyle(document.body).backgroundColor,
        ),
        "rgb(11, 13, 18)",
        "dark body",
      );
      await until(
        "the dark theme stored",
        async () => (await call("get_settings")).theme === "dark",
      );
      await dialog.getByText("☀ Clair").click();
      expectEqual(
        await page.evaluate(
          () => getComputedStyle(document.body).backgroundColor,
        ),
        "rgb(243, 244, 247)",
        "light body",
      );
      await shoot(page, "app-settings");

      await Promise.all([
        page.waitForEvent("load"),
        dialog.getByText("English").click(),
      ]);
      await booted(page);
      expectEqual(
        await page.evaluate(() => document.documentElement.lang),
        "en",
        "page language after the reload",
      );
      expectEqual(
        (await call("get_settings")).language,
        "en",
        "stored language",
      );
      await page.locator(".home .kpis").waitFor();
      await shoot(page, "home-en");
    },
  ),

  test(
    "the page speaks English when the stored language and the settings say English",
    { storage: { "vorn.lang": "en" } },
    async ({ page, url, call }) => {
      // the settings' language wins at boot; a host without settings leaves the stored one
      const settings = await call("get_settings").catch(() => null);
      if (settings)
        await call("save_settings", {
          settings: { ...settings, language: "en" },
        });
      // the boot screen stays while the tagline is read
      await bootOnPausedClock(page, url);
      expectEqual(
        await page.locator(".boot-tagline").textContent(),
        "Your Pterodactyl servers, on your desktop",
        "tagline",
      );
      await page.locator(".boot-step.done").nth(3).waitFor();
      await page.clock.runFor(5_000);
      await booted(page);
      expectEqual(
        await page.locator(".splash-box > p").textContent(),
        "Connect your first Pterodactyl panel to get started.",
        "splash line",
      );
      expectEqual(
        await page.locator(".add-panel h2").textContent(),
        "Add a panel",
        "form heading",
      );
      await shoot(page, "splash-en");
    },
  ),

  test(
    "the update banner appears 15 s after the main view with a found update, and the settings row checks by hand",
    {
      fake: true,
      update: {
        version: "1.2.0",
        current: "1.0.1",
        notes: "Corrections et nouveautés",
      },
    },
    async ({ page, url }) => {
      await bootOnPausedClock(page, url);
      await page.locator(".boot-step.done").nth(3).waitFor();
      await page.clock.runFor(3_000);
      await booted(page);
      await page.clock.runFor(10_000);
      expectEqual(
        (await sentCommands(page)).filter((c) => c === "update_check"),
        [],
        "checks before 15 s",
      );
      await page.clock.runFor(6_000);
      const banner = page.locator(".update-banner");
      await banner.waitFor();
      expectTrue(
        (await banner.textContent()).includes(
          "Vorn 1.2.0 est disponible (tu as la 1.0.1).",
        ),
        "banner text",
      );
      expectEqual(
        await banner.locator(".update-notes").textContent(),
        "Corrections et nouveautés",
        "notes",
      );
      await shoot(page, "update-banner");
      await banner.getByLabel("Masquer").click();
      await banner.waitFor({ state: "detached" });

      await page.getByTitle("Paramètres et sauvegarde").click();
      await page
        .getByRole("button", { name: "Rechercher une mise à jour" })
        .click();
      await page
        .locator(".app-settings .update-found", {
          hasText: "Vorn 1.2.0 est disponible",
        })
        .waitFor();
      expectEqual(
        await page.locator(".update-banner").count(),
        0,
        "the dismissed banner stays hidden",
      );
    },
  ),

  test(
    "a stored language other than the settings one reloads the page once, in the settings language",
    { fake: true, storage: { "vorn.lang": "en" } },
    async ({ page, url }) => {
      await page.goto(url);
      await page.waitForFunction(() => document.documentElement.lang === "fr");
      await booted(page);
      await page.locator(".home .kpis").waitFor();
      // the settings have been taken in by the second document, which stays
      await until(
        "the settings answer",
        async () => (await answers(page, "get_settings")).length > 0,
      );
      expectEqual(
        await page.evaluate(() => [
          window.__e2e.documents,
          window.__e2e.leaving,
        ]),
        [2, false],
        "page loads, and the last one staying",
      );
      expectEqual(
        await page.evaluate(() => localStorage.getItem("vorn.lang")),
        "fr",
        "stored language",
      );
    },
  ),

  test(
    "the page loads under its content-security policy and refuses calls without the token",
    {},
    async ({ page, url, problems }) => {
      await page.goto(url);
      await booted(page);
      const csp = await page
        .locator('meta[http-equiv="Content-Security-Policy"]')
        .getAttribute("content");
      expectTrue(/script-src 'self'(;|$)/.test(csp), `script-src: ${csp}`);
      const status = await page.evaluate(async () => {
        const res = await fetch("/ipc/app_info", {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: "{}",
        });
        return res.status;
      });
      expectEqual(status, 401, "status without the token");
      // an inline script is refused by the policy
      const ran = await page.evaluate(() => {
        const s = document.createElement("script");
        s.textContent = "window.__inline = true";
        document.body.appendChild(s);
        return window.__inline === true;
      });
      expectEqual(ran, false, "inline script ran");
      // the refusal itself is reported on the console
      problems.length = 0;
    },
  ),

  test(
    "names from the panel are shown as text, never as markup",
    { fake: true, panel: false },
    async ({ page, url, call, fake }) => {
      await call("add_panel", {
        name: '<img src=x onerror="window.__pwned=1">',
        baseUrl: fake.baseUrl,
        apiKey: CLIENT_KEY,
      });
      await page.goto(url);
      await booted(page);
      await page.locator(".pcard").waitFor();
      expectEqual(
        await page.locator(".pcard img").count(),
        0,
        "no element from the name",
      );
      expectEqual(
        await page.locator(".pcard-name b").textContent(),
        '<img src=x onerror="window.__pwned=1">',
        "name as text",
      );
      expectEqual(
        await page.evaluate(() => window.__pwned),
        undefined,
        "nothing ran",
      );
    },
  ),

  test(
    "a views script that cannot be fetched: tried a few times, then the window says so and reloads on demand",
    { fake: true },
    async ({ page, url, problems }) => {
      const VIEWS = /\/assets\/views-[^/]*\.js$/;
      const refused = [];
      await page.route(VIEWS, (route) => {
        refused.push(route.request().url());
        return route.abort();
      });
      await page.goto(url);
      await booted(page);
      const notice = page.locator('.later-failure[role="alert"]');
      await notice.waitFor();
      expectEqual(
        await notice.locator("p").textContent(),
        "Une partie de l'interface n'a pas pu être chargée.",
        "notice",
      );
      // each of the three tries asks for it again
      expectTrue(
        refused.length >= 3,
        `the views script asked for ${refused.length} time(s)`,
      );
      await shoot(page, "views-failed");
      // a panel's home too, in the column it fills, though the sidebar (of the same script) is missing
      await page.locator(".rail-btn", { hasText: "FH" }).click();
      await until(
        "the panel's notice, right of the sidebar's column",
        async () => {
          const box = await page
            .locator("main.later-failed")
            .boundingBox()
            .catch(() => null);
          return box !== null && box.x === 64 + 280;
        },
      );
      await page.unroute(VIEWS);
      await notice.getByRole("button", { name: "↻ Recharger" }).click();
      await page.locator(".pcard").waitFor();
      expectEqual(await notice.count(), 0, "no notice after the reload");
      // what the refusals printed on the console
      const expected = (p) =>
        /Failed to load resource|dynamically imported module|net::ERR_FAILED/.test(
          p,
        );
      expectTrue(
        problems.every(expected),
        `only the refusals on the console: ${problems}`,
      );
      problems.length = 0;
    },
  ),
];
