// Browser tests of the files tab: the explorer over the fake panel's files, the editor with its save key,
// an operation with its confirmation, and the transfers dock.
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import {
  FAKE_SCRIPT,
  booted,
  expectEqual,
  expectTrue,
  shoot,
  test,
  texts,
  until,
} from "./harness.mjs";

const SERVER = "a1b2c3d4";

const FILES_SCRIPT = {
  ...FAKE_SCRIPT,
  files: {
    [SERVER]: {
      "/plugins": { is_file: false },
      "/plugins/Essentials.yml": { is_file: true, content: "locale: fr\n" },
      "/server.properties": {
        is_file: true,
        content: "motd=Bonjour\nmax-players=20\n",
      },
      "/old.txt": { is_file: true, content: "à jeter" },
      "/world.tar.gz": {
        is_file: true,
        size: 4096,
        mimetype: "application/gzip",
      },
    },
  },
};

// Opens Survie's files tab and waits for its first listing.
async function openFiles(page, url) {
  await page.goto(url);
  await booted(page);
  await page.locator(".pcard").click();
  await page.locator(".list .srv", { hasText: "Survie" }).click();
  await page.locator(".server-screen").waitFor();
  await page.locator(".srv-tabs .tab", { hasText: "Fichiers" }).click();
  await page.locator(".files-table tr[data-name]").first().waitFor();
}

const rowNames = (page) =>
  page
    .locator(".files-table tr[data-name]")
    .evaluateAll((rows) => rows.map((r) => r.getAttribute("data-name")));

// Lists without the page: what the fake panel holds now.
const names = async (call, dir) =>
  (
    await call("files_list", {
      panelId: (await call("list_panels"))[0].id,
      identifier: SERVER,
      dir,
    })
  ).map((e) => e.name);

export const tests = [
  test(
    "files: the tab lists the folder, opens a file in the editor, Ctrl+S saves it and a dirty reload asks first",
    { fake: true, script: FILES_SCRIPT },
    async ({ page, url, call, panel }) => {
      await openFiles(page, url);
      expectEqual(
        await rowNames(page),
        ["plugins", "old.txt", "server.properties", "world.tar.gz"],
        "rows",
      );

      // a folder opens by its name; the breadcrumb goes back
      await page.locator('tr[data-name="plugins"] a').click();
      await page.locator('tr[data-name="Essentials.yml"]').waitFor();
      expectEqual(
        await texts(page.locator(".crumbs .crumb")),
        ["Racine", "plugins"],
        "crumbs",
      );
      await page.locator(".crumbs .crumb", { hasText: "Racine" }).click();
      await page.locator('tr[data-name="server.properties"]').waitFor();

      await page.locator('tr[data-name="server.properties"] a').click();
      const editor = page.locator(".doc-editor .cm-content");
      await editor.waitFor();
      expectTrue(
        (await editor.innerText()).includes("motd=Bonjour"),
        "file text in the editor",
      );
      expectEqual(
        await page.locator(".doc-state").textContent(),
        "Enregistré",
        "clean state",
      );

      await editor.click();
      await page.keyboard.press("Control+Home");
      await page.keyboard.press("End");
      await page.keyboard.type(" !");
      await page.locator(".doc-tab.on .doc-dirty").waitFor();
      expectEqual(
        await page.locator(".doc-state").textContent(),
        "Modifié",
        "dirty state",
      );
      await page.keyboard.press("Control+s");
      await until(
        "saved",
        async () =>
          (await page.locator(".doc-state").textContent()) === "Enregistré",
      );
      const saved = await call("files_read", {
        panelId: panel.id,
        identifier: SERVER,
        path: "/server.properties",
      });
      expectEqual(saved, "motd=Bonjour !\nmax-players=20\n", "written text");
      await shoot(page, "files-editor");

      // a dirty document asks before a reload; no keeps the edit
      await page.keyboard.type("?");
      await page.locator(".doc-tab.on .doc-dirty").waitFor();
      await page.locator(".doc-bar button", { hasText: "↻ Recharger" }).click();
      const dialog = page.locator(".overlay .dialog");
      await dialog.waitFor();
      expectEqual(
        await dialog.locator("p").textContent(),
        "Abandonner les modifications et recharger le fichier ?",
        "question",
      );
      await dialog.locator("button", { hasText: "Annuler" }).click();
      await dialog.waitFor({ state: "detached" });
      expectTrue(
        (await editor.innerText()).includes("Bonjour !?"),
        "edit kept",
      );
      // yes reads the file again
      await page.locator(".doc-bar button", { hasText: "↻ Recharger" }).click();
      await dialog.locator("button", { hasText: "OK" }).click();
      await until(
        "reloaded",
        async () =>
          (await page.locator(".doc-state").textContent()) === "Enregistré",
      );
      expectTrue(!(await editor.innerText()).includes("?"), "edit dropped");

      // the explorer tab shows the list again, the document stays open
      await page
        .locator(".files-strip .tab", { hasText: "📂 Explorateur" })
        .click();
      await page.locator('tr[data-name="old.txt"]').waitFor();
      expectEqual(await page.locator(".doc-tab").count(), 1, "document kept");
    },
  ),

  test(
    "files: Delete on a selected row asks first, then the file is gone from the server and the list",
    { fake: true, script: FILES_SCRIPT },
    async ({ page, url, call }) => {
      await openFiles(page, url);
      await page.locator('tr[data-name="old.txt"] td.s').first().click();
      // the key acts on the selection: wait until the row is selected before pressing it
      await page
        .locator('tr[data-name="old.txt"][aria-selected="true"]')
        .waitFor();
      await page.keyboard.press("Delete");
      const dialog = page.locator(".overlay .dialog");
      await dialog.waitFor();
      expectEqual(
        await dialog.locator("p").textContent(),
        "Supprimer « old.txt » ? C'est définitif sur le serveur.",
        "question",
      );
      await dialog.locator("button", { hasText: "OK" }).click();
      await page
        .locator('tr[data-name="old.txt"]')
        .waitFor({ state: "detached" });
      expectEqual(
        await page.locator(".files-status > span").innerText(),
        "« old.txt » supprimé(s).",
        "message",
      );
      expectTrue(
        !(await names(call, "/")).includes("old.txt"),
        "deleted on the server",
      );

      // a new folder through the prompt, then the context menu of an archive
      await page
        .locator(".files-bar button", { hasText: "＋ Dossier" })
        .click();
      await dialog.locator("input").fill("mods");
      await dialog.locator("button", { hasText: "OK" }).click();
      await page.locator('tr[data-name="mods"]').waitFor();
      expectTrue(
        (await names(call, "/")).includes("mods"),
        "folder made on the server",
      );
      await page
        .locator('tr[data-name="world.tar.gz"]')
        .click({ button: "right" });
      const items = await texts(page.locator(".files-menu button"));
      expectTrue(items.includes("📦 Décompresser ici"), `menu items: ${items}`);
      await shoot(page, "files-menu");
      await page.keyboard.press("Escape");
      await page.locator(".files-menu").waitFor({ state: "detached" });
    },
  ),
  test(
    "files: a download and an upload through the dialogs show in the transfers dock until done",
    { fake: true, script: FILES_SCRIPT },
    async ({ page, url, host, dataDir, call, panel }) => {
      const dest = join(dataDir, "copie.properties");
      const local = join(dataDir, "ops.json");
      writeFileSync(local, '["Ada"]');
      const set = await fetch(`${host.origin}/test/dialogs`, {
        method: "POST",
        headers: {
          Authorization: `Bearer ${host.token}`,
          "Content-Type": "application/json",
        },
        body: JSON.stringify({ save: dest, open: [local] }),
      });
      expectEqual(set.status, 200, "dialog answers set");
      await openFiles(page, url);

      await page
        .locator('tr[data-name="server.properties"]')
        .click({ button: "right" });
      await page
        .locator(".files-menu button", { hasText: "⤓ Télécharger" })
        .click();
      const down = page.locator(".transfers-dock .transfer", {
        hasText: "server.properties",
      });
      await down.waitFor();
      expectEqual(
        await down.locator(".transfer-where").textContent(),
        `vers ${dest}`,
        "where",
      );
      await until("download done", async () =>
        (await down.locator(".transfer-line").textContent()).startsWith(
          "Terminé",
        ),
      );
      expectEqual(
        readFileSync(dest, "utf8"),
        "motd=Bonjour\nmax-players=20\n",
        "downloaded file",
      );

      await page.locator(".files-bar button", { hasText: "⤒ Envoyer" }).click();
      const up = page.locator(".transfers-dock .transfer", {
        hasText: "ops.json",
      });
      await up.waitFor();
      expectEqual(
        await up.locator(".transfer-where").textContent(),
        "dans /",
        "upload place",
      );
      await page.locator('tr[data-name="ops.json"]').waitFor();
      await until("upload done", async () =>
        (await up.locator(".transfer-line").textContent()).startsWith(
          "Terminé",
        ),
      );
      await shoot(page, "files-dock");
      // a finished transfer closes by its button
      await up.locator('button[title="Fermer"]').click();
      await up.waitFor({ state: "detached" });
      const read = await call("files_read", {
        panelId: panel.id,
        identifier: SERVER,
        path: "/ops.json",
      });
      expectEqual(read, '["Ada"]', "uploaded content");
    },
  ),
];
