// What every browser test shares: the test host and fake peers as child processes, one fresh test host,
// data directory and browser context per test, assertions and screenshots. Test files (*.e2e.mjs beside
// this one) export `tests`, a list built with `test(name, options, fn)`; run.mjs runs them all.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';

// playwright-core is a dev dependency of the page project
export const require = createRequire(new URL('../../ui/package.json', import.meta.url));
export const { chromium } = require('playwright-core');

export const CHROMIUM = process.env.VORN_CHROMIUM || '/usr/bin/chromium';
export const TESTHOST = process.env.VORN_TESTHOST;
// the fake panel is built beside the test host unless named
export const FAKE_PANEL =
  process.env.VORN_FAKE_PANEL ||
  (TESTHOST && existsSync(join(dirname(TESTHOST), 'tests', 'fake-panel'))
    ? join(dirname(TESTHOST), 'tests', 'fake-panel')
    : undefined);
export const SHOTS = process.env.VORN_SHOTS || '';
export const ONLY = process.env.VORN_E2E_ONLY || '';
// how many tests run side by side
export const JOBS = Math.max(1, Number(process.env.VORN_E2E_JOBS) || 2);
// Generous on purpose: a loaded two-core machine is slow, and a deadline only matters when something is wrong.
export const START_TIMEOUT_MS = 120_000;
export const STEP_TIMEOUT_MS = 60_000;
export const CLIENT_KEY = 'ptlc_testclientkey0123456789';
export const ADMIN_KEY = 'ptla_testadminkey0123456789';

const results = [];
// `since`: when the test began, to say how long it took (for whoever makes the suite faster)
export function record(name, error, since) {
  results.push({ name, ok: !error });
  const took = since === undefined ? '' : ` (${((Date.now() - since) / 1000).toFixed(1)} s)`;
  console.log(error ? `FAIL ${name}${took}: ${error.stack ?? error}` : `ok   ${name}${took}`);
}
export function skip(name, reason) {
  results.push({ name, skipped: true });
  console.log(`skip ${name}: ${reason}`);
}

// The dashboards need the monitor's commands; a test host built before they exist answers that the
// command or its state is missing, and the tests that need them are skipped, not failed.
export const MONITOR_COMMANDS = ['get_settings', 'overview', 'list_servers', 'power_action', 'recent_events'];
// every test host of a run is the same program: it is asked once
let missingOnce;
export function missingNative(call) {
  missingOnce ??= askMissing(call);
  return missingOnce;
}
async function askMissing(call) {
  const missing = [];
  for (const command of MONITOR_COMMANDS) {
    try {
      await call(command, command === 'list_servers' || command === 'power_action' ? { panelId: 'x' } : {});
    } catch (e) {
      if (/not found|is not available/.test(String(e.message))) missing.push(command);
    }
  }
  return missing;
}

export function expectEqual(actual, expected, what) {
  if (JSON.stringify(actual) !== JSON.stringify(expected))
    throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

// For a text that is still loading (a figure read apart from the list around it): waits until it is
// `expected`, and reports the last one seen otherwise.
export async function expectText(locator, expected, what) {
  let last;
  try {
    await until(what, async () => (last = await locator.textContent()) === expected);
  } catch {
    throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(last)}`);
  }
}

export function expectTrue(value, what) {
  if (!value) throw new Error(what);
}

// Waits until `check` answers something truthy, and gives it back: a condition, never a duration.
export async function until(what, check, ms = STEP_TIMEOUT_MS) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`${what}: not within ${ms} ms`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

export function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

// A child process whose first line of output says where it listens.
export function startChild(path, args, input) {
  const child = spawn(path, args, {
    stdio: [input === undefined ? 'ignore' : 'pipe', 'pipe', 'inherit'],
  });
  if (input !== undefined) child.stdin.end(input);
  const firstLine = new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', resolve);
    child.once('error', reject);
    child.once('exit', (code, signal) => reject(new Error(`${path} ended early (${code ?? signal})`)));
  });
  // keep draining its output so that it never blocks on a full pipe
  child.stdout.on('data', () => {});
  const started = withTimeout(firstLine, START_TIMEOUT_MS, `${path} start`);
  // one that did not start in time is of no use, and must not go on loading the machine
  started.catch(() => child.kill('SIGKILL'));
  return { child, firstLine: started };
}

// Children that did not end cleanly when told to (a sanitizer report ends them with a non-zero code).
const unclean = [];

export async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) {
    if (child.exitCode) unclean.push(`${child.spawnfile} had already ended with ${child.exitCode}`);
    return;
  }
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  child.kill('SIGTERM');
  // the leak check at exit is slow on a loaded machine
  const timer = setTimeout(() => child.kill('SIGKILL'), STEP_TIMEOUT_MS);
  const { code, signal } = await exited;
  clearTimeout(timer);
  if (code !== 0) unclean.push(`${child.spawnfile} ended with ${code ?? signal} when stopped`);
}

const children = new Set();
process.once('exit', () => children.forEach((c) => c.kill('SIGKILL')));

export async function startTestHost(dataDir) {
  const { child, firstLine } = startChild(TESTHOST, ['--data-dir', dataDir]);
  children.add(child);
  const line = await firstLine;
  const m = /^vorn-testhost listening (http:\/\/127\.0\.0\.1:\d+) token (\S+)$/.exec(line);
  if (!m) throw new Error(`unexpected first line from vorn-testhost: ${line}`);
  return { child, origin: m[1], token: m[2] };
}

// ---- the fake panel's servers: two running (one near its memory limit, one near its CPU limit),
// one offline, one starting
export const MIB = 1024 * 1024;
export function fakeServer(identifier, name, port) {
  return {
    server_owner: true,
    identifier,
    uuid: `${identifier}-0000-4000-8000-000000000000`,
    name,
    node: 'Node 1',
    description: '',
    limits: { memory: 1024, swap: 0, disk: 5120, io: 500, cpu: 200 },
    is_suspended: false,
    is_installing: false,
    relationships: {
      allocations: {
        object: 'list',
        data: [
          {
            object: 'allocation',
            attributes: {
              id: port,
              ip: '127.0.0.1',
              ip_alias: null,
              port,
              notes: null,
              is_default: true,
            },
          },
        ],
      },
    },
  };
}
export function stats(state, cpu, memory, disk) {
  return {
    current_state: state,
    is_suspended: false,
    resources: {
      memory_bytes: memory,
      cpu_absolute: cpu,
      disk_bytes: disk,
      network_rx_bytes: 0,
      network_tx_bytes: 0,
      uptime: 0,
    },
  };
}
export const SERVERS = [
  ['a1b2c3d4', 'Survie', 25565, stats('running', 45, 950 * MIB, 1024 * MIB)],
  ['b2c3d4e5', 'Créatif', 25566, stats('running', 195, 300 * MIB, 512 * MIB)],
  ['c3d4e5f6', 'Lobby', 25567, stats('offline', 0, 0, 100 * MIB)],
  ['d4e5f6a7', 'Moddé', 25568, stats('starting', 5, 100 * MIB, 200 * MIB)],
];
export const FAKE_SCRIPT = {
  clientKey: CLIENT_KEY,
  adminKey: ADMIN_KEY,
  servers: SERVERS.map(([id, name, port]) => fakeServer(id, name, port)),
  resources: Object.fromEntries(SERVERS.map(([id, , , s]) => [id, s])),
  routes: [],
};

export async function startFakePanel(script = FAKE_SCRIPT) {
  const { child, firstLine } = startChild(FAKE_PANEL, ['-'], JSON.stringify(script));
  children.add(child);
  const hello = JSON.parse(await firstLine);
  return {
    child,
    baseUrl: hello.baseUrl,
    async requests() {
      const res = await fetch(`${hello.baseUrl}/__fake/requests`);
      return res.json();
    },
  };
}

// ---- what the page did, kept in the page so that a test can read it once it has passed: the commands it
// sent, each answer once the page's own code has had it, and the successive states of watched elements.
// A label that shows for a moment, or an answer that changes nothing on screen, cannot be missed this way.
function pageTrace() {
  const LIMIT = 500;
  const keep = (list, entry) => {
    list.push(entry);
    if (list.length > LIMIT) list.splice(0, list.length - LIMIT);
  };
  // taken before a test's fake clock can replace it
  const later = window.setTimeout.bind(window);
  const trace = { sent: [], answered: [], watches: {}, documents: 0, leaving: false };
  Object.defineProperty(window, '__e2e', { value: trace });
  // documents of this tab, reloads included
  trace.documents = Number(sessionStorage.getItem('vorn-e2e-documents') ?? 0) + 1;
  sessionStorage.setItem('vorn-e2e-documents', String(trace.documents));
  window.addEventListener('beforeunload', () => (trace.leaving = true));

  const command = (url) => /\/(?:ipc|shell)\/([A-Za-z0-9_]+)/.exec(String(url))?.[1];
  const realFetch = window.fetch;
  window.fetch = (input, init) => {
    const name = command(typeof input === 'string' ? input : input?.url);
    if (name) keep(trace.sent, name);
    return realFetch.call(window, input, init);
  };
  // Every answer is read through text(). The record is made a task later, once the microtasks that the
  // page chained on the answer (its state, its rendering) have all run.
  const realText = Response.prototype.text;
  Response.prototype.text = function () {
    const text = realText.call(this);
    const name = command(this.url);
    if (name)
      text.then(
        (t) => later(() => keep(trace.answered, { name, text: t.slice(0, 4096) })),
        () => {},
      );
    return text;
  };

  const record = (w) => {
    const state = Array.from(document.querySelectorAll(w.selector), w.map);
    const key = JSON.stringify(state);
    if (key === w.last) return;
    w.last = key;
    keep(w.states, state);
  };
  trace.watch = (selector, map) => {
    const w = { selector, map, states: [], last: null };
    trace.watches[selector] = w;
    record(w);
  };
  new MutationObserver(() => Object.values(trace.watches).forEach(record)).observe(document, {
    subtree: true,
    childList: true,
    characterData: true,
    attributes: true,
  });
}

// The commands the page has sent so far, by name.
export const sentCommands = (page) => page.evaluate(() => window.__e2e.sent.slice());
// The answers the page has had so far ({ name, text }), those of `name` only when given.
export const answers = (page, name) =>
  page.evaluate((n) => window.__e2e.answered.filter((a) => !n || a.name === n), name ?? null);
// From now on, every state of the elements that `selector` matches, each element read by `map`.
export async function watch(page, selector, map = (e) => e.textContent.trim()) {
  await page.evaluate(`window.__e2e.watch(${JSON.stringify(selector)}, ${map.toString()})`);
}
// The successive states of a watched selector, the current one last.
export const seen = (page, selector) => page.evaluate((s) => window.__e2e.watches[s]?.states ?? [], selector);

// ---- one test: a test host with a fresh data directory, optionally the fake panel with one panel
// registered, and a fresh browser context
let browser;

export function test(name, options, fn) {
  return { name, options, fn };
}

// A fake peer program built beside the test host (build/<preset>/tests/<name>).
export function peerPath(name) {
  return TESTHOST ? join(dirname(TESTHOST), 'tests', name) : undefined;
}

// A fresh browser context and its page, with what every test gets: the page trace, the update check
// answered by the test, the seeded storage and the collection of console errors.
async function openPage(options) {
  const context = await browser.newContext({
    viewport: options.viewport ?? { width: 1200, height: 760 },
    colorScheme: options.colorScheme ?? 'light',
    reducedMotion: options.reducedMotion ?? 'reduce',
    locale: 'fr-FR',
    timezoneId: 'Europe/Paris',
  });
  context.setDefaultTimeout(STEP_TIMEOUT_MS);
  await context.addInitScript(pageTrace);
  // The update check would reach the maker's update server: the tests answer it themselves.
  await context.route('**/ipc/update_check', (route) =>
    route.fulfill({
      status: 200,
      contentType: 'application/json',
      body: JSON.stringify(options.update ?? null),
    }),
  );
  if (options.storage) {
    await context.addInitScript((entries) => {
      // only before the page's own first write, so that reloads keep what the page stored
      if (sessionStorage.getItem('vorn-e2e-seeded')) return;
      sessionStorage.setItem('vorn-e2e-seeded', '1');
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, options.storage);
  }
  const page = await context.newPage();
  const problems = [];
  // a refused command is answered 400 by design, which Chromium also reports on the console
  page.on('console', (msg) => {
    const text = msg.text();
    if (msg.type() === 'error' && !text.includes('the server responded with a status of 400')) problems.push(text);
  });
  page.on('pageerror', (e) => problems.push(String(e)));
  return { context, page, problems };
}

// The stops still under way: a test does not wait for its processes to end, the run does.
const stopping = [];

export async function runTest({ name, options, fn }) {
  const began = Date.now();
  const dataDir = mkdtempSync(join(tmpdir(), 'vorn-e2e-data-'));
  let host;
  let fake;
  let context;
  // peers a test starts itself, stopped with the test
  const peers = [];
  const startPeer = async (path, args = [], input) => {
    const { child, firstLine } = startChild(path, args, input);
    children.add(child);
    peers.push(child);
    return { child, firstLine: await firstLine };
  };
  // the test host, the fake panel and the browser context start side by side
  const starting = [
    startTestHost(dataDir).then((h) => (host = h)),
    options.fake && FAKE_PANEL ? startFakePanel(options.script).then((f) => (fake = f)) : null,
  ];
  const opening = openPage(options).then((opened) => {
    context = opened.context;
    return opened;
  });
  // a failure here is reported where the page is awaited
  opening.catch(() => {});
  try {
    const [started] = await Promise.allSettled(starting);
    if (started.status === 'rejected') throw started.reason;
    const call = async (command, args = {}) => {
      const res = await fetch(`${host.origin}/ipc/${command}`, {
        method: 'POST',
        headers: {
          'Content-Type': 'application/json',
          Authorization: `Bearer ${host.token}`,
        },
        body: JSON.stringify(args),
      });
      const value = await res.json();
      if (res.status !== 200) throw new Error(`${command}: ${value}`);
      return value;
    };
    let panel = null;
    if (options.fake) {
      const missing = await missingNative(call);
      if (missing.length > 0) {
        skip(name, `the test host lacks ${missing.join(', ')}`);
        return;
      }
      await starting[1];
      if (options.panel !== false)
        panel = await call('add_panel', {
          name: 'Forge Hébergement',
          baseUrl: fake.baseUrl,
          apiKey: CLIENT_KEY,
        });
    }
    const { page, problems } = await opening;
    const url = `${host.origin}/index.html?token=${encodeURIComponent(host.token)}`;
    await fn({
      page,
      url,
      call,
      fake,
      panel,
      dataDir,
      problems,
      context,
      host,
      startPeer,
    });
    expectEqual(problems, [], 'console errors');
    record(name, undefined, began);
  } catch (e) {
    record(name, e, began);
  } finally {
    // a context or child that was still starting is closed or stopped once it has
    await Promise.allSettled([...starting, opening]);
    await context?.close().catch(() => {});
    const stop = async (child) => {
      await stopChild(child);
      children.delete(child);
    };
    stopping.push(
      (async () => {
        for (const child of peers.reverse()) await stop(child);
        await Promise.all([fake && stop(fake.child), host && stop(host.child)]);
        rmSync(dataDir, { recursive: true, force: true });
      })(),
    );
  }
}

// Boot done: the boot screen has gone.
export async function booted(page) {
  await page.locator('.boot').waitFor({ state: 'detached' });
}

// The screens that tests picture are checked for characters without a glyph, pictured or not.
export async function shoot(page, name, themes = ['light', 'dark']) {
  await expectGlyphs(page, name);
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  for (const theme of themes) {
    await page.evaluate((t) => document.documentElement.setAttribute('data-theme', t), theme);
    // let transitions of colours settle
    await page.waitForTimeout(150);
    await page.screenshot({ path: join(SHOTS, `${name}-${theme}.png`) });
  }
}

// ---- every character on screen has a glyph

export const FONTS_CONF = fileURLToPath(new URL('./fonts.conf', import.meta.url));

// Draws each character that the page shows (text of rendered elements, placeholders, options of
// selects; not the terminal's or the editor's content, which come from the server) in its element's
// font, and compares it with a character that no font holds: the same picture is the empty box the
// user would see. Answers the missing characters with where they stand.
async function missingGlyphs(page) {
  return page.evaluate(async () => {
    const ABSENT = '\u0378'; // unassigned: every font stack draws its missing-glyph box for it
    const byFont = new Map(); // font -> Map(char -> where)
    const note = (el, text) => {
      const style = getComputedStyle(el);
      const font = `${style.fontStyle} ${style.fontWeight} 40px ${style.fontFamily}`;
      let chars = byFont.get(font);
      if (!chars) byFont.set(font, (chars = new Map()));
      for (const ch of text) {
        if (/[\s\u200b-\u200f\u2060\ufe0e\ufe0f]/u.test(ch) || chars.has(ch)) continue;
        chars.set(ch, `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} «${text.trim().slice(0, 40)}»`);
      }
    };
    const shown = (el) => el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
    const skip = (el) => el.closest('script, style, .xterm, .cm-content');
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      if (!el || skip(el) || node.data.trim() === '') continue;
      const select = el.closest('select');
      if (select ? shown(select) : shown(el)) note(select ?? el, node.data);
    }
    for (const el of document.querySelectorAll('[placeholder]')) {
      if (shown(el) && !skip(el)) note(el, el.getAttribute('placeholder'));
    }
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 64;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    const picture = (font, ch) => {
      ctx.clearRect(0, 0, 64, 64);
      ctx.font = font;
      ctx.textBaseline = 'middle';
      ctx.fillText(ch, 8, 32);
      return ctx.getImageData(0, 0, 64, 64).data.join(',');
    };
    const missing = [];
    for (const [font, chars] of byFont) {
      const text = [...chars.keys()].join('');
      await document.fonts.load(font, text).catch(() => {});
      const box = picture(font, ABSENT);
      for (const [ch, where] of chars) {
        if (picture(font, ch) === box) {
          const cp = ch.codePointAt(0).toString(16).toUpperCase().padStart(4, '0');
          missing.push(`${ch} (U+${cp}) in ${where}`);
        }
      }
    }
    return missing;
  });
}

/** Fails when a character on the page's current screen has no glyph. */
export async function expectGlyphs(page, screen) {
  const missing = await missingGlyphs(page);
  if (missing.length > 0) throw new Error(`${screen}: no glyph for ${missing.join('; ')}`);
}

export const texts = (locator) => locator.evaluateAll((els) => els.map((e) => e.textContent.trim()));

export async function runAll(TESTS) {
  if (!TESTHOST) {
    record('environment', new Error('VORN_TESTHOST is not set'));
    return;
  }
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    // the fonts a user's desktop has, not those the machine holds to build the page
    env: { ...process.env, FONTCONFIG_FILE: FONTS_CONF },
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    timeout: START_TIMEOUT_MS,
  });
  const queue = TESTS.filter((t) => !ONLY || t.name.includes(ONLY));
  // Each test has its own processes and browser context; a few run side by side, which overlaps their
  // waits for the page and the peers.
  const worker = async () => {
    for (let t = queue.shift(); t; t = queue.shift()) {
      if (t.options.fake && !FAKE_PANEL) record(t.name, new Error('VORN_FAKE_PANEL is not set'));
      else await runTest(t);
    }
  };
  try {
    await Promise.all(Array.from({ length: JOBS }, worker));
  } finally {
    await browser.close().catch(() => {});
    await Promise.all(stopping);
  }
}

// Records the clean-stop check and prints the closing line; answers the exit code.
export function summary() {
  if (unclean.length > 0) record('every test host and fake peer stops cleanly', new Error(unclean.join('; ')));
  const passed = results.filter((r) => r.ok).length;
  const skipped = results.filter((r) => r.skipped).length;
  const failed = results.length - passed - skipped;
  console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
  return failed === 0 && passed > 0 ? 0 : 1;
}
