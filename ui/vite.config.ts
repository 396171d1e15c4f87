import { defineConfig } from 'vitest/config';
import { symbolFont } from './scripts/symbol-font.mjs';

// The build gives the files that the program embeds: index.html, vorn.svg, boot.js (the document's
// head script), one stylesheet (which carries the symbol font as data) and these scripts: the main
// script (the frame and the boot screen: all that the first frame needs), the views script (the
// frame's other views and dialogs: what shows once the boot screen leaves), the server script (the
// server screen with its tabs, the console and its terminal library, the console window page), the
// admin script (the Admin view), the bundler's few lines of glue that the later scripts share, and
// the code-editor script. The first frame waits for the main script only; the page fetches the views
// script once the boot screen's first moments have passed, the server and admin scripts once it has
// left (or when first shown), the editor on first use.
const EDITOR_MODULES =
  /[\\/](codemirror|@codemirror|@lezer|@marijn|crelt|style-mod|w3c-keyname)[\\/]|[\\/]src[\\/]editor[\\/]/;
const notEditor = (id: string) => !EDITOR_MODULES.test(id);
const SERVER_MODULES = /[\\/]@xterm[\\/]|[\\/]src[\\/]views[\\/](server[\\/]|ConsolePage)/;
const ADMIN_MODULES = /[\\/]src[\\/]views[\\/]admin[\\/]/;
const BACKGROUND_MODULES = new RegExp(`${SERVER_MODULES.source}|${ADMIN_MODULES.source}`);

export default defineConfig({
  base: '/',
  plugins: [symbolFont()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    // every view's style in the one stylesheet, there from the first frame
    cssCodeSplit: false,
    // the editor script is large and loaded only on demand
    chunkSizeWarningLimit: 1024,
    rolldownOptions: {
      // The editor is built as an entry of its own so that its script always exists for the
      // program to embed, even before a view loads it.
      input: { index: 'index.html', CodeEditor: 'src/editor/CodeEditor.tsx' },
      preserveEntrySignatures: 'exports-only',
      // Most of the build is the symbol font made by Python's fontTools, known and wanted: the
      // warning that a plugin takes most of the build would only repeat it at every build.
      checks: { bundlerTimings: false },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        // the one stylesheet is named after the page, as the main script is
        assetFileNames: (asset) =>
          asset.names.some((n) => n.endsWith('.css'))
            ? 'assets/index-[hash][extname]'
            : 'assets/[name]-[hash][extname]',
        codeSplitting: {
          groups: [
            // What the page's document loads statically (Preact with it) is the main script, so
            // that the other scripts import Preact from it instead of a shared chunk appearing.
            { name: 'index', tags: ['$initial'], test: notEditor, priority: 3 },
            // The server screen with the console and its terminal library, and the Admin view: each a
            // script of its own, fetched once the boot screen has left or when first shown.
            // The views script before the server and admin ones, so that what they share with it (the
            // dialog frame, the transfers) is in it rather than making it load them.
            { name: 'views', test: (id: string) => notEditor(id) && !BACKGROUND_MODULES.test(id), priority: 2 },
            { name: 'server', test: (id: string) => notEditor(id) && SERVER_MODULES.test(id), priority: 1 },
            { name: 'admin', test: (id: string) => notEditor(id) && ADMIN_MODULES.test(id), priority: 1 },
          ],
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    environmentOptions: { jsdom: { url: 'http://127.0.0.1:4173/index.html?token=tok-123' } },
    include: ['tests/**/*.test.{ts,tsx}'],
    setupFiles: ['tests/setup.ts'],
    // a limit only for a test that hangs: a loaded two-core machine is slow
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
