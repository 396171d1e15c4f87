// Browser tests of the server screen's access, activity, network and settings tabs against the fake
// panel's client API, whose changes stay in its script so that the next list shows them.
import {
  FAKE_SCRIPT,
  booted,
  expectEqual,
  expectText,
  expectTrue,
  shoot,
  test,
  texts,
} from "./harness.mjs";

const SURVIE = "a1b2c3d4";

async function openTab(page, url, tab) {
  await page.goto(url);
  await booted(page);
  await page.locator(".pcard").click();
  await page.locator(".list .srv", { hasText: "Survie" }).click();
  await page.locator(".server-screen").waitFor();
  await page.locator(".srv-tabs .tab", { hasText: tab }).click();
}

// Answers the confirmation or prompt whose text starts with `question`.
async function answer(page, question, button = "OK") {
  const dialog = page.locator(".overlay .dialog", { hasText: question });
  await dialog.waitFor();
  await dialog.getByRole("button", { name: button }).click();
  await dialog.waitFor({ state: "detached" });
}

const requestsTo = async (fake, tail) =>
  (await fake.requests())
    .filter((r) => r.path.startsWith(`/api/client/servers/${SURVIE}/${tail}`))
    .map(
      (r) =>
        `${r.method} ${r.path.slice(`/api/client/servers/${SURVIE}`.length)}`,
    );

const activityEntry = (i, event, actor, over = {}) => ({
  id: `act-${i}`,
  batch: null,
  event,
  is_api: false,
  ip: "203.0.113.7",
  description: null,
  properties: {},
  has_additional_metadata: false,
  timestamp: new Date(Date.UTC(2026, 11, 14, 1, 0) - i * 60_000).toISOString(),
  relationships: actor
    ? {
        actor: {
          object: "user",
          attributes: { username: actor, email: `${actor}@example.com` },
        },
      }
    : {},
  ...over,
});

const ACTIVITY = [
  activityEntry(0, "server:power.start", "ada"),
  activityEntry(1, "server:file.rename", "bob", {
    properties: {
      directory: "/plugins",
      files: [
        { from: "a", to: "b" },
        { from: "c", to: "d" },
        { from: "e", to: "f" },
        { from: "g", to: "h" },
      ],
    },
  }),
  activityEntry(2, "server:foo.bar", null, { is_api: true, ip: null }),
  ...Array.from({ length: 48 }, (_, i) =>
    activityEntry(3 + i, "server:console.command", "ada", {
      properties: { command: `say ${3 + i}` },
    }),
  ),
];

export const tests = [
  test(
    "server tabs: network adds a port up to the limit, notes it, makes it primary and removes the old one",
    { fake: true },
    async ({ page, url, fake }) => {
      await openTab(page, url, "Réseau");
      const rows = page.locator(".mg.net tbody tr");
      await rows.first().waitFor();
      // the limit comes with the server's details, read apart from the list
      await expectText(
        page.locator(".mg.net .mg-bar .muted"),
        "1 / 3 adresse(s)",
        "count",
      );
      expectEqual(
        await rows.first().getByRole("button", { name: "Retirer" }).count(),
        0,
        "primary has no Retirer",
      );

      const add = page.getByRole("button", { name: "+ Ajouter un port" });
      await add.click();
      await rows.nth(1).waitFor();
      await add.click();
      await rows.nth(2).waitFor();
      await expectText(
        page.locator(".mg.net .mg-bar .muted"),
        "3 / 3 adresse(s)",
        "count at the limit",
      );
      expectTrue(await add.isDisabled(), "add disabled at the limit");
      expectEqual(
        await add.getAttribute("title"),
        "Limite d'adresses atteinte",
        "add title",
      );

      await rows
        .nth(1)
        .getByRole("button", { name: "+ ajouter une note" })
        .click();
      const prompt = page.locator(".overlay .dialog", {
        hasText: "Note pour 127.0.0.1:25566 (ex. « Dynmap », « RCON »)",
      });
      await prompt.locator("input").fill("  Dynmap ");
      await prompt.getByRole("button", { name: "OK" }).click();
      await rows.nth(1).getByRole("button", { name: "Dynmap" }).waitFor();
      await shoot(page, "server-network");

      await rows
        .nth(1)
        .getByRole("button", { name: "Définir principale" })
        .click();
      await answer(
        page,
        "Faire de 127.0.0.1:25566 l'adresse principale ? Les joueurs se connecteront sur ce port après le prochain redémarrage.",
      );
      await page
        .locator(".mg.net tbody tr:first-child .mono", {
          hasText: "127.0.0.1:25566",
        })
        .waitFor();

      await rows.nth(1).getByRole("button", { name: "Retirer" }).click();
      await answer(page, "Retirer le port 127.0.0.1:25565 de ce serveur ?");
      await page
        .locator(".mg.net .mg-bar .muted", { hasText: "2 / 3" })
        .waitFor();
      expectEqual(
        await texts(page.locator(".mg.net tbody .mono")),
        ["127.0.0.1:25566", "127.0.0.1:25567"],
        "addresses left",
      );
      expectEqual(
        (await requestsTo(fake, "network")).filter((r) => !r.startsWith("GET")),
        [
          "POST /network/allocations",
          "POST /network/allocations",
          "POST /network/allocations/25566",
          "POST /network/allocations/25566/primary",
          "DELETE /network/allocations/25565",
        ],
        "changes sent",
      );
    },
  ),

  test(
    "server tabs: settings show the SFTP details, rename the server and reinstall it after the confirmation",
    { fake: true },
    async ({ page, url, fake }) => {
      await openTab(page, url, "Paramètres");
      const values = page.locator(".mg.settings dd .mono");
      await page
        .locator(".mg.settings dd .mono", { hasText: "sftp://" })
        .waitFor();
      expectEqual(
        await texts(values),
        [
          "127.0.0.1:2022",
          `gerant.${SURVIE}`,
          `sftp://gerant.${SURVIE}@127.0.0.1:2022`,
          SURVIE,
          "Node 1",
          "ghcr.io/example/java:17",
        ],
        "details",
      );

      const save = page.getByRole("button", {
        name: "Enregistrer",
        exact: true,
      });
      expectTrue(await save.isDisabled(), "nothing to save");
      await page.getByPlaceholder("Nom", { exact: true }).fill("   ");
      expectTrue(await save.isDisabled(), "a blank name cannot be saved");
      await page.getByPlaceholder("Nom", { exact: true }).fill("Survie 2");
      await page
        .getByPlaceholder("Description (facultative)")
        .fill("Monde principal");
      await save.click();
      await page.getByText("✓ Enregistré").waitFor();
      await page.locator(".list .srv", { hasText: "Survie 2" }).waitFor();
      await shoot(page, "server-settings");

      await page
        .getByRole("button", { name: "Réinstaller le serveur" })
        .click();
      await answer(
        page,
        "Réinstaller « Survie 2 » ? Le serveur est arrêté et le script d'installation de l'egg est relancé",
      );
      await page
        .getByText("✓ Réinstallation lancée : suis-la dans la console.")
        .waitFor();
      const log = await fake.requests();
      const rename = log.find((r) => r.path.endsWith("/settings/rename"));
      expectEqual(
        JSON.parse(rename.body),
        { description: "Monde principal", name: "Survie 2" },
        "rename body",
      );
      expectEqual(
        await requestsTo(fake, "settings/reinstall"),
        ["POST /settings/reinstall"],
        "reinstall",
      );
    },
  ),

  test(
    "server tabs: access invites a sub-user, changes the permissions and removes the access",
    { fake: true },
    async ({ page, url, fake }) => {
      await openTab(page, url, "Accès");
      await page
        .getByText("Personne d'autre n'a accès à ce serveur.", { exact: false })
        .waitFor();

      await page.getByRole("button", { name: "+ Inviter" }).click();
      const dialog = page.locator(".perms-dialog");
      await dialog.getByText("2 permission(s)").waitFor();
      expectEqual(
        await texts(dialog.locator("legend")),
        ["Contrôle du serveur 1/3", "Fichiers 0/1", "Sous-utilisateurs 0/3"],
        "groups",
      );
      const invite = dialog.getByRole("button", {
        name: "Inviter",
        exact: true,
      });
      await dialog.getByPlaceholder("joueur@exemple.fr").fill("ami@example");
      expectTrue(
        await invite.isDisabled(),
        "an address without a dot after @ is refused",
      );
      await dialog
        .getByPlaceholder("joueur@exemple.fr")
        .fill("ami@example.com");
      await invite.click();
      await dialog.waitFor({ state: "detached" });
      const row = page.locator(".mg.access tbody tr", {
        hasText: "ami@example.com",
      });
      await row.waitFor();
      expectEqual(
        await texts(row.locator("td")),
        [
          "ami@example.comami",
          "Non",
          "2",
          "14/12/2026 03:00",
          "Permissions Retirer",
        ],
        "row",
      );

      await row.getByRole("button", { name: "Permissions" }).click();
      await dialog.getByText("Permissions de ami@example.com").waitFor();
      await dialog
        .locator("legend", { hasText: "Fichiers" })
        .locator("input")
        .check();
      await dialog.getByText("3 permission(s)").waitFor();
      await dialog.getByRole("button", { name: "Enregistrer" }).click();
      await dialog.waitFor({ state: "detached" });
      await row.locator("td", { hasText: /^3$/ }).waitFor();

      await row.getByRole("button", { name: "Retirer" }).click();
      await answer(page, "Retirer l'accès de ami@example.com à ce serveur ?");
      await page
        .getByText("Personne d'autre n'a accès à ce serveur.", { exact: false })
        .waitFor();

      const log = (await fake.requests()).filter(
        (r) => r.path.includes("/users") && r.method !== "GET",
      );
      expectEqual(
        log.map((r) => [
          r.method,
          r.path.replace(/[0-9a-f-]{36}$/, "UUID"),
          r.body ? JSON.parse(r.body) : null,
        ]),
        [
          [
            "POST",
            `/api/client/servers/${SURVIE}/users`,
            {
              email: "ami@example.com",
              permissions: ["control.console", "websocket.connect"],
            },
          ],
          [
            "POST",
            `/api/client/servers/${SURVIE}/users/UUID`,
            {
              permissions: [
                "control.console",
                "file.read",
                "websocket.connect",
              ],
            },
          ],
          ["DELETE", `/api/client/servers/${SURVIE}/users/UUID`, null],
        ],
        "requests",
      );
    },
  ),

  test(
    "server tabs: activity reads each event as a sentence, filters what is loaded and appends older pages",
    {
      fake: true,
      script: { ...FAKE_SCRIPT, activity: { [SURVIE]: ACTIVITY } },
    },
    async ({ page, url, fake }) => {
      await openTab(page, url, "Activité");
      const rows = page.locator(".act-row");
      await rows.nth(2).waitFor();
      expectEqual(await rows.count(), 50, "first page");
      expectEqual(
        await texts(rows.nth(0).locator(".act-text")),
        ["ada a démarré le serveur"],
        "known event",
      );
      expectEqual(
        await texts(rows.nth(1).locator(".act-text > div")),
        [
          "bob a renommé / déplacé des fichiers",
          "/plugins/ a → b, c → d, e → f +1",
        ],
        "files detail",
      );
      expectEqual(
        await texts(rows.nth(2).locator(".act-text")),
        ["Système server:foo.bar API"],
        "unknown event",
      );
      expectEqual(
        await rows.nth(2).locator(".act-icon").textContent(),
        "⚙",
        "unknown icon",
      );
      expectEqual(
        await texts(rows.nth(0).locator(".act-when span")),
        ["14/12/2026 02:00", "203.0.113.7"],
        "when",
      );
      await shoot(page, "server-activity");

      const filter = page.getByPlaceholder("Filtrer…");
      await filter.fill("BOB@");
      await page.getByText("Aucun résultat.").waitFor();
      await filter.fill(" Bob ");
      await page.getByText("Aucun résultat.").waitFor({ state: "detached" });
      expectEqual(
        await texts(rows.locator(".act-text b")),
        ["bob"],
        "filtered on the actor",
      );
      await filter.fill("");

      await page.getByRole("button", { name: "Plus ancien" }).click();
      await rows.nth(50).waitFor();
      expectEqual(
        await page.getByRole("button", { name: "Plus ancien" }).count(),
        0,
        "no more pages",
      );
      await page.getByRole("button", { name: "↻ Actualiser" }).click();
      await rows.nth(50).waitFor({ state: "detached" });
      const pages = (await fake.requests())
        .filter((r) => r.path.endsWith("/activity"))
        .map((r) => new URLSearchParams(r.query).get("page"));
      expectEqual(pages, ["1", "2", "1"], "pages asked");
    },
  ),
];
