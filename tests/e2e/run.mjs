// Browser tests: the built page served by vorn-testhost (path in VORN_TESTHOST), driven in Debian's
// Chromium, with the fake panel (path in VORN_FAKE_PANEL, else built beside the test host) as the panel.
// Runs the tests of every *.e2e.mjs file in this folder, in file-name order; VORN_E2E_ONLY=TEXT keeps the
// tests whose name holds TEXT. Each test gets its own test host with a fresh data directory and a fresh
// browser context; VORN_E2E_JOBS (default 2) of them run side by side. VORN_SHOTS=DIR saves a screenshot
// of each screen in both themes there. Prints "N passed, N failed" last; exits non-zero on any failure.
import { readdirSync } from 'node:fs';
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';

import { runAll, summary } from './harness.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const tests = [];
for (const file of readdirSync(here)
  .filter((f) => f.endsWith('.e2e.mjs'))
  .sort()) {
  const module = await import(`./${file}`);
  tests.push(...module.tests);
}
await runAll(tests);
process.exit(summary());
