// Browser tests of the alert rules and automations dialogs through the test host, with a webhook
// receiver on 127.0.0.1.
import {
  booted,
  expectEqual,
  expectTrue,
  peerPath,
  seen,
  shoot,
  test,
  watch,
} from "./harness.mjs";

async function openFromSettings(page, button) {
  await page.getByTitle("Paramètres et sauvegarde").click();
  await page.getByRole("button", { name: button }).click();
}

export const tests = [
  test(
    "alert rules: a webhook saved and tested against the receiver, then a rule that uses it",
    { fake: true },
    async ({ page, url, call, startPeer }) => {
      const { firstLine } = await startPeer(peerPath("webhook-receiver"));
      const receiver = JSON.parse(firstLine).url;
      await page.goto(url);
      await booted(page);
      await openFromSettings(page, "🔔 Gérer les règles d'alerte…");
      const dialog = page.locator(".overlay .dialog.alerts-dialog");
      await dialog.getByText("Aucune règle pour l'instant.").waitFor();

      // A Discord webhook on another host is refused by the page before any call.
      await dialog
        .getByRole("button", { name: "＋ Ajouter un webhook" })
        .click();
      const form = dialog.locator(".sub-form");
      await form.getByPlaceholder("Salon #alertes").fill("Mon service");
      await form
        .locator('input[type="password"]')
        .fill(`${receiver}/hook?token=secret`);
      await form.getByRole("button", { name: "Enregistrer" }).click();
      await dialog
        .getByText("Colle l'URL donnée par Discord", { exact: false })
        .waitFor();

      await form.getByLabel("HTTP (JSON en POST)").check();
      await form.getByRole("button", { name: "Enregistrer" }).click();
      const row = dialog.locator(".al-row", { hasText: "Mon service" });
      await row.waitFor();
      expectTrue(
        (await row.textContent()).includes("127.0.0.1/hook…"),
        "the hint, never the URL",
      );
      expectTrue(
        !(await dialog.textContent()).includes("secret"),
        "no URL shown",
      );
      await row.getByText("Jamais utilisé").waitFor();

      await row.getByRole("button", { name: "Tester" }).click();
      await row.getByText("Test envoyé ✓").waitFor();
      const hooks = await (await fetch(`${receiver}/__hooks/requests`)).json();
      expectEqual(hooks.length, 1, "one delivery");
      expectEqual(
        hooks[0].path,
        "/hook?token=secret",
        "posted to the stored URL",
      );
      expectEqual(JSON.parse(hooks[0].body).event, "test", "the test event");

      // A new rule ticks every webhook.
      await dialog.getByLabel("Nouvelle règle").selectOption("stopped");
      const editor = page.locator(".overlay .dialog.al-editor");
      await editor.getByText("Nouvelle règle").waitFor();
      expectTrue(
        await editor.getByLabel("⇢ Mon service").isChecked(),
        "the webhook is ticked",
      );
      await editor.getByRole("button", { name: "Enregistrer" }).click();
      const rule = dialog.locator(".al-row", { hasText: "Arrêt inattendu" });
      await rule.waitFor();
      expectTrue(
        (await rule.textContent()).includes("Mon service"),
        "the webhook tag",
      );
      await shoot(page, "alert-rules");

      const book = await call("alerts_get");
      expectEqual(book.rules.length, 1, "saved rule");
      expectEqual(
        book.rules[0].webhooks,
        [book.webhooks[0].id],
        "the rule names the webhook",
      );
      expectEqual(
        book.status[book.webhooks[0].id].ok,
        true,
        "the test is recorded",
      );
      expectTrue(
        !JSON.stringify(book).includes("secret"),
        "no URL in the reply",
      );
    },
  ),
  test(
    "automations: one run by hand reports its status live",
    { fake: true },
    async ({ page, url }) => {
      await page.goto(url);
      await booted(page);
      await openFromSettings(page, "⚙ Gérer les automatisations…");
      const dialog = page.locator(".overlay .dialog.auto-dialog");
      await dialog.getByText("Aucune automatisation pour l'instant.").waitFor();
      await dialog
        .getByRole("button", { name: "＋ Nouvelle automatisation" })
        .click();
      const editor = page.locator(".overlay .dialog.auto-editor");
      await editor.getByText("Ajoute la première étape ci-dessous.").waitFor();
      const save = editor.getByRole("button", { name: "Enregistrer" });
      expectTrue(await save.isDisabled(), "nothing to save yet");
      await editor.locator('input[type="text"]').first().fill("Pause");
      await editor.getByLabel("Ajouter une étape").selectOption("wait");
      await editor.getByLabel("Secondes").fill("2");
      await editor.getByText("Attendre 2 s").waitFor();
      await save.click();
      const row = dialog.locator(".al-row", { hasText: "Pause" });
      await row.waitFor();
      // the run lasts about two seconds: each state of the row is kept as it shows
      const rowState = (e) => [
        e.querySelector(".run-status")?.textContent ?? "",
        Array.from(e.querySelectorAll("button"), (b) => b.textContent),
      ];
      await watch(page, ".auto-dialog .al-row", rowState);
      await row.getByRole("button", { name: "▶ Lancer" }).click();
      await row.locator(".run-status", { hasText: "terminée" }).waitFor();
      const shown = (await seen(page, ".auto-dialog .al-row"))
        .map(([r]) => r)
        .filter(Boolean);
      expectTrue(
        shown.some(([status]) => status === "En cours · étape 1"),
        `its step while it runs: ${JSON.stringify(shown)}`,
      );
      expectTrue(
        shown.some(([, buttons]) => buttons.includes("■ Arrêter")),
        `the stop button while it runs: ${JSON.stringify(shown)}`,
      );
      expectTrue(
        (await row.locator(".run-status").textContent()).startsWith("✓ "),
        "a success",
      );
      expectTrue(
        (await row.locator(".run-status").textContent()).includes("(manuel)"),
        "run by hand",
      );
      await row.getByRole("button", { name: "▶ Lancer" }).waitFor();
      await shoot(page, "automations");
    },
  ),
];
