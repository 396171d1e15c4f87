import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from 'preact';
import { AnimatedNumber } from '../src/frame/widgets';

// The figures of the dashboards as a reader sees them on each frame.

const media = (reduce: boolean) => (query: string) => ({
  matches: reduce && query.includes('prefers-reduced-motion: reduce'),
  addEventListener() {},
  removeEventListener() {},
  addListener() {},
  removeListener() {},
});

let root: HTMLElement;
beforeEach(() => {
  root = document.createElement('div');
  document.body.append(root);
});
afterEach(() => {
  render(null, root);
  root.remove();
  vi.unstubAllGlobals();
});

describe('animated number', () => {
  it.each([
    [240, '240'],
    [0, '0'],
  ])('with reduced motion shows %d on its first frame and each new value at once', (value, text) => {
    vi.stubGlobal('matchMedia', media(true));
    // render() outside act(): the first paint, before any effect has run
    render(<AnimatedNumber value={value} />, root);
    expect(root.textContent).toBe(text);
    render(<AnimatedNumber value={value + 7} />, root);
    expect(root.textContent).toBe(String(value + 7));
  });
});
