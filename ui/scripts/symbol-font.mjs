// The page's symbol font as a module of the build: `import 'virtual:symbol-font.css'` gives the
// @font-face rules that symbol_font.py builds from the distribution's fonts (Python's fontTools).
// Page tests load no stylesheet, so they get an empty one without running Python.
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const ID = 'virtual:symbol-font.css';
const RESOLVED = '\0' + ID;
const SCRIPT = fileURLToPath(new URL('./symbol_font.py', import.meta.url));
const SRC = fileURLToPath(new URL('../src', import.meta.url));
// Debian's interpreter, which holds python3-fonttools, unless told otherwise
const PYTHON = process.env.VORN_PYTHON || '/usr/bin/python3';

export function symbolFont() {
  let css = null;
  return {
    name: 'vorn-symbol-font',
    resolveId(source) {
      return source === ID ? RESOLVED : null;
    },
    load(id) {
      if (id !== RESOLVED) return null;
      if (process.env.VITEST) return '';
      css ??= execFileSync(PYTHON, [SCRIPT, SRC], {
        encoding: 'utf8',
        maxBuffer: 16 << 20,
        stdio: ['ignore', 'pipe', 'inherit'],
      });
      return css;
    },
  };
}
