// Fails unless the build holds exactly the five files the program embeds, and the page
// document loads the main script and the stylesheet and nothing inline.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const dist = fileURLToPath(new URL('../dist', import.meta.url));

function list(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? list(path) : [relative(dist, path).split('\\').join('/')];
  });
}

const expected = [
  ['index.html', /^index\.html$/],
  ['vorn.svg', /^vorn\.svg$/],
  ['assets/index-<hash>.css', /^assets\/index-[\w-]+\.css$/],
  ['assets/index-<hash>.js', /^assets\/index-[\w-]+\.js$/],
  ['assets/CodeEditor-<hash>.js', /^assets\/CodeEditor-[\w-]+\.js$/],
];

const problems = [];
let files = [];
try {
  files = list(dist).sort();
} catch (e) {
  problems.push(`cannot read ${dist}: ${e.message}`);
}
const matched = new Set();
for (const [label, re] of expected) {
  const hits = files.filter((f) => re.test(f));
  if (hits.length !== 1) problems.push(`expected one ${label}, found ${hits.length}`);
  hits.forEach((f) => matched.add(f));
}
for (const f of files) if (!matched.has(f)) problems.push(`unexpected file ${f}`);

if (files.includes('index.html')) {
  const html = readFileSync(join(dist, 'index.html'), 'utf8');
  const script = files.find((f) => /^assets\/index-.*\.js$/.test(f));
  const style = files.find((f) => /^assets\/index-.*\.css$/.test(f));
  if (script && !html.includes(`src="/${script}"`)) problems.push('index.html does not load the main script');
  if (style && !html.includes(`href="/${style}"`)) problems.push('index.html does not load the stylesheet');
  if (/<script(?![^>]*\bsrc=)[^>]*>/i.test(html)) problems.push('index.html holds an inline script');
  if (/<style[\s>]/i.test(html) || /\sstyle=/i.test(html)) problems.push('index.html holds inline style');
}

if (problems.length) {
  for (const p of problems) console.error(`check-dist: ${p}`);
  process.exit(1);
}
console.log(`check-dist: ok (${files.join(', ')})`);
