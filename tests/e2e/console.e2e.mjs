// Browser tests of the server screen, its console tab and shortcuts, and the console window page.
import {
  FAKE_SCRIPT,
  booted,
  expectEqual,
  expectTrue,
  peerPath,
  seen,
  shoot,
  test,
  texts,
  until,
  watch,
} from "./harness.mjs";

const TAB_LABELS = [
  "Console",
  "Joueurs",
  "Fichiers",
  "Sauvegardes",
  "Tâches",
  "Bases",
  "Réseau",
  "Démarrage",
  "Accès",
  "Activité",
  "Paramètres",
];

// Starts the fake daemon with `script` and points the fake panel's console credentials at it; the panel
// keeps `panel`, its script.
export async function startDaemon(
  startPeer,
  fake,
  script,
  panel = FAKE_SCRIPT,
) {
  const { firstLine } = await startPeer(
    peerPath("fake-daemon"),
    ["-"],
    JSON.stringify(script),
  );
  const hello = JSON.parse(firstLine);
  const panelScript = {
    ...panel,
    websocket: {
      "*": { socket: hello.socket, tokens: ["tok-1", "tok-2", "tok-3"] },
    },
  };
  const res = await fetch(`${fake.baseUrl}/__fake/script`, {
    method: "POST",
    body: JSON.stringify(panelScript),
  });
  expectTrue(res.ok, "the fake panel took its script");
  const base = `http://127.0.0.1:${hello.port}`;
  // The daemon answers one request per connection and then closes it: a connection kept for the next
  // request may be found closed just as it is used.
  const once = { connection: "close" };
  return {
    async connections() {
      return (
        await fetch(`${base}/__fake/connections`, { headers: once })
      ).json();
    },
    async send(steps) {
      const res = await fetch(`${base}/__fake/send`, {
        method: "POST",
        headers: once,
        body: JSON.stringify(steps),
      });
      expectTrue(res.ok, "the fake daemon took the steps");
    },
    // the commands the daemon received on connection `i`
    async commands(i = 0) {
      const all = await this.connections();
      return (all[i]?.frames ?? [])
        .filter((f) => f.event === "send command")
        .map((f) => f.args[0]);
    },
  };
}

export const DAEMON = {
  tokens: ["tok-1", "tok-2", "tok-3"],
  logs: ['[Server] Done (3.2s)! For help, type "help"'],
  echo: true,
  stats: [
    JSON.stringify({
      state: "running",
      cpu_absolute: 37.4,
      memory_bytes: 512 * 1024 * 1024,
      memory_limit_bytes: 1024 * 1024 * 1024,
      disk_bytes: 2 * 1024 * 1024 * 1024,
      network: { rx_bytes: 1000, tx_bytes: 2000 },
      uptime: 3_600_000,
    }),
  ],
};

// A panel whose first server has a name and a description longer than the smallest window.
const LONG_TEXTS = {
  ...FAKE_SCRIPT,
  servers: FAKE_SCRIPT.servers.map((s) =>
    s.identifier === "a1b2c3d4"
      ? {
          ...s,
          name: "Survie — le monde partagé des anciens joueurs du serveur",
          description:
            "Monde de survie ouvert à tous depuis 2019, sauvegardé chaque nuit, redémarré le dimanche à 4 h pour les mises à jour des greffons.",
        }
      : s,
  ),
};

// The text the terminal shows.
const terminalText = (page) =>
  page.locator(".console-term .xterm-rows").innerText();

// Opens the panel's server named `name` from the sidebar.
export async function openServer(page, url, name) {
  await page.goto(url);
  await booted(page);
  await page.locator(".pcard").click();
  await page.locator(".list .srv", { hasText: name }).click();
  await page.locator(".server-screen").waitFor();
}

export const tests = [
  test(
    "choosing a server opens its screen: header, stat cards, the eleven tabs, pin and mute saved",
    { fake: true },
    async ({ page, url, call, panel }) => {
      await openServer(page, url, "Survie");
      expectEqual(
        await page.locator(".head-name").textContent(),
        "Survie",
        "name",
      );
      expectEqual(
        await page.locator(".head-line").textContent(),
        "En ligne · Node 1 · 127.0.0.1:25565",
        "state, node and address",
      );
      expectEqual(
        await texts(page.locator(".srv-tabs .tab")),
        TAB_LABELS,
        "tabs",
      );
      expectEqual(
        await texts(page.locator(".stats .card .k")),
        ["CPU", "Mémoire", "Réseau", "Disque"],
        "cards",
      );
      expectEqual(
        await page.locator(".stats .card").nth(0).locator(".v").textContent(),
        "45 %",
        "listed CPU",
      );
      expectEqual(
        await page.locator(".stats .card").nth(1).locator(".v").textContent(),
        "950 Mo / 1,0 Go",
        "memory",
      );
      expectEqual(
        await page.locator(".stats .card").nth(3).locator(".v").textContent(),
        "1,0 Go / 5,0 Go",
        "disk",
      );
      expectEqual(
        await texts(
          page.locator(".pwr button:not(.pin):not(.bell):not([disabled])"),
        ),
        ["↻ Restart", "■ Stop", "Kill"],
        "signals a running server allows",
      );
      await page.locator(".console").waitFor();
      await shoot(page, "server-screen");

      const key = `${panel.id}/a1b2c3d4`;
      const pin = page.locator(".btn.pin");
      expectEqual(
        await pin.getAttribute("title"),
        "Épingler dans l'accès rapide de l'accueil",
        "pin title",
      );
      await pin.click();
      await until("pinned", async () =>
        (await call("get_settings")).pinned.includes(key),
      );
      expectEqual(
        await pin.getAttribute("aria-pressed"),
        "true",
        "pin pressed",
      );
      const bell = page.locator(".btn.bell");
      expectEqual(await bell.textContent(), "🔔", "bell");
      await bell.click();
      await until("muted", async () =>
        (await call("get_settings")).muted.includes(key),
      );
      expectEqual(await bell.textContent(), "🔕", "muted bell");

      // another tab shows its frame; the console pane stays, only hidden
      await page.locator(".srv-tabs .tab", { hasText: "Fichiers" }).click();
      expectEqual(
        await page.locator(".srv-tabs .tab.on").textContent(),
        "Fichiers",
        "selected tab",
      );
      expectTrue(
        await page.locator(".console-pane").isHidden(),
        "console pane hidden",
      );
      expectEqual(await page.locator(".console").count(), 1, "console kept");
    },
  ),

  test(
    "power buttons: Kill asks first, Stop does not; the buttons wait while a signal is sent",
    { fake: true },
    async ({ page, url, fake }) => {
      await openServer(page, url, "Survie");
      await page.locator(".pwr button", { hasText: "Kill" }).click();
      const dialog = page.locator(".overlay .dialog");
      expectEqual(
        await dialog.locator("p").textContent(),
        "Forcer l'arrêt de « Survie » ?",
        "ask",
      );
      await dialog.getByRole("button", { name: "Annuler" }).click();
      await page.locator(".pwr button", { hasText: "■ Stop" }).click();
      const sent = await until("power request", async () => {
        const all = (await fake.requests()).filter(
          (r) => r.path === "/api/client/servers/a1b2c3d4/power",
        );
        return all.length > 0 ? all : null;
      });
      expectEqual(
        sent.map((r) => JSON.parse(r.body).signal),
        ["stop"],
        "only the stop was sent",
      );
    },
  ),

  test(
    "a palette tab item opens the server on that tab",
    { fake: true },
    async ({ page, url }) => {
      await page.goto(url);
      await booted(page);
      await page.keyboard.press("Control+k");
      await page.locator(".pal-input").fill("lobby sauveg");
      await page
        .locator(".pal-item", { hasText: "Lobby › Sauvegardes" })
        .click();
      await page.locator(".server-screen").waitFor();
      expectEqual(
        await page.locator(".head-name").textContent(),
        "Lobby",
        "server",
      );
      expectEqual(
        await page.locator(".srv-tabs .tab.on").textContent(),
        "Sauvegardes",
        "tab",
      );
    },
  ),

  test(
    "a console window page of a server that is not listed names it by its identifier",
    { fake: true },
    async ({ page, url, panel }) => {
      await page.goto(
        `${url}&console=${encodeURIComponent(`${panel.id}/zz99`)}`,
      );
      await page.locator(".detached-bar").waitFor();
      expectEqual(
        await page.locator(".detached-name").textContent(),
        "zz99",
        "name",
      );
      await until("state label", async () =>
        ["Indisponible"].includes(
          await page.locator(".detached-bar .muted").first().textContent(),
        ),
      );
      await page.locator(".console").waitFor();
      expectEqual(
        await page.locator(".console .chip.ghost").count(),
        0,
        "no manage chip",
      );
      expectEqual(
        await page.getByText("⧉ Détacher").count(),
        0,
        "no detach button",
      );
    },
  ),

  test(
    "the console tab shows the daemon's output and figures, sends typed lines and keeps their history",
    { fake: true },
    async ({ page, url, fake, startPeer }) => {
      const daemon = await startDaemon(startPeer, fake, DAEMON);
      await openServer(page, url, "Survie");
      await page.locator(".console-state", { hasText: "Connecté" }).waitFor();
      await until("the old lines", async () =>
        (await terminalText(page)).includes("[Server] Done (3.2s)!"),
      );
      await until("live CPU", async () =>
        ["37 %"].includes(
          await page.locator(".stats .card").nth(0).locator(".v").textContent(),
        ),
      );
      expectEqual(
        await page.locator(".head-line").textContent(),
        "En ligne depuis 1 h 00 · Node 1 · 127.0.0.1:25565",
        "uptime in the header",
      );
      const input = page.locator(".cmd input");
      expectEqual(
        await input.getAttribute("placeholder"),
        "Saisir une commande…",
        "placeholder",
      );
      await input.fill("  say hello  ");
      await input.press("Enter");
      await input.fill("list");
      await input.press("Enter");
      await until(
        "commands at the daemon",
        async () => (await daemon.commands()).length === 2,
      );
      expectEqual(
        await daemon.commands(),
        ["say hello", "list"],
        "sent trimmed, in order",
      );
      await until("the echo", async () =>
        (await terminalText(page)).includes("say hello"),
      );
      await input.press("ArrowUp");
      expectEqual(await input.inputValue(), "list", "newest first");
      await input.press("ArrowUp");
      await input.press("ArrowUp");
      expectEqual(await input.inputValue(), "say hello", "the oldest stays");
      await input.press("ArrowDown");
      await input.press("ArrowDown");
      expectEqual(await input.inputValue(), "", "past the newest: empty");
      await shoot(page, "console-tab");

      await page.locator(".console-bar .btn", { hasText: "Effacer" }).click();
      await until(
        "cleared",
        async () => !(await terminalText(page)).includes("[Server] Done"),
      );
    },
  ),

  test(
    "a shortcut made in the editor runs its commands in order after its confirmation",
    { fake: true },
    async ({ page, url, fake, call, panel, startPeer }) => {
      const daemon = await startDaemon(startPeer, fake, DAEMON);
      await openServer(page, url, "Survie");
      await page.locator(".console-state", { hasText: "Connecté" }).waitFor();
      await page
        .locator(".chip.ghost", { hasText: "＋ Raccourcis de commandes" })
        .click();
      const editor = page.locator(".overlay .sc-editor");
      await editor
        .getByRole("button", { name: "＋ Nouveau raccourci" })
        .click();
      await editor.locator("input[type=text]").fill("  Sauvegarde  ");
      await editor
        .locator("textarea")
        .fill("say Sauvegarde…\n\n   save-all  \nsave-on");
      await editor.locator(".check input").check();
      await editor.getByRole("button", { name: "Enregistrer" }).click();
      await editor.locator(".sc-row").waitFor();
      expectEqual(
        await editor.locator(".sc-commands").textContent(),
        "say Sauvegarde…  ⏎  save-all  ⏎  save-on",
        "commands",
      );
      // with a shortcut listed, the form's name still takes the focus, from either button
      const name = editor.getByPlaceholder("Sauvegarder le monde");
      for (const opener of [
        editor.getByRole("button", { name: "＋ Nouveau raccourci" }),
        editor.getByTitle("Modifier"),
      ]) {
        await opener.click();
        await until("the name focused", () =>
          name.evaluate((el) => el === document.activeElement),
        );
        await editor.getByRole("button", { name: "Annuler" }).click();
      }
      await shoot(page, "shortcut-editor");
      await editor.getByRole("button", { name: "Fermer" }).click();
      await until("saved book", async () => {
        const book = await call("get_shortcuts", { panelId: panel.id });
        return book.servers.a1b2c3d4?.[0]?.label === "Sauvegarde";
      });

      // the chip's states, seen however short the run is
      await watch(page, ".chip", (e) => [e.textContent.trim(), e.disabled]);
      await page.locator(".chip", { hasText: "Sauvegarde" }).click();
      const ask = page.locator(".overlay .dialog p");
      expectEqual(
        await ask.textContent(),
        "Exécuter « Sauvegarde » ?\n\nsay Sauvegarde…\nsave-all\nsave-on",
        "ask",
      );
      await page
        .locator(".overlay .dialog")
        .getByRole("button", { name: "OK" })
        .click();
      await until(
        "three commands",
        async () => (await daemon.commands()).length === 3,
      );
      expectEqual(
        await daemon.commands(),
        ["say Sauvegarde…", "save-all", "save-on"],
        "in order",
      );
      await until(
        "chip back",
        async () =>
          !(await page
            .locator(".chip", { hasText: "Sauvegarde" })
            .isDisabled()),
      );
      const disabled = (await seen(page, ".chip"))
        .map((chips) => chips.find(([label]) => label.includes("Sauvegarde")))
        .filter((found) => found !== undefined)
        .map(([, off]) => off)
        .filter((off, i, all) => i === 0 || off !== all[i - 1]);
      expectEqual(
        disabled,
        [false, true, false],
        "chip disabled while it runs, then offered again",
      );
    },
  ),

  test(
    "the console follows the daemon: a drop reconnects, a stop updates the header, leaving closes the session",
    { fake: true },
    async ({ page, url, fake, startPeer }) => {
      const daemon = await startDaemon(startPeer, fake, DAEMON);
      await openServer(page, url, "Survie");
      await page.locator(".console-state", { hasText: "Connecté" }).waitFor();
      await daemon.send([{ frame: { event: "status", args: ["starting"] } }]);
      await until("starting", async () =>
        (await page.locator(".head-line").textContent()).startsWith(
          "Démarrage…",
        ),
      );
      expectEqual(
        await texts(
          page.locator(".pwr button:not(.pin):not(.bell):not([disabled])"),
        ),
        ["Kill"],
        "a starting server can only be killed",
      );
      // the reconnection shows for about a second: every state is kept as it shows
      const state = ".console-state, .console-detail";
      await watch(page, state, (e) => e.textContent);
      await daemon.send([{ drop: true }]);
      await until("connected again", async () =>
        (await seen(page, state)).some(
          (shown, i, all) =>
            i > 0 && shown[0] === "Connecté" && all[i - 1][0] !== "Connecté",
        ),
      );
      expectTrue(
        (await seen(page, state)).some(
          (shown) =>
            shown[0] === "Reconnexion…" &&
            shown[1] === " — Connexion fermée par le serveur",
        ),
        `the drop shown with its reason: ${JSON.stringify(await seen(page, state))}`,
      );
      await page.locator(".console-state", { hasText: "Connecté" }).waitFor();
      expectEqual(
        (await daemon.connections()).length,
        2,
        "a second connection",
      );

      // another server: the first session ends
      await page.locator(".list .srv", { hasText: "Lobby" }).click();
      await until(
        "closed",
        async () => (await daemon.connections())[1].open === false,
      );
    },
  ),

  test(
    "a suspended or refused console says why, and the detach button reports what the host cannot do",
    { fake: true },
    async ({ page, url, fake }) => {
      // no daemon for this panel: the credentials are refused
      await openServer(page, url, "Survie");
      await page.locator(".console-state", { hasText: "Déconnecté" }).waitFor();
      expectEqual(
        await page.locator(".console-detail").textContent(),
        " — Ressource introuvable (URL du panel correcte ?)",
        "refusal",
      );
      expectTrue(
        await page.locator(".cmd input").isDisabled(),
        "no command line",
      );
      await page
        .locator(".console-bar .btn", { hasText: "⧉ Détacher" })
        .click();
      await page.locator(".srv-summary .error").waitFor();
      expectTrue(
        (await page.locator(".srv-summary .error").textContent()).startsWith(
          "Impossible d'ouvrir la fenêtre : ",
        ),
        "the test host has no windows",
      );
      const before = (await fake.requests()).filter((r) =>
        r.path.endsWith("/websocket"),
      ).length;
      await page
        .locator(".console-bar .btn", { hasText: "Reconnecter" })
        .click();
      await until("asked again", async () => {
        const now = (await fake.requests()).filter((r) =>
          r.path.endsWith("/websocket"),
        ).length;
        return now === before + 1;
      });
    },
  ),

  test(
    "Tab and Shift+Tab pass through the terminal, which shows its focus, in the tab and in the console window",
    { fake: true },
    async ({ page, url, fake, panel, startPeer }) => {
      await startDaemon(startPeer, fake, DAEMON);
      const focused = () =>
        page.evaluate(() => {
          const el = document.activeElement;
          return el?.classList.contains("xterm-helper-textarea")
            ? "terminal"
            : el?.textContent?.trim() || el?.getAttribute("aria-label");
        });
      // the terminal's box: the 2 px accent outline while its text area has the keyboard's focus
      const ring = () =>
        page.locator(".console-term .xterm").evaluate((box) => {
          const probe = document.createElement("span");
          probe.style.color = "var(--accent)";
          document.body.append(probe);
          const accent = getComputedStyle(probe).color;
          probe.remove();
          const style = getComputedStyle(box);
          return style.outlineStyle === "solid" &&
            style.outlineWidth === "2px" &&
            style.outlineColor === accent
            ? "accent"
            : style.outlineStyle;
        });
      // from the button before the terminal: Tab in, Tab out, Shift+Tab in and out again
      const through = async (before, after) => {
        await page.locator(".console-bar .btn", { hasText: before }).focus();
        expectEqual(await ring(), "none", "no outline before");
        const seen = [];
        for (const key of ["Tab", "Tab", "Shift+Tab", "Shift+Tab"]) {
          await page.keyboard.press(key);
          const where = await focused();
          seen.push(where === "terminal" ? [where, await ring()] : where);
        }
        expectEqual(
          seen,
          [["terminal", "accent"], after, ["terminal", "accent"], before],
          `Tab and Shift+Tab from ${before}`,
        );
      };

      await openServer(page, url, "Survie");
      await page.locator(".console-state", { hasText: "Connecté" }).waitFor();
      await through("⧉ Détacher", "＋ Raccourcis de commandes");

      // the console window: no detach button, no chips, the command line after the terminal
      await page.goto(
        `${url}&console=${encodeURIComponent(`${panel.id}/a1b2c3d4`)}`,
      );
      await page.locator(".console-state", { hasText: "Connecté" }).waitFor();
      await through("Effacer", "Commande");
    },
  ),

  test(
    "the console window page of a listed server: name, state, figures, power and always on top",
    { fake: true },
    async ({ page, url, fake, panel, startPeer }) => {
      await startDaemon(startPeer, fake, DAEMON);
      await page.goto(
        `${url}&console=${encodeURIComponent(`${panel.id}/a1b2c3d4`)}`,
      );
      await page.locator(".console-state", { hasText: "Connecté" }).waitFor();
      await until(
        "name",
        async () =>
          (await page.locator(".detached-name").textContent()) === "Survie",
      );
      await until(
        "title",
        async () => (await page.title()) === "Survie — Console Vorn",
      );
      await until("figures", async () =>
        (
          (await page.locator(".detached-figures").textContent()) ?? ""
        ).startsWith("CPU 37 % · RAM"),
      );
      expectEqual(
        await texts(page.locator(".detached-bar .btn")),
        ["↻ Restart", "■ Stop", "📌 Au premier plan"],
        "buttons",
      );
      await page.locator(".detached-bar .btn", { hasText: "■ Stop" }).click();
      expectEqual(
        await page.locator(".overlay .dialog p").textContent(),
        "Arrêter Survie ?",
        "ask",
      );
      await page
        .locator(".overlay .dialog")
        .getByRole("button", { name: "OK" })
        .click();
      await until("stop sent", async () =>
        (await fake.requests()).some(
          (r) => r.path === "/api/client/servers/a1b2c3d4/power",
        ),
      );
      const pin = page.locator(".detached-bar .btn", {
        hasText: "Au premier plan",
      });
      await pin.click();
      await until(
        "on top",
        async () => (await pin.getAttribute("aria-pressed")) === "true",
      );
      await shoot(page, "console-window");
    },
  ),

  test(
    "at the smallest window every tab of the server screen is usable: the power buttons beside the title, the console's command line in view, each tab's pane within the window, a cut text titled with its whole text",
    {
      fake: true,
      viewport: { width: 900, height: 600 },
      script: LONG_TEXTS,
    },
    async ({ page, url, fake, startPeer }) => {
      await startDaemon(startPeer, fake, DAEMON, LONG_TEXTS);
      await openServer(page, url, "Survie");
      await page.locator(".console-state", { hasText: "Connecté" }).waitFor();
      await until("live figures", async () =>
        (
          await page.locator(".stats .card").nth(2).locator(".v").textContent()
        ).startsWith("↓"),
      );
      await shoot(page, "server-screen-smallest");
      const view = page.viewportSize();
      const box = (selector) => page.locator(selector).boundingBox();
      const inView = (b) =>
        b.x >= 0 &&
        b.y >= 0 &&
        b.x + b.width <= view.width + 0.5 &&
        b.y + b.height <= view.height + 0.5;
      const title = await box(".head h1");
      const power = await box(".pwr");
      expectTrue(
        power.y < title.y + title.height && power.x >= title.x + title.width,
        `power buttons beside the title: ${JSON.stringify({ title, power })}`,
      );
      const command = await box(".cmd input");
      expectTrue(
        inView(command),
        `command line in view: ${JSON.stringify(command)}`,
      );
      const terminal = await box(".console-term");
      expectTrue(terminal.height >= 200, `terminal of ${terminal.height} px`);
      const cut = await page.evaluate(() =>
        [...document.querySelectorAll(".server-screen *")]
          .filter(
            (e) =>
              getComputedStyle(e).textOverflow === "ellipsis" &&
              e.scrollWidth > e.clientWidth,
          )
          .map((e) => [e.className, e.title === e.textContent.trim()]),
      );
      expectEqual(
        cut,
        [
          ["head-name", true],
          ["muted srv-description", true],
        ],
        "cut texts, titled",
      );
      for (const label of TAB_LABELS) {
        const tab = page.locator(".srv-tabs .tab", {
          hasText: new RegExp(`^${label}`),
        });
        expectTrue(inView(await tab.boundingBox()), `tab ${label} in view`);
        await tab.click();
        await page.locator(".srv-tabs .tab.on", { hasText: label }).waitFor();
        const pane = await box(".srv-body");
        expectTrue(
          inView(pane) && pane.height >= 300,
          `${label}: pane ${JSON.stringify(pane)}`,
        );
      }
      // the larger windows keep their layout
      await page.locator(".srv-tabs .tab", { hasText: "Console" }).click();
      for (const [width, height] of [
        [1440, 900],
        [1920, 1080],
      ]) {
        await page.setViewportSize({ width, height });
        await shoot(page, `server-screen-${width}`);
      }
    },
  ),
];
