// Browser tests of panel administration: the nodes card of Panel home, the Admin view's tabs, suspension,
// a node's allocations and the new-server form, against the fake panel's Application API.
import {
  ADMIN_KEY,
  FAKE_SCRIPT,
  booted,
  expectEqual,
  expectTrue,
  shoot,
  test,
  texts,
} from "./harness.mjs";

const variable = (name, env, defaultValue, rules) => ({
  object: "egg_variable",
  attributes: {
    name,
    description: `${name}…`,
    env_variable: env,
    default_value: defaultValue,
    user_editable: true,
    rules,
  },
});

const ADMIN_SCRIPT = {
  ...FAKE_SCRIPT,
  nodes: [
    {
      id: 1,
      name: "Node Paris",
      fqdn: "paris.example.com",
      scheme: "https",
      memory: 8192,
      memory_overallocate: 0,
      disk: 100000,
      disk_overallocate: 0,
      maintenance_mode: false,
      allocated_resources: { memory: 7000, disk: 20000 },
    },
    {
      id: 2,
      name: "Node Lyon",
      fqdn: "lyon.example.com",
      scheme: "http",
      memory: 4096,
      memory_overallocate: -1,
      disk: 50000,
      disk_overallocate: 0,
      maintenance_mode: true,
    },
  ],
  users: [
    {
      id: 1,
      username: "admin",
      email: "admin@example.com",
      first_name: "Ada",
      last_name: "Root",
      root_admin: true,
      "2fa": true,
    },
    {
      id: 2,
      username: "joueur",
      email: "joueur@example.com",
      first_name: "",
      last_name: "",
    },
  ],
  adminServers: [
    {
      id: 7,
      identifier: "a1b2c3d4",
      name: "Survie",
      user: 2,
      node: 1,
      suspended: false,
      limits: { memory: 1024, disk: 5120, cpu: 200 },
    },
    {
      id: 8,
      identifier: "b2c3d4e5",
      name: "Créatif",
      user: 1,
      node: 1,
      suspended: true,
      limits: { memory: 0, disk: 0, cpu: 0 },
    },
  ],
  nests: [
    { id: 1, name: "Minecraft" },
    { id: 2, name: "Rust" },
  ],
  eggs: {
    1: [
      {
        id: 5,
        name: "Paper",
        description: "Serveur Paper",
        docker_image: "ghcr.io/yolks:java_17",
        docker_images: {
          "Java 17": "ghcr.io/yolks:java_17",
          "Java 21": "ghcr.io/yolks:java_21",
        },
        startup: "java -Xmx{{SERVER_MEMORY}}M -jar {{SERVER_JARFILE}}",
        relationships: {
          variables: {
            object: "list",
            data: [
              variable(
                "Fichier jar",
                "SERVER_JARFILE",
                "server.jar",
                "required|string",
              ),
              variable("EULA", "EULA", "", "required|in:true"),
            ],
          },
        },
      },
    ],
    2: [
      {
        id: 9,
        name: "Rust",
        description: "",
        docker_image: "ghcr.io/rust",
        startup: "./RustDedicated",
      },
    ],
  },
  allocations: {
    1: [
      { id: 11, ip: "10.0.0.1", alias: null, port: 25565, assigned: true },
      {
        id: 12,
        ip: "10.0.0.1",
        alias: "play.example.com",
        port: 25566,
        assigned: false,
      },
    ],
    2: [],
  },
};

async function openAdmin(page, url, call, panel) {
  await call("set_admin_key", { panelId: panel.id, apiKey: ADMIN_KEY });
  await page.goto(url);
  await booted(page);
  await page.locator(".pcard").click();
  await page.locator(".panel-home").waitFor();
}

export const tests = [
  test(
    "admin view: the nodes card of Panel home, the four tabs and a suspension",
    { fake: true, script: ADMIN_SCRIPT },
    async ({ page, url, call, panel, fake }) => {
      await openAdmin(page, url, call, panel);
      const card = page.locator(".hcard", {
        has: page.locator("h3", { hasText: "Nœuds" }),
      });
      await card.locator(".node-block").nth(1).waitFor();
      expectEqual(
        await texts(card.locator(".node-block .s")),
        [
          "RAM allouée 85 % · disque 20 %",
          "RAM allouée 0 % · disque 0 % · maintenance",
        ],
        "node shares",
      );
      await shoot(page, "panel-home-nodes");

      await page.getByRole("button", { name: "🛡 Admin" }).click();
      await page.locator(".admin-view").waitFor();
      await page.locator('[role="tab"] .pill').nth(2).waitFor();
      expectEqual(
        await texts(page.locator('[role="tab"]')),
        ["Nœuds 2", "Utilisateurs 2", "Serveurs 2", "Eggs"],
        "tabs with counts",
      );
      expectEqual(
        await texts(page.locator(".admin-usage .s")),
        [
          "6,8 Go / 8,0 Go · 85 %",
          "19,5 Go / 97,7 Go · 20 %",
          "0 Mo / 4,0 Go · sur-alloc. illimitée",
          "0 Mo / 48,8 Go",
        ],
        "usage lines",
      );
      await shoot(page, "admin-nodes");

      await page.getByRole("tab", { name: /Utilisateurs/ }).click();
      expectEqual(
        await texts(page.locator("tbody tr td:first-child")),
        ["adminAda Root", "joueur"],
        "users",
      );
      await page.getByRole("tab", { name: /Eggs/ }).click();
      await page.locator(".admin-nest").nth(1).waitFor();
      expectEqual(
        await texts(page.locator(".admin-nest h3")),
        ["Minecraft", "Rust"],
        "nests",
      );
      expectEqual(
        await page.getByRole("tab", { name: /Eggs/ }).textContent(),
        "Eggs 2",
        "eggs count",
      );
      await page
        .locator(".admin-view")
        .getByPlaceholder("Rechercher…")
        .fill("rust");
      expectEqual(
        await texts(page.locator(".admin-nest h3")),
        ["Rust"],
        "egg search",
      );
      await shoot(page, "admin-eggs");

      // suspension goes through a confirmation and reaches the panel
      await page.getByRole("tab", { name: /Serveurs/ }).click();
      await page
        .locator(".admin-view")
        .getByPlaceholder("Rechercher…")
        .fill("");
      await page.getByRole("button", { name: "Suspendre" }).click();
      await page.getByText("Suspendre « Survie » ? Il sera arrêté").waitFor();
      await page.getByRole("button", { name: "OK" }).click();
      await page.locator(".tag.bad").nth(1).waitFor();
      const log = await fake.requests();
      const suspend = log.filter((r) => r.path.endsWith("/suspend"));
      expectEqual(
        suspend.map((r) => `${r.method} ${r.path}`),
        ["POST /api/application/servers/7/suspend"],
        "suspend request",
      );
      expectTrue(
        log
          .filter((r) => r.path.startsWith("/api/application"))
          .every((r) =>
            r.headers.some(
              ([k, v]) => k === "authorization" && v === `Bearer ${ADMIN_KEY}`,
            ),
          ),
        "every Application API request carries the admin key",
      );
    },
  ),

  test(
    "admin view: a node's allocations dialog adds ports and deletes a free address",
    { fake: true, script: ADMIN_SCRIPT },
    async ({ page, url, call, panel, fake }) => {
      await openAdmin(page, url, call, panel);
      await page.getByRole("button", { name: "🛡 Admin" }).click();
      await page.getByRole("button", { name: "Adresses…" }).first().click();
      const dialog = page.locator(".dialog.admin-dialog");
      await dialog
        .getByText("2 au total, 1 libre(s).", { exact: false })
        .waitFor();
      expectEqual(
        await dialog.getByPlaceholder("0.0.0.0").inputValue(),
        "10.0.0.1",
        "IP taken from the list",
      );
      await dialog
        .getByPlaceholder("25565, 25570-25580")
        .fill("25570-25572, 25580");
      await dialog.getByRole("button", { name: "＋ Ajouter 4 ports" }).click();
      await dialog
        .getByText("6 au total, 5 libre(s).", { exact: false })
        .waitFor();
      expectEqual(
        await dialog.getByPlaceholder("25565, 25570-25580").inputValue(),
        "",
        "ports emptied",
      );
      await shoot(page, "admin-allocations");
      const add = (await fake.requests()).find(
        (r) => r.method === "POST" && r.path.endsWith("/allocations"),
      );
      expectEqual(
        add.body,
        '{"ip":"10.0.0.1","ports":["25570-25572","25580"]}',
        "allocations body",
      );

      // a refusal of the native side shows in the dialog
      await dialog.getByPlaceholder("0.0.0.0").fill("10.0.0.001");
      await dialog.getByPlaceholder("25565, 25570-25580").fill("25590");
      await dialog.getByRole("button", { name: "＋ Ajouter 1 port" }).click();
      await dialog
        .getByText("« 10.0.0.001 » n'est pas une adresse IP")
        .waitFor();

      await dialog
        .getByRole("button", { name: "Supprimer play.example.com:25566" })
        .click();
      await page
        .getByText(
          "Supprimer l'adresse play.example.com:25566 du nœud Node Paris ?",
        )
        .waitFor();
      await page.getByRole("button", { name: "OK" }).click();
      await dialog
        .getByText("5 au total, 4 libre(s).", { exact: false })
        .waitFor();
      await dialog.getByLabel("Seulement les adresses libres").check();
      expectEqual(
        await dialog.locator(".admin-alloc").count(),
        4,
        "free addresses only",
      );
      await page.keyboard.press("Escape");
      await dialog.waitFor({ state: "detached" });
    },
  ),

  test(
    "admin view: the new-server form creates a server on the panel",
    { fake: true, script: ADMIN_SCRIPT },
    async ({ page, url, call, panel, fake }) => {
      await openAdmin(page, url, call, panel);
      await page.getByRole("button", { name: "🛡 Admin" }).click();
      await page.getByRole("button", { name: "＋ Nouveau serveur" }).click();
      const form = page.locator("form.dialog.admin-dialog");
      await form.locator("h2", { hasText: "Nouveau serveur" }).waitFor();
      const create = form.getByRole("button", { name: "Créer le serveur" });
      await form.getByText("Donne un nom au serveur").waitFor();
      expectTrue(
        await create.isDisabled(),
        "create disabled while the form has a problem",
      );
      await form.getByLabel("Nom").fill("  Aventure  ");
      await form
        .getByLabel("Propriétaire")
        .selectOption({ label: "joueur (joueur@example.com)" });
      await form
        .getByLabel("Adresse principale")
        .selectOption({ label: "play.example.com:25566" });
      await form
        .locator("label", { hasText: /^Egg/ })
        .locator("select")
        .selectOption({ label: "Paper" });
      await form.getByText("Variable requise : EULA").waitFor();
      await form.getByLabel("EULA").fill("true");
      await form
        .getByLabel("Image Docker")
        .selectOption({ label: "Java 21 — ghcr.io/yolks:java_21" });
      await form
        .getByText("Prêt : le panel installera le serveur sur le nœud choisi.")
        .waitFor();
      await shoot(page, "admin-new-server");
      await create.click();
      await page
        .getByText("« Aventure » est créé : le panel l'installe")
        .waitFor();
      expectEqual(
        await page.getByRole("tab", { selected: true }).textContent(),
        "Serveurs 3",
        "servers tab chosen",
      );
      const sent = (await fake.requests()).find(
        (r) => r.method === "POST" && r.path === "/api/application/servers",
      );
      expectEqual(
        JSON.parse(sent.body),
        {
          allocation: { default: 12 },
          description: "",
          docker_image: "ghcr.io/yolks:java_21",
          egg: 5,
          environment: { EULA: "true", SERVER_JARFILE: "server.jar" },
          feature_limits: { allocations: 0, backups: 1, databases: 0 },
          limits: { cpu: 100, disk: 10240, io: 500, memory: 2048, swap: 0 },
          name: "Aventure",
          start_on_completion: true,
          startup: "java -Xmx{{SERVER_MEMORY}}M -jar {{SERVER_JARFILE}}",
          user: 2,
        },
        "creation body",
      );
      expectTrue(
        sent.body.startsWith('{"allocation":{"default":12},"description":""'),
        "keys sorted",
      );
    },
  ),
];
