// Browser tests of the server screen's backups, databases, schedules and start-up tabs against the fake
// panel: lists, creation, edits, deletion and the questions asked first.
import {
  FAKE_SCRIPT,
  MIB,
  booted,
  expectEqual,
  expectText,
  expectTrue,
  shoot,
  test,
  texts,
  until,
} from "./harness.mjs";

const SURVIE = "a1b2c3d4";

// The fake panel's script with Survie's limits and the given per-server lists.
function scriptWith(
  extra,
  limits = { databases: 2, allocations: 1, backups: 3 },
) {
  return {
    ...FAKE_SCRIPT,
    servers: FAKE_SCRIPT.servers.map((s) =>
      s.identifier === SURVIE ? { ...s, feature_limits: limits } : s,
    ),
    ...extra,
  };
}

async function openTab(page, url, label) {
  await page.goto(url);
  await booted(page);
  await page.locator(".pcard").click();
  await page.locator(".list .srv", { hasText: "Survie" }).click();
  await page.locator(".server-screen").waitFor();
  await page.locator(".srv-tabs .tab", { hasText: label }).click();
}

// Answers the open question; gives its text.
async function answer(page, yes) {
  const dialog = page.locator(".overlay .dialog");
  const question = (await dialog.locator("p").first().textContent()).trim();
  await dialog
    .getByRole("button", { name: yes ? "OK" : "Annuler", exact: true })
    .click();
  await dialog.waitFor({ state: "detached" });
  return question;
}

const requestsTo = async (fake, method, pathEnd) =>
  (await fake.requests()).filter(
    (r) => r.method === method && r.path.endsWith(pathEnd),
  );

// The requests once at least one has arrived (the page does not wait for some answers).
const arrived = (fake, method, pathEnd) =>
  until(`${method} …${pathEnd}`, async () => {
    const found = await requestsTo(fake, method, pathEnd);
    return found.length > 0 && found;
  });

const NIGHT = {
  uuid: "aaaaaaaa-0000-4000-8000-000000000001",
  name: "Nuit",
  ignored_files: ["*.log"],
  bytes: 5 * MIB,
  created_at: "2026-01-02T03:00:00+00:00",
  completed_at: "2026-01-02T03:04:00+00:00",
  is_successful: true,
  is_locked: true,
};

const BACKUPS_SCRIPT = scriptWith({ backups: { [SURVIE]: [NIGHT] } });

const DB = {
  id: "db1x",
  host: { address: "127.0.0.1", port: 3306 },
  name: "s1_joueurs",
  username: "u1_user1",
  connections_from: "%",
  max_connections: 0,
  relationships: {
    password: {
      object: "database_password",
      attributes: { password: "pw-1" },
    },
  },
};

const task = (id, action, payload, timeOffset = 0) => ({
  object: "schedule_task",
  attributes: {
    id,
    sequence_id: id,
    action,
    payload,
    time_offset: timeOffset,
    is_queued: false,
    continue_on_failure: false,
  },
});

const NIGHTLY = {
  id: 1,
  name: "Redémarrage nocturne",
  cron: {
    minute: "30",
    hour: "8,20",
    day_of_month: "*",
    month: "*",
    day_of_week: "1-5",
  },
  is_active: true,
  is_processing: false,
  only_when_online: true,
  last_run_at: null,
  next_run_at: "2026-01-05T07:30:00+00:00",
  relationships: {
    tasks: {
      object: "list",
      data: [
        task(1, "command", "say Redémarrage dans 1 minute"),
        task(2, "power", "restart", 60),
      ],
    },
  },
};

const variableOf = (
  name,
  env,
  defaultValue,
  serverValue,
  isEditable,
  rules,
) => ({
  name,
  description: `${name} du serveur`,
  env_variable: env,
  default_value: defaultValue,
  server_value: serverValue,
  is_editable: isEditable,
  rules,
});

const STARTUP_SCRIPT = {
  ...scriptWith({
    startup: {
      [SURVIE]: {
        startup_command: "java -Xmx1024M -jar paper.jar",
        raw_startup_command:
          "java -Xmx{{SERVER_MEMORY}}M -jar {{SERVER_JARFILE}}",
        docker_images: {
          "Java 17": "ghcr.io/yolks:java_17",
          "Java 21": "ghcr.io/yolks:java_21",
        },
        variables: [
          variableOf(
            "Fichier jar",
            "SERVER_JARFILE",
            "server.jar",
            "paper.jar",
            true,
            "required|string|max:40",
          ),
          variableOf("Build", "BUILD_NUMBER", "", "42", false, ""),
        ],
      },
    },
  }),
};
STARTUP_SCRIPT.servers = STARTUP_SCRIPT.servers.map((s) =>
  s.identifier === SURVIE
    ? { ...s, docker_image: "registry.example/perso:1" }
    : s,
);

export const tests = [
  test(
    "manage: the backups tab lists, unlocks, creates, follows a running backup, deletes and restores",
    { fake: true, script: BACKUPS_SCRIPT },
    async ({ page, url, fake }) => {
      await openTab(page, url, "Sauvegardes");
      const rows = page.locator(".backups-tab tbody tr");
      await rows.first().waitFor();
      // the limit comes with the server's details, read apart from the list
      await expectText(
        page.locator(".backups-tab .manage-bar .muted"),
        "1 / 3",
        "count and limit",
      );
      expectEqual(
        await texts(rows.first().locator("td")),
        [
          "🔒 Nuit1 exclusion",
          "Terminée",
          "5 Mo",
          "02/01/2026 04:00",
          "⬇ TéléchargerRestaurer🔓Supprimer",
        ],
        "backup row",
      );
      const del = rows.first().getByRole("button", { name: "Supprimer" });
      expectTrue(await del.isDisabled(), "a locked backup cannot be deleted");
      await rows.first().getByTitle("Déverrouiller").click();
      await rows
        .first()
        .getByTitle("Verrouiller (empêche la suppression)")
        .waitFor();
      expectTrue(await del.isEnabled(), "unlocked: deletion offered");
      await shoot(page, "backups-tab");

      // a new backup runs first in the list and holds the create button
      await page.getByRole("button", { name: "+ Nouvelle sauvegarde" }).click();
      const dialog = page.locator(".overlay .dialog");
      await dialog.locator('input[type="text"]').fill("Avant maj");
      await dialog.locator("textarea").fill("cache/\n*.tmp");
      await dialog
        .getByRole("button", { name: "Lancer la sauvegarde" })
        .click();
      await dialog.waitFor({ state: "detached" });
      await rows.nth(1).waitFor();
      expectEqual(
        await texts(rows.locator("td:first-child")),
        ["Avant maj2 exclusions", "Nuit1 exclusion"],
        "new backup first",
      );
      expectEqual(
        await rows.first().locator(".tag").textContent(),
        "En cours…",
        "running",
      );
      const create = page.getByRole("button", {
        name: "+ Nouvelle sauvegarde",
      });
      expectTrue(await create.isDisabled(), "one backup at a time");
      expectEqual(
        await create.getAttribute("title"),
        "Une sauvegarde est déjà en cours",
        "create title",
      );
      expectEqual(
        JSON.parse((await requestsTo(fake, "POST", "/backups"))[0].body),
        { ignored: "cache/\n*.tmp", is_locked: false, name: "Avant maj" },
        "creation body",
      );

      // the panel finishes it: the tab sees it at its next automatic reload
      const made = (await requestsTo(fake, "POST", "/backups")).length;
      expectEqual(made, 1, "one creation");
      await fetch(`${fake.baseUrl}/__fake/script`, {
        method: "POST",
        body: JSON.stringify(
          scriptWith({
            backups: {
              [SURVIE]: [
                { ...NIGHT, is_locked: false },
                {
                  uuid: "00000000-0000-4000-8000-000000000002",
                  name: "Avant maj",
                  ignored_files: ["cache/", "*.tmp"],
                  bytes: 2 * MIB,
                  created_at: "2026-01-03T00:00:00+00:00",
                  completed_at: "2026-01-03T00:01:00+00:00",
                  is_successful: true,
                  is_locked: false,
                },
              ],
            },
          }),
        ),
      });
      await page
        .locator(".backups-tab tbody tr .tag", { hasText: "En cours…" })
        .waitFor({ state: "detached" });
      expectEqual(
        await texts(rows.locator(".tag")),
        ["Terminée", "Terminée"],
        "both done",
      );
      expectTrue(await create.isEnabled(), "create offered again");

      await rows
        .filter({ hasText: "Nuit" })
        .getByRole("button", { name: "Supprimer" })
        .click();
      expectEqual(
        await answer(page, true),
        "Supprimer définitivement la sauvegarde « Nuit » ?",
        "delete question",
      );
      await page
        .locator(".backups-tab tbody tr", { hasText: "Nuit" })
        .waitFor({ state: "detached" });
      expectEqual(
        (await requestsTo(fake, "DELETE", `/backups/${NIGHT.uuid}`)).length,
        1,
        "delete sent",
      );

      await rows.first().getByRole("button", { name: "Restaurer" }).click();
      const restore = page.locator(".overlay .dialog");
      expectTrue(
        (await restore.locator("p").first().textContent()).endsWith(
          "sur Survie ?",
        ),
        "restore question",
      );
      await restore.locator('input[type="checkbox"]').check();
      await restore.getByRole("button", { name: "Restaurer" }).click();
      await restore.waitFor({ state: "detached" });
      const restores = await arrived(fake, "POST", "/restore");
      expectEqual(restores.length, 1, "restore sent");
      expectEqual(JSON.parse(restores[0].body), { truncate: true }, "truncate");
    },
  ),

  test(
    "manage: the databases tab shows, creates, rotates and deletes databases",
    { fake: true, script: scriptWith({ databases: { [SURVIE]: [DB] } }) },
    async ({ page, url, fake }) => {
      await openTab(page, url, "Bases");
      const cards = page.locator(".databases-tab .manage-card");
      await cards.first().waitFor();
      expectEqual(
        await texts(cards.first().locator("dd code")),
        ["127.0.0.1:3306", "u1_user1", "••••••••••••", "%"],
        "details, password hidden",
      );
      await cards.first().getByTitle("Afficher").click();
      await cards.first().getByText("pw-1").waitFor();
      await cards
        .first()
        .getByRole("button", { name: "Copier l'URL de connexion (mysql://…)" })
        .waitFor();
      await shoot(page, "databases-tab");

      await page.getByRole("button", { name: "+ Nouvelle base" }).click();
      const dialog = page.locator(".overlay .dialog");
      const create = dialog.getByRole("button", { name: "Créer" });
      await dialog.locator("input").first().fill("mes joueurs");
      expectTrue(await create.isDisabled(), "a space is refused");
      await dialog.locator("input").first().fill("stats");
      await create.click();
      await dialog.waitFor({ state: "detached" });
      await cards.nth(1).waitFor();
      expectEqual(
        await cards.nth(1).locator("b").first().textContent(),
        "s1_stats",
        "appended",
      );
      await cards.nth(1).getByText("pw-2").waitFor();
      await until("limit of 2 reached", () =>
        page.getByRole("button", { name: "+ Nouvelle base" }).isDisabled(),
      );
      expectEqual(
        await page
          .getByRole("button", { name: "+ Nouvelle base" })
          .getAttribute("title"),
        "Limite de bases atteinte",
        "limit title",
      );

      await cards
        .first()
        .getByRole("button", { name: "Nouveau mot de passe" })
        .click();
      expectEqual(
        await answer(page, true),
        "Générer un nouveau mot de passe pour « s1_joueurs » ? Les applications qui utilisent l'ancien ne pourront plus se connecter.",
        "rotate question",
      );
      await cards.first().getByText("pw-1-rotated").waitFor();

      await cards.nth(1).getByRole("button", { name: "Supprimer" }).click();
      expectEqual(
        await answer(page, false),
        "Supprimer définitivement la base « s1_stats » et toutes ses données ?",
        "delete question",
      );
      expectEqual(
        (await requestsTo(fake, "DELETE", "/databases/db2x")).length,
        0,
        "nothing sent when declined",
      );
      await cards.nth(1).getByRole("button", { name: "Supprimer" }).click();
      await answer(page, true);
      await cards.nth(1).waitFor({ state: "detached" });
    },
  ),

  test(
    "manage: the schedules tab describes, creates, edits, reorders and deletes schedules and tasks",
    { fake: true, script: scriptWith({ schedules: { [SURVIE]: [NIGHTLY] } }) },
    async ({ page, url, fake }) => {
      await openTab(page, url, "Tâches");
      const cards = page.locator(".schedules-tab .manage-card");
      await cards.first().waitFor();
      expectEqual(
        await cards.first().locator(".manage-card-title .muted").textContent(),
        "À 8 h 30, 20 h 30, en semaine · 2 tâches",
        "description",
      );
      await cards.first().getByRole("button", { name: "▸" }).click();
      const items = cards.first().locator(".sched-task");
      expectEqual(
        await texts(items.locator(".sched-task-text")),
        ["say Redémarrage dans 1 minute", "Redémarrer"],
        "tasks",
      );
      await shoot(page, "schedules-tab");

      // the restart goes first
      await items.nth(1).getByTitle("Monter").click();
      const move = (await arrived(fake, "POST", "/tasks/2")).at(-1);
      expectEqual(JSON.parse(move.body).sequence_id, 1, "moved to 1");

      // a new task
      await cards
        .first()
        .getByRole("button", { name: "+ Ajouter une tâche" })
        .click();
      const editor = page.locator(".overlay .dialog");
      await editor.locator("select").first().selectOption("backup");
      await editor.locator("textarea").fill("*.log\ncache/");
      await editor.locator('input[type="number"]').fill("30");
      await editor.getByRole("button", { name: "Enregistrer" }).click();
      await editor.waitFor({ state: "detached" });
      await items.nth(2).waitFor();
      expectEqual(
        await items.nth(2).locator(".sched-task-text").textContent(),
        "exclusions : *.log, cache/",
        "backup task",
      );

      await items.nth(2).getByTitle("Supprimer").click();
      expectEqual(
        await answer(page, true),
        "Supprimer la tâche « exclusions : *.log, cache/ » ?",
        "task question",
      );
      await items.nth(2).waitFor({ state: "detached" });

      // a new schedule from a preset, opened after saving
      await page
        .getByRole("button", { name: "+ Nouvelle planification" })
        .click();
      await editor.locator("input").first().fill("Sauvegarde du lundi");
      await editor.getByRole("button", { name: "Lundi à 6 h" }).click();
      await editor.locator(".cron-fields input").nth(4).fill("1#2");
      expectEqual(
        await editor.locator(".error").textContent(),
        "Champ « jour de la semaine » invalide",
        "cron check",
      );
      expectTrue(
        await editor.getByRole("button", { name: "Enregistrer" }).isDisabled(),
        "save held",
      );
      await editor.locator(".cron-fields input").nth(4).fill("1");
      expectEqual(
        await texts(editor.locator(".chip.on")),
        ["Lundi à 6 h"],
        "preset marked",
      );
      await editor.getByRole("button", { name: "Enregistrer" }).click();
      await editor.waitFor({ state: "detached" });
      await cards.nth(1).waitFor();
      expectEqual(
        await cards.nth(1).locator(".manage-card-title").textContent(),
        "Sauvegarde du lundiÀ 6 h 00, le lundi · 0 tâche",
        "new schedule",
      );
      await cards
        .nth(1)
        .getByText(
          "Aucune tâche : ajoute-en une pour que la planification fasse quelque chose.",
        )
        .waitFor();
      await cards.nth(1).getByRole("button", { name: "▶ Exécuter" }).click();
      expectEqual(
        await page.locator(".schedules-tab > .error").textContent(),
        "Cette planification n'a aucune tâche à exécuter",
        "nothing to run",
      );

      await cards
        .first()
        .getByRole("button", { name: "Active", exact: true })
        .click();
      await cards
        .first()
        .getByRole("button", { name: "Désactivée", exact: true })
        .waitFor();

      await cards.nth(1).getByRole("button", { name: "Supprimer" }).click();
      expectEqual(
        await answer(page, true),
        "Supprimer la planification « Sauvegarde du lundi » et ses 0 tâche(s) ?",
        "schedule question",
      );
      await cards.nth(1).waitFor({ state: "detached" });
    },
  ),
  test(
    "manage: the start-up tab shows the command, changes the image and saves a variable",
    { fake: true, script: STARTUP_SCRIPT },
    async ({ page, url, fake }) => {
      await openTab(page, url, "Démarrage");
      const pre = page.locator(".startup-tab pre");
      await pre.waitFor();
      expectEqual(
        await pre.textContent(),
        "java -Xmx1024M -jar paper.jar",
        "resolved",
      );
      await page.getByRole("button", { name: "Modèle" }).click();
      expectEqual(
        await pre.textContent(),
        "java -Xmx{{SERVER_MEMORY}}M -jar {{SERVER_JARFILE}}",
        "template",
      );

      const select = page.locator(".startup-tab select");
      await select.locator("option").nth(2).waitFor({ state: "attached" });
      expectEqual(
        await texts(select.locator("option")),
        [
          "registry.example/perso:1 (personnalisée)",
          "Java 17 — ghcr.io/yolks:java_17",
          "Java 21 — ghcr.io/yolks:java_21",
        ],
        "images",
      );
      await page
        .getByText(
          "L'image actuelle a été définie par un administrateur ; en choisir une autre la remplacera.",
        )
        .waitFor();
      const apply = page.getByRole("button", { name: "Appliquer" });
      expectTrue(await apply.isDisabled(), "nothing to apply");
      await select.selectOption("ghcr.io/yolks:java_21");
      await apply.click();
      await page
        .locator(".startup-tab .ok-text", { hasText: "✓ Enregistré" })
        .waitFor();
      expectEqual(
        JSON.parse(
          (await requestsTo(fake, "PUT", "/settings/docker-image"))[0].body,
        ),
        { docker_image: "ghcr.io/yolks:java_21" },
        "image sent",
      );
      await select
        .locator("option", { hasText: "(personnalisée)" })
        .waitFor({ state: "detached" });
      await shoot(page, "startup-tab");

      const [jar, build] = [
        page.locator(".startup-var").nth(0),
        page.locator(".startup-var").nth(1),
      ];
      expectTrue(
        await build.locator("input").isDisabled(),
        "read-only variable",
      );
      expectEqual(
        await build.locator("button").count(),
        0,
        "no buttons when read-only",
      );
      await jar.locator("input").fill("fabric.jar");
      await jar.getByRole("button", { name: "Annuler" }).waitFor();
      await jar.locator("input").press("Enter");
      await jar.getByText("✓ Enregistré").waitFor();
      expectEqual(
        JSON.parse(
          (await requestsTo(fake, "PUT", "/startup/variable"))[0].body,
        ),
        { key: "SERVER_JARFILE", value: "fabric.jar" },
        "variable sent",
      );
      await jar.getByRole("button", { name: "Par défaut" }).click();
      expectEqual(
        await jar.locator("input").inputValue(),
        "server.jar",
        "default typed",
      );
      expectEqual(
        await jar.getByText("✓ Enregistré").count(),
        0,
        "mark cleared by typing",
      );
    },
  ),
];
