// Fails unless the build holds exactly the files the program embeds, the page document loads its
// head script, the main script and the stylesheet and nothing inline, and the first frame waits for
// the main script alone (the views script is fetched after it).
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
  ['boot.js', /^boot\.js$/],
  ['assets/index-<hash>.css', /^assets\/index-[\w-]+\.css$/],
  ['assets/index-<hash>.js', /^assets\/index-[\w-]+\.js$/],
  ['assets/views-<hash>.js', /^assets\/views-[\w-]+\.js$/],
  ['assets/server-<hash>.js', /^assets\/server-[\w-]+\.js$/],
  ['assets/admin-<hash>.js', /^assets\/admin-[\w-]+\.js$/],
  ['assets/rolldown-runtime-<hash>.js', /^assets\/rolldown-runtime-[\w-]+\.js$/],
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
  if (!/<script src="\/boot\.js"><\/script>\s*<script type="module"/.test(html))
    problems.push('index.html does not load boot.js before the main script');
  if (/modulepreload/.test(html)) problems.push('index.html preloads a script that the first frame does not need');
  if (/<script(?![^>]*\bsrc=)[^>]*>/i.test(html)) problems.push('index.html holds an inline script');
  if (/<style[\s>]/i.test(html) || /\sstyle=/i.test(html)) problems.push('index.html holds inline style');
}

// The main script may name the others (to fetch them later) but imports none statically.
const main = files.find((f) => /^assets\/index-.*\.js$/.test(f));
if (main) {
  const code = readFileSync(join(dist, main), 'utf8');
  if (/(^|[;}\n])\s*import\s*[\w{*"]/.test(code) || /\bfrom\s*"\.\//.test(code))
    problems.push(`${main} imports another script statically`);
}

if (problems.length) {
  for (const p of problems) console.error(`check-dist: ${p}`);
  process.exit(1);
}
console.log(`check-dist: ok (${files.join(', ')})`);
