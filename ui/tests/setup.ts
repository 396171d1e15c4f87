// Run before every page test file.
import { afterAll } from 'vitest';

// Preact runs effects after the next frame, with a 100 ms timer in reserve; both must have fired before the
// test environment goes away, or the timer finds the window's frame functions gone.
afterAll(async () => {
  await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)));
});
