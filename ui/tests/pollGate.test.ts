import { describe, expect, it } from 'vitest';
import { pollGate } from '../src/views/pollGate';

function deferred() {
  let resolve!: () => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('pollGate', () => {
  it('is busy until every tracked call has settled', async () => {
    const gate = pollGate();
    let calls = 0;
    const first = deferred();
    const slow = gate.track(() => {
      calls++;
      return first.promise;
    });
    expect(gate.busy()).toBe(true);
    const later = deferred();
    const second = gate.track(() => {
      calls++;
      return later.promise;
    });
    first.resolve();
    await slow;
    expect(gate.busy()).toBe(true);
    later.resolve();
    await second;
    expect(gate.busy()).toBe(false);
    expect(calls).toBe(2);
  });

  it('frees the gate after a failed call, whether it rejects or throws at once', async () => {
    const gate = pollGate();
    const failing = deferred();
    const p = gate.track(() => failing.promise);
    failing.reject(new Error('Connexion impossible'));
    await expect(p).rejects.toThrow('Connexion impossible');
    expect(gate.busy()).toBe(false);
    await expect(
      gate.track(() => {
        throw new Error('x');
      }),
    ).rejects.toThrow('x');
    expect(gate.busy()).toBe(false);
  });
});
