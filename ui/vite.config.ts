import { defineConfig } from 'vitest/config';
import { symbolFont } from './scripts/symbol-font.mjs';

// The build gives exactly five files, which the program embeds: index.html, vorn.svg, one
// stylesheet (which carries the symbol font as data), the main script (everything but the editor)
// and the code-editor script.
const EDITOR_MODULES =
  /[\\/](codemirror|@codemirror|@lezer|@marijn|crelt|style-mod|w3c-keyname)[\\/]|[\\/]src[\\/]editor[\\/]/;

export default defineConfig({
  base: '/',
  plugins: [symbolFont()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    // the editor script is large and loaded only on demand
    chunkSizeWarningLimit: 1024,
    rolldownOptions: {
      // The editor is built as an entry of its own so that its script always exists for the
      // program to embed, even before a view loads it.
      input: { index: 'index.html', CodeEditor: 'src/editor/CodeEditor.tsx' },
      preserveEntrySignatures: 'exports-only',
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
        // Everything outside the editor joins the main script, so the editor script imports
        // Preact from it instead of a third, shared chunk appearing.
        codeSplitting: {
          groups: [{ name: 'index', test: (id: string) => !EDITOR_MODULES.test(id) }],
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    environmentOptions: { jsdom: { url: 'http://127.0.0.1:4173/index.html?token=tok-123' } },
    include: ['tests/**/*.test.{ts,tsx}'],
    // a limit only for a test that hangs: a loaded two-core machine is slow
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
