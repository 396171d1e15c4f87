// Browser tests of the files tab: the explorer over the fake panel's files, the editor with its save key,
// an operation with its confirmation, and the transfers dock.
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import {
  FAKE_SCRIPT,
  booted,
  expectEqual,
  expectTrue,
  seen,
  shoot,
  test,
  texts,
  until,
  watch,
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

// The dock shows a finished transfer for 8 s only: what it showed is read from the page's record of
// every state of the dock, kept from `watchDock` on, never from the dock at the time of reading.
const DOCK = ".transfers-dock .transfer";
const watchDock = (page) =>
  watch(page, DOCK, (e) => ({
    name: e.querySelector(".transfer-name").textContent,
    line: e.querySelector(".transfer-line").textContent,
    where: e.querySelector(".transfer-where").textContent,
  }));
// The first state of the transfer `name` that the dock showed and `check` accepts.
const shownInDock = (page, name, what, check = () => true) =>
  until(what, async () => {
    for (const state of await seen(page, DOCK))
      for (const t of state) if (t.name === name && check(t)) return t;
    return null;
  });
const done = (t) => t.line.startsWith("Terminé");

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

// A request of the page that the fake panel holds, once it arrived (its answer waits for `release`).
async function heldRequest(fake, method, pathEnd) {
  await until(`${method} ${pathEnd} held`, async () =>
    (await fake.requests()).some(
      (r) =>
        r.method === method && r.path.endsWith(pathEnd) && r.answered === 0,
    ),
  );
}
// The fake panel holds the answers to requests for `path` until `release`.
async function fakeControl(fake, what, path) {
  const res = await fetch(`${fake.baseUrl}/__fake/${what}`, {
    method: "POST",
    body: JSON.stringify({ path }),
  });
  expectEqual(res.status, 200, `${what} ${path}`);
  return res.json();
}
const hold = (fake, path) => fakeControl(fake, "hold", path);
async function release(fake, path) {
  expectEqual(
    (await fakeControl(fake, "release", path)).released,
    1,
    `held answers of ${path}`,
  );
}
// Types at the end of the open document, which then shows as changed.
async function typeAtEnd(page, text) {
  const editor = page.locator(".doc-editor .cm-content");
  await editor.waitFor();
  await editor.click();
  await page.keyboard.press("Control+End");
  await page.keyboard.type(text);
  await page.locator(".doc-tab.on .doc-dirty").waitFor();
}
const docSaved = (page, what) =>
  until(
    what,
    async () =>
      (await page.locator(".doc-state").textContent()) === "Enregistré",
  );

// The page goes to another tab of the server screen, so that the files tab is gone.
async function leaveFiles(page) {
  await page.locator(".srv-tabs .tab", { hasText: "Activité" }).click();
  await page.locator(".files-tab").waitFor({ state: "detached" });
}
async function backToFiles(page) {
  await page.locator(".srv-tabs .tab", { hasText: "Fichiers" }).click();
  await page.locator(".files-tab").waitFor();
}

// Drops local paths on the explorer the way the program's web view hands them over: their addresses
// only, as a text/uri-list, without file contents or folder entries.
async function dropPaths(page, paths) {
  const list = paths.map((p) => pathToFileURL(p).href).join("\r\n");
  await page.locator(".files-explorer").evaluate((el, uris) => {
    const dt = new DataTransfer();
    dt.setData("text/uri-list", uris);
    el.dispatchEvent(
      new DragEvent("drop", {
        dataTransfer: dt,
        bubbles: true,
        cancelable: true,
      }),
    );
  }, list);
}

// A folder on the local disk to drop: two files below it (one in a sub-folder) and an empty folder.
function localFolder(dataDir, name) {
  const root = join(dataDir, "drop", name);
  mkdirSync(join(root, "region"), { recursive: true });
  mkdirSync(join(root, "vide"), { recursive: true });
  writeFileSync(join(root, "level.dat"), "niveau");
  writeFileSync(join(root, "region", "r.0.0.mca"), "région");
  return root;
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
      // a right click and Escape at once: the menu hears the key from the moment it shows
      await page.locator('tr[data-name="mods"]').click({ button: "right" });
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
      await watchDock(page);

      await page
        .locator('tr[data-name="server.properties"]')
        .click({ button: "right" });
      await page
        .locator(".files-menu button", { hasText: "⤓ Télécharger" })
        .click();
      expectEqual(
        (await shownInDock(page, "server.properties", "download shown")).where,
        `vers ${dest}`,
        "where",
      );
      await shownInDock(page, "server.properties", "download done", done);
      expectEqual(
        readFileSync(dest, "utf8"),
        "motd=Bonjour\nmax-players=20\n",
        "downloaded file",
      );
      await shoot(page, "files-dock");

      // a finished transfer closes by its button: pressed as soon as the upload shows done, long before
      // the dock's own removal, and gone at the page's next turn
      await page.evaluate((name) => {
        const find = () =>
          [...document.querySelectorAll(".transfers-dock .transfer")].find(
            (e) => e.querySelector(".transfer-name").textContent === name,
          );
        const observer = new MutationObserver(() => {
          const t = find();
          if (
            !t
              ?.querySelector(".transfer-line")
              .textContent.startsWith("Terminé")
          )
            return;
          observer.disconnect();
          t.querySelector('button[title="Fermer"]').click();
          setTimeout(() => (window.__closedByButton = !t.isConnected));
        });
        observer.observe(document.body, {
          subtree: true,
          childList: true,
          characterData: true,
        });
      }, "ops.json");
      await page.locator(".files-bar button", { hasText: "⤒ Envoyer" }).click();
      expectEqual(
        (await shownInDock(page, "ops.json", "upload shown")).where,
        "dans /",
        "upload place",
      );
      await page.locator('tr[data-name="ops.json"]').waitFor();
      await shownInDock(page, "ops.json", "upload done", done);
      const closed = await until("upload closed", async () => {
        const gone = await page.evaluate(() => window.__closedByButton);
        return gone === undefined ? null : { gone };
      });
      expectEqual(closed.gone, true, "closed by its button");
      const read = await call("files_read", {
        panelId: panel.id,
        identifier: SERVER,
        path: "/ops.json",
      });
      expectEqual(read, '["Ada"]', "uploaded content");
    },
  ),
  test(
    "files: a save and a folder rename that answer after the tab was left are taken: back on the tab the document is saved and follows the folder, and a later save writes the new path",
    {
      fake: true,
      script: FILES_SCRIPT,
    },
    async ({ page, url, call, panel, fake }) => {
      const WRITE = `/api/client/servers/${SERVER}/files/write`;
      const RENAME = `/api/client/servers/${SERVER}/files/rename`;
      const read = (path) =>
        call("files_read", { panelId: panel.id, identifier: SERVER, path });
      await openFiles(page, url);
      await page.locator('tr[data-name="plugins"] a').click();
      await page.locator('tr[data-name="Essentials.yml"] a').click();
      await typeAtEnd(page, "# vu");
      await hold(fake, WRITE);
      await page.keyboard.press("Control+s");
      await heldRequest(fake, "POST", "/files/write");
      expectEqual(
        await page.locator(".doc-state").textContent(),
        "Enregistrement…",
        "saving",
      );
      await leaveFiles(page);
      await release(fake, WRITE);
      await backToFiles(page);
      await docSaved(page, "saved when back");
      expectEqual(
        await read("/plugins/Essentials.yml"),
        "locale: fr\n# vu",
        "saved text",
      );
      expectEqual(
        await page.locator(".doc-tab .doc-dirty").count(),
        0,
        "clean",
      );

      // the folder of the open document is renamed; the answer comes while the tab is away
      await page
        .locator(".files-strip .tab", { hasText: "📂 Explorateur" })
        .click();
      await page.locator(".crumbs .crumb", { hasText: "Racine" }).click();
      await page.locator('tr[data-name="plugins"]').click({ button: "right" });
      await page
        .locator(".files-menu button", { hasText: "✎ Renommer" })
        .click();
      const dialog = page.locator(".overlay .dialog");
      await dialog.locator("input").fill("addons");
      await hold(fake, RENAME);
      await dialog.locator("button", { hasText: "OK" }).click();
      await heldRequest(fake, "PUT", "/files/rename");
      await leaveFiles(page);
      await release(fake, RENAME);
      await backToFiles(page);
      const tab = page.locator(".doc-tab");
      await until(
        "the document follows its folder",
        async () =>
          (await tab.getAttribute("title")) === "/addons/Essentials.yml",
      );

      await tab.locator(".doc-tab-name").click();
      await typeAtEnd(page, " !");
      await page.keyboard.press("Control+s");
      await docSaved(page, "saved again");
      expectEqual(
        await read("/addons/Essentials.yml"),
        "locale: fr\n# vu !",
        "new path written",
      );
      const written = (await fake.requests())
        .filter((r) => r.path.endsWith("/files/write"))
        .map((r) => new URLSearchParams(r.query).get("file"));
      expectEqual(
        written,
        ["/plugins/Essentials.yml", "/addons/Essentials.yml"],
        "paths written",
      );
      // the document closes without a question: it is saved
      await tab.locator(".doc-close").click();
      await tab.waitFor({ state: "detached" });
    },
  ),

  test(
    "files: a folder dropped from the desktop as a local path is walked and uploaded with its sub-folders and empty folders",
    { fake: true, script: FILES_SCRIPT },
    async ({ page, url, call, panel, dataDir }) => {
      const folder = localFolder(dataDir, "Monde");
      await openFiles(page, url);
      await watchDock(page);
      await dropPaths(page, [folder]);
      expectEqual(
        (await shownInDock(page, "Monde", "upload shown")).where,
        "dans /",
        "upload place",
      );
      await shownInDock(page, "Monde", "upload done", done);
      await page.locator('tr[data-name="Monde"]').waitFor();
      const list = async (dir) =>
        (
          await call("files_list", {
            panelId: panel.id,
            identifier: SERVER,
            dir,
          })
        ).map((e) => e.name);
      expectEqual(
        await list("/Monde"),
        ["region", "vide", "level.dat"],
        "folder",
      );
      expectEqual(await list("/Monde/region"), ["r.0.0.mca"], "sub-folder");
      expectEqual(
        await call("files_read", {
          panelId: panel.id,
          identifier: SERVER,
          path: "/Monde/region/r.0.0.mca",
        }),
        "région",
        "content",
      );
      // one transfer for the whole folder, never one per file
      expectEqual(
        [...new Set((await seen(page, DOCK)).flat().map((t) => t.name))],
        ["Monde"],
        "one transfer",
      );
    },
  ),

  test(
    "files: in English, dropped items are named by their count and a backup download cancelled from the dock leaves the tab's error line empty",
    {
      fake: true,
      storage: { "vorn.lang": "en" },
      script: {
        ...FILES_SCRIPT,
        backups: {
          [SERVER]: [
            {
              uuid: "00000000-0000-4000-8000-000000000009",
              name: "",
              ignored_files: [],
              bytes: 0,
              created_at: "2026-01-02T04:00:00+00:00",
              completed_at: "2026-01-02T04:01:00+00:00",
              is_successful: true,
              is_locked: false,
            },
          ],
        },
      },
    },
    async ({ page, url, call, dataDir, host, fake }) => {
      const settings = await call("get_settings");
      await call("save_settings", {
        settings: { ...settings, language: "en" },
      });
      const en = JSON.parse(
        readFileSync(
          new URL("../../ui/src/i18n/en.json", import.meta.url),
          "utf8",
        ),
      );
      const folder = localFolder(dataDir, "World");
      const notes = join(dataDir, "drop", "notes.txt");
      writeFileSync(notes, "hello");

      await page.goto(url);
      await booted(page);
      await page.locator(".pcard").click();
      await page.locator(".list .srv", { hasText: "Survie" }).click();
      await page.locator(".server-screen").waitFor();
      await page.locator(".srv-tabs .tab", { hasText: en["Fichiers"] }).click();
      await page.locator(".files-table tr[data-name]").first().waitFor();
      await watchDock(page);
      await dropPaths(page, [folder, notes]);
      await shownInDock(
        page,
        en["{0} éléments"].replace("{0}", "2"),
        "the drop's upload shown",
      );
      await page.locator('tr[data-name="notes.txt"]').waitFor();

      // a backup without a name, of 0 bytes, whose download is cancelled from the dock
      const set = await fetch(`${host.origin}/test/dialogs`, {
        method: "POST",
        headers: {
          Authorization: `Bearer ${host.token}`,
          "Content-Type": "application/json",
        },
        body: JSON.stringify({ save: join(dataDir, "backup.tar.gz") }),
      });
      expectEqual(set.status, 200, "dialog answers set");
      // the download stays under way until it is cancelled
      await hold(
        fake,
        `/api/client/servers/${SERVER}/backups/00000000-0000-4000-8000-000000000009/download`,
      );
      await page
        .locator(".srv-tabs .tab", { hasText: en["Sauvegardes"] })
        .click();
      const row = page.locator(".backups-tab tbody tr").first();
      await row.waitFor();
      await row.getByRole("button", { name: en["⬇ Télécharger"] }).click();
      const down = page.locator(".transfers-dock .transfer.running", {
        hasText: en["Sauvegarde"],
      });
      await down.waitFor();
      await down.getByTitle(en["Annuler"]).click();
      // cancelled (then removed a moment later), not failed
      await until(
        "download no longer running",
        async () => (await down.count()) === 0,
      );
      expectEqual(
        await page
          .locator(".transfers-dock .transfer.error", {
            hasText: en["Sauvegarde"],
          })
          .allTextContents(),
        [],
        "no failed download",
      );
      expectEqual(
        await page.locator(".backups-tab .error").allTextContents(),
        [],
        "no error line",
      );
    },
  ),
];
