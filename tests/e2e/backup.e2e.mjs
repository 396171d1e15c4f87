// Browser test of the settings backup: export from the app settings dialog to a path the test gives, then
// restore that file from the splash of a second test host with an empty data directory.
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import {
  CLIENT_KEY,
  TESTHOST,
  booted,
  expectEqual,
  expectTrue,
  shoot,
  test,
} from "./harness.mjs";

// The test host answers the shell's file dialogs as cancelled: the test answers them itself.
async function answerDialog(page, op, path) {
  await page.route(`**/shell/${op}`, (route) =>
    route.fulfill({
      status: 200,
      contentType: "application/json",
      body: JSON.stringify(path),
    }),
  );
}

export const tests = [
  test(
    "settings backup: exported with its key, then restored on a fresh machine from the splash",
    { fake: true },
    async ({ page, url, panel, startPeer }) => {
      const folder = mkdtempSync(join(tmpdir(), "vorn-e2e-backup-"));
      const fresh = mkdtempSync(join(tmpdir(), "vorn-e2e-fresh-"));
      try {
        const file = join(folder, "mes-reglages.vorn");
        await answerDialog(page, "dialog_save", join(folder, "mes-reglages"));
        await page.goto(url);
        await booted(page);
        await page.getByTitle("Paramètres et sauvegarde").click();
        const settings = page.locator(".dialog.app-settings");
        await settings.getByText("Sauvegarde et restauration").waitFor();
        await settings
          .getByRole("button", { name: "Exporter une sauvegarde…" })
          .click();

        const dialog = page.locator(".dialog.backup-dialog");
        await dialog.getByText("Exporter une sauvegarde").waitFor();
        const [pass, confirm] = await dialog
          .locator('input[type="password"]')
          .all();
        await pass.fill("neuf-chars");
        await confirm.fill("neuf-charX");
        await dialog
          .getByRole("button", { name: "Choisir l'emplacement et exporter" })
          .click();
        await dialog
          .getByText("Les deux mots de passe ne correspondent pas")
          .waitFor();
        await confirm.fill("neuf-chars");
        await dialog
          .getByRole("button", { name: "Choisir l'emplacement et exporter" })
          .click();
        await dialog
          .getByText(
            "Sauvegarde créée : 1 panel(s) avec leurs clés, dossiers et raccourcis.",
          )
          .waitFor();
        await shoot(page, "backup-exported");
        // The extension was added; the file carries no key in the clear.
        expectTrue(existsSync(file), "the file, with .vorn added");
        const text = readFileSync(file, "utf8");
        expectTrue(!text.includes(CLIENT_KEY), "no key in the clear");
        expectEqual(JSON.parse(text).format, "vorn-backup", "format");
        await dialog.getByRole("button", { name: "Fermer" }).click();
        expectTrue(
          (await page.locator(".dialog.backup-dialog").count()) === 0,
          "closed, the settings dialog stays",
        );
        await settings.getByText("Sauvegarde et restauration").waitFor();

        // A second machine: another test host on an empty data directory.
        const { firstLine } = await startPeer(TESTHOST, ["--data-dir", fresh]);
        const [, origin, token] = firstLine.match(
          /listening (\S+) token (\S+)/,
        );
        await answerDialog(page, "dialog_open", file);
        await page.goto(
          `${origin}/index.html?token=${encodeURIComponent(token)}`,
        );
        await booted(page);
        await page
          .getByRole("button", { name: "Restaurer une sauvegarde…" })
          .click();
        const restore = page.locator(".dialog.backup-dialog");
        await restore.getByText("Aucun fichier choisi").waitFor();
        await restore.locator('input[type="password"]').fill("neuf-chars");
        await restore
          .getByRole("button", { name: "Restaurer", exact: true })
          .click();
        await restore
          .getByText("Choisis d'abord un fichier de sauvegarde")
          .waitFor();
        await restore
          .getByRole("button", { name: "Choisir le fichier .vorn…" })
          .click();
        await restore.getByText(file).waitFor();
        await restore
          .locator('input[type="password"]')
          .fill("mauvais mot de passe");
        await restore
          .getByRole("button", { name: "Restaurer", exact: true })
          .click();
        await restore
          .getByText("Mot de passe incorrect ou fichier modifié")
          .waitFor();
        await restore.locator('input[type="password"]').fill("neuf-chars");
        await restore
          .getByRole("button", { name: "Restaurer", exact: true })
          .click();
        await restore
          .getByText(
            "Restauration terminée : 1 panel(s) ajouté(s), 0 mis à jour.",
          )
          .waitFor();
        await shoot(page, "backup-restored");
        await restore.getByRole("button", { name: "Fermer" }).click();
        // The restored panel, with its key, lists the fake panel's servers.
        await page.getByText(panel.name).first().waitFor();
        await page.locator(".splash").waitFor({ state: "detached" });
      } finally {
        rmSync(folder, { recursive: true, force: true });
        rmSync(fresh, { recursive: true, force: true });
      }
    },
  ),
];
