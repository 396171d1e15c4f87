// Browser tests: the built page served by vorn-testhost (path in VORN_TESTHOST), driven in
// Debian's Chromium. Prints "N passed, N failed" last; exits non-zero on any failure.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

// playwright-core is a dev dependency of the page project
const require = createRequire(new URL('../../ui/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const CHROMIUM = process.env.VORN_CHROMIUM || '/usr/bin/chromium';
const START_TIMEOUT_MS = 15_000;
const STEP_TIMEOUT_MS = 15_000;

const results = [];
function record(name, error) {
  results.push({ name, ok: !error });
  console.log(error ? `FAIL ${name}: ${error.message ?? error}` : `ok   ${name}`);
}

async function check(name, fn) {
  try {
    await fn();
    record(name);
  } catch (e) {
    record(name, e);
  }
}

function expectEqual(actual, expected, what) {
  if (JSON.stringify(actual) !== JSON.stringify(expected))
    throw new Error(`${what}: expected ${JSON.stringify(expected)}, got ${JSON.stringify(actual)}`);
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

function startTestHost(path, dataDir) {
  const child = spawn(path, ['--data-dir', dataDir], { stdio: ['ignore', 'pipe', 'inherit'] });
  const firstLine = new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', resolve);
    child.once('error', reject);
    child.once('exit', (code, signal) => reject(new Error(`vorn-testhost ended early (${code ?? signal})`)));
  });
  // keep draining its output so that it never blocks on a full pipe
  child.stdout.on('data', () => {});
  return { child, firstLine };
}

async function stopTestHost(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
  await exited;
  clearTimeout(timer);
}

async function main() {
  const hostPath = process.env.VORN_TESTHOST;
  if (!hostPath) {
    record('environment', new Error('VORN_TESTHOST is not set'));
    return;
  }
  const dataDir = mkdtempSync(join(tmpdir(), 'vorn-e2e-data-'));
  const profileDir = mkdtempSync(join(tmpdir(), 'vorn-e2e-profile-'));
  const { child, firstLine } = startTestHost(hostPath, dataDir);
  const killOnExit = () => child.kill('SIGKILL');
  process.once('exit', killOnExit);
  let context;
  try {
    const line = await withTimeout(firstLine, START_TIMEOUT_MS, 'vorn-testhost start');
    const m = /^vorn-testhost listening (http:\/\/127\.0\.0\.1:\d+) token (\S+)$/.exec(line);
    if (!m) throw new Error(`unexpected first line from vorn-testhost: ${line}`);
    const [, origin, token] = m;

    context = await chromium.launchPersistentContext(profileDir, {
      executablePath: CHROMIUM,
      headless: true,
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
      timeout: START_TIMEOUT_MS,
    });
    context.setDefaultTimeout(STEP_TIMEOUT_MS);
    const page = context.pages()[0] ?? (await context.newPage());
    // any console error (a refused script or style, a failed request) counts against the page
    const problems = [];
    page.on('console', (msg) => msg.type() === 'error' && problems.push(msg.text()));
    page.on('pageerror', (e) => problems.push(String(e)));

    await check('the boot screen shows the version answered by app_info', async () => {
      await page.goto(`${origin}/index.html?token=${encodeURIComponent(token)}`);
      await page.locator('.boot-version').waitFor();
      expectEqual(await page.locator('.boot-version').textContent(), '1.0.1', 'version');
      expectEqual(await page.title(), 'Vorn', 'title');
      expectEqual(await page.evaluate(() => document.documentElement.lang), 'fr', 'document language');
    });

    await check('the page loads without errors under its content-security policy', async () => {
      const svg = await page.evaluate(async () => {
        const res = await fetch('/vorn.svg');
        return [res.status, res.headers.get('content-type')];
      });
      expectEqual(svg[0], 200, 'logo status');
      if (!String(svg[1]).startsWith('image/svg+xml')) throw new Error(`logo type ${svg[1]}`);
      expectEqual(problems, [], 'console errors');
    });

    await check('a call without the token is answered 401', async () => {
      const status = await page.evaluate(async () => {
        const res = await fetch('/ipc/app_info', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json' },
          body: '{}',
        });
        return res.status;
      });
      expectEqual(status, 401, 'status');
    });

    await check('an unknown command is answered 400 with its message', async () => {
      const answer = await page.evaluate(async (t) => {
        const res = await fetch('/ipc/nope', {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${t}` },
          body: '{}',
        });
        return [res.status, await res.json()];
      }, token);
      expectEqual(answer, [400, 'Command nope not found'], 'answer');
    });

    await check('a console window address shows its server key', async () => {
      const consolePage = await context.newPage();
      await consolePage.goto(`${origin}/index.html?token=${encodeURIComponent(token)}&console=p1%2Fab12cd34`);
      await consolePage.locator('.console-target').waitFor();
      expectEqual(await consolePage.locator('.console-target').textContent(), 'p1/ab12cd34', 'target');
      await consolePage.close();
    });
  } catch (e) {
    record('setup', e);
  } finally {
    await context?.close().catch(() => {});
    await stopTestHost(child);
    process.removeListener('exit', killOnExit);
    rmSync(dataDir, { recursive: true, force: true });
    rmSync(profileDir, { recursive: true, force: true });
  }
}

await main();
const passed = results.filter((r) => r.ok).length;
const failed = results.length - passed;
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
