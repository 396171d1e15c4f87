import type { Plugin } from 'vite';

/** The build's `virtual:symbol-font.css` module: the page's symbol font as @font-face rules. */
export function symbolFont(): Plugin;
