// Browser tests of the server screen's players tab: a count read from a loopback game server, and the
// players read from the console output.
import { readFileSync } from "node:fs";
import { DAEMON, openServer, startDaemon } from "./console.e2e.mjs";
import {
  FAKE_SCRIPT,
  expectEqual,
  expectTrue,
  peerPath,
  shoot,
  test,
  texts,
  until,
} from "./harness.mjs";

const rows = (page) =>
  texts(page.locator(".players-body table tbody tr td:first-child"));
const badge = (page) =>
  page.locator(".srv-tabs .tab", { hasText: "Joueurs" }).locator(".tab-badge");
const output = (line) => ({ frame: { event: "console output", args: [line] } });

async function openPlayers(page, url) {
  await openServer(page, url, "Survie");
  await page.locator(".srv-tabs .tab", { hasText: "Joueurs" }).click();
  await page.locator(".players").waitFor();
}

export const tests = [
  test(
    "players: the count of a game server on the port chosen in the source dialog, on the tab and its badge",
    { fake: true },
    async ({ page, url, call, panel, startPeer }) => {
      const { firstLine } = await startPeer(
        peerPath("game-server"),
        ["-"],
        JSON.stringify({
          mcquery: 0,
          name: "Vorn test",
          online: 2,
          max: 20,
          players: ["Steve", "Alex"],
        }),
      );
      const { port } = JSON.parse(firstLine);
      await openPlayers(page, url);

      await page.getByRole("button", { name: "⚙ Source" }).click();
      const dialog = page.locator(".overlay .players-source");
      expectEqual(
        await dialog.locator("h2").textContent(),
        "Source des joueurs",
        "dialog",
      );
      const portField = dialog.locator('input[inputmode="numeric"]');
      expectEqual(
        await portField.getAttribute("placeholder"),
        "25565",
        "the allocation ports as placeholder",
      );
      await portField.fill("70000");
      await dialog.getByRole("button", { name: "Enregistrer" }).click();
      expectEqual(
        await dialog.locator(".error").textContent(),
        "Port invalide (1 à 65535)",
        "port checked",
      );
      await portField.fill(String(port));
      await dialog.getByRole("button", { name: "Enregistrer" }).click();
      await dialog.waitFor({ state: "detached" });
      await until("source saved", async () => {
        const saved = (await call("get_settings")).player_sources?.[
          `${panel.id}/a1b2c3d4`
        ];
        return saved?.kind === "auto" && saved.port === port;
      });

      await until(
        "the game server's count",
        async () =>
          (await page.locator(".players-count").textContent()) === "2 / 20",
      );
      expectEqual(
        await page.locator(".players-bar .tag").textContent(),
        "Minecraft Query",
        "method",
      );
      expectEqual(
        await page.locator(".players-name").textContent(),
        "Vorn test",
        "server name",
      );
      expectEqual(
        await rows(page),
        ["Steve", "Alex"],
        "the names as the server gave them",
      );
      expectTrue(
        (await page.locator(".players-foot").textContent()).startsWith(
          `Interrogé sur 127.0.0.1:${port}`,
        ),
        "where it was asked",
      );
      expectEqual(await badge(page).textContent(), "2", "badge");
      await shoot(page, "players-tab");

      // the badge keeps the last count on another tab
      await page.locator(".srv-tabs .tab", { hasText: "Fichiers" }).click();
      expectEqual(await badge(page).textContent(), "2", "badge on another tab");
    },
  ),

  test(
    "players: a join read from the console, the list asked through it, and the list emptied when the server stops",
    { fake: true },
    async ({ page, url, fake, startPeer }) => {
      const daemon = await startDaemon(startPeer, fake, DAEMON);
      await openPlayers(page, url);
      await page
        .locator(".console-state", { hasText: "Connecté" })
        .waitFor({ state: "attached" });
      expectEqual(
        await badge(page).count(),
        0,
        "no badge while nothing is known",
      );

      await daemon.send([
        output("[12:00:01] [Server thread/INFO]: Alex joined the game"),
      ]);
      await until("the join", async () => (await rows(page)).includes("Alex"));
      expectEqual(
        await page.locator(".players-bar .tag").textContent(),
        "Console",
        "source",
      );
      expectEqual(
        await page.locator(".players-count").textContent(),
        "1",
        "count",
      );
      expectEqual(await badge(page).textContent(), "1", "badge");
      expectEqual(
        await texts(page.locator(".players-body table thead th")),
        ["Joueur", "Connecté depuis"],
        "a join gives a duration",
      );
      expectTrue(
        (await page.locator(".players-body .hint").textContent()).startsWith(
          "Suivi via la console",
        ),
        "approximate",
      );

      // the game is known: one button, which sends "list"
      const listButtons = page.locator(".players-list button");
      expectEqual(await texts(listButtons), ["list"], "list button");
      await listButtons.click();
      await until("list sent", async () =>
        (await daemon.commands()).includes("list"),
      );
      await daemon.send([
        output(
          "[12:00:05] [Server thread/INFO]: There are 2 of a max of 20 players online: Alex, Steve",
        ),
      ]);
      await until("the list", async () => (await rows(page)).length === 2);
      expectEqual(await rows(page), ["Alex", "Steve"], "sorted names");
      expectEqual(
        await page.locator(".players-count").textContent(),
        "2 / 20",
        "reported count",
      );
      expectEqual(await badge(page).textContent(), "2", "badge follows");

      await daemon.send([
        output("[12:00:09] [Server thread/INFO]: Steve left the game"),
      ]);
      await until("the leave", async () => (await rows(page)).length === 1);
      expectEqual(await rows(page), ["Alex"], "Steve left");

      await daemon.send([{ frame: { event: "status", args: ["offline"] } }]);
      await page
        .getByText("Le serveur est hors ligne : aucun joueur connecté.")
        .waitFor();
      expectEqual(await badge(page).count(), 0, "no badge when stopped");
      await daemon.send([{ frame: { event: "status", args: ["running"] } }]);
      await page.locator(".players-body").waitFor();
      await until("running again", async () =>
        (await page.locator(".head-line").textContent()).startsWith("En ligne"),
      );
      expectEqual(await rows(page), [], "the list went with the stop");
      expectEqual(await badge(page).count(), 0, "nothing to count");
    },
  ),

  test(
    'players: a Rust status table without a closing line is read when the screen flushes it after "status"',
    { fake: true },
    async ({ page, url, fake, startPeer }) => {
      // no echo: a line after the table would end it before the screen does
      const daemon = await startDaemon(startPeer, fake, {
        ...DAEMON,
        echo: false,
      });
      await openPlayers(page, url);
      await page
        .locator(".console-state", { hasText: "Connecté" })
        .waitFor({ state: "attached" });
      const listButtons = page.locator(".players-list button");
      expectEqual(
        await texts(listButtons),
        ["list (Minecraft)", "status (Rust)"],
        "both games offered",
      );

      // the table of a status answer ends with its last row: nothing shows until the flush
      await daemon.send([
        output(
          "id                name    ping connected addr                 owner violation kicks",
        ),
        output(
          '76561198000000001 "Rook"  45   120s      203.0.113.5:50312          0.0       0',
        ),
        output(
          '76561198000000002 "Jade Fox" 80 3700s    203.0.113.6:50313          0.0       0',
        ),
      ]);
      await until(
        "the game known",
        async () => (await texts(listButtons)).join() === "status",
      );
      expectEqual(await rows(page), [], "nothing before the flush");
      await listButtons.click();
      await until("status sent", async () =>
        (await daemon.commands()).includes("status"),
      );
      await until(
        "the flushed table",
        async () => (await rows(page)).length === 2,
      );
      expectEqual(await rows(page), ["Jade Fox", "Rook"], "names");
      expectEqual(
        await texts(
          page.locator(".players-body table tbody tr td:nth-child(2)"),
        ),
        ["1 h 01", "2 min"],
        "connected times from the table",
      );
      expectEqual(await badge(page).textContent(), "2", "badge");
    },
  ),
  test(
    "players: in English, a query that cannot be made tells why in English",
    {
      fake: true,
      storage: { "vorn.lang": "en" },
      script: {
        ...FAKE_SCRIPT,
        // Survie without an address: a fixed query method has nothing to ask
        servers: FAKE_SCRIPT.servers.map((s) =>
          s.identifier === "a1b2c3d4"
            ? {
                ...s,
                relationships: { allocations: { object: "list", data: [] } },
              }
            : s,
        ),
      },
    },
    async ({ page, url, call, panel }) => {
      const en = JSON.parse(
        readFileSync(
          new URL("../../ui/src/i18n/en.json", import.meta.url),
          "utf8",
        ),
      );
      const settings = await call("get_settings");
      await call("save_settings", {
        settings: {
          ...settings,
          language: "en",
          player_sources: {
            [`${panel.id}/a1b2c3d4`]: { kind: "a2s", host: null, port: null },
          },
        },
      });
      await openServer(page, url, "Survie");
      await page.locator(".srv-tabs .tab", { hasText: en["Joueurs"] }).click();
      const notice = page.locator(".players .notice p");
      await notice.waitFor();
      const why = en["Aucune adresse à interroger"];
      expectEqual(
        await notice.textContent(),
        `${en["Aucune réponse du serveur de jeu"]} (${why}).`,
        "notice",
      );
      expectEqual(
        await page.locator(".players-foot").textContent(),
        en["Aucune réponse en requête réseau ({0}) · console utilisée"].replace(
          "{0}",
          why,
        ),
        "footer",
      );
    },
  ),
];
