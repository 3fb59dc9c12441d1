'use strict';
// The asset reference search on a generated workspace of about 50,000 TypeScript files of a few
// KB each (packages of modules, each module with its icons/ directory; about a third of the files
// import an icon of their own module, some name a stylesheet of their package), for 200 changed
// assets: most of them referenced somewhere, some by no file at all. Beside it, in the same run,
// two plain reads of the same source files: `talvek-assets --read-only ROOT` (the same walk and
// the same parallel reads, without the search: the fair baseline) and a node child timing its
// own readFileSync loop over the list. All of it on every core and again pinned to two.
// Usage: node bench/assets.js [--files N] [--assets N] [--rounds N] [--tool PATH] [--keep]
//   --tool  the talvek-assets binary to run (build/talvek-assets by default)

const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { prng } = require('../tests/fixtures/generated_monorepo');
const { GIT_ENV } = require('../tests/fixtures/repo');
const { median, time, READ_CHILD } = require('./timing');

const arg = (name) => {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : undefined;
};
const FILES = Number(arg('--files')) || 50000;
const ASSETS = Number(arg('--assets')) || 200;
const rounds = Number(arg('--rounds')) || 3;
const keep = process.argv.includes('--keep');
if (FILES < 100) throw new Error('--files takes a file count of at least 100');

const ROOT = path.join(__dirname, '..');
const TOOL = path.resolve(arg('--tool') ?? path.join(ROOT, 'build', 'talvek-assets'));
const CORES = os.availableParallelism();
const canPin = spawnSync('taskset', ['-c', '0', 'true']).status === 0;
const FILES_PER_MODULE = 25;
const MODULES_PER_PACKAGE = 20;
const ICONS = 300;   // icon-0.svg … icon-299.svg: the same names in every module
const THEMES = 12;   // packages/pNN/src/styles/theme-K.css


// One module file of a few KB: imports of its neighbours, maybe an icon and a stylesheet, an
// interface and a few functions with bodies.
function sourceText(rng, pkg, mod, k, refs) {
  const lines = [`// packages/${pkg}/src/${mod}/f${k}.ts`, `import { helper } from '../shared/helper';`];
  if (k > 0) lines.push(`import { run${k - 1} } from './f${k - 1}';`);
  if (rng.chance(0.35)) {
    const n = rng.int(0, ICONS - 1);
    lines.push(`import icon${n} from './icons/icon-${n}.svg';`);
    refs.add(`packages/${pkg}/src/${mod}/icons/icon-${n}.svg`);
  }
  const theme = rng.chance(0.1) ? rng.int(0, THEMES - 1) : -1;
  if (theme >= 0) refs.add(`packages/${pkg}/src/styles/theme-${theme}.css`);
  lines.push('', `export interface Shape${k} {`, '  id: string;', '  size: number;', '  tags: readonly string[];', '}', '');
  const functions = rng.int(3, 5);
  for (let f = 0; f < functions; f++) {
    lines.push(`export function run${k}_${f}(input: Shape${k}, limit = ${rng.int(1, 99)}): number {`);
    lines.push('  let total = 0;');
    for (let b = rng.int(6, 12); b > 0; b--) {
      lines.push(`  if (input.size > ${rng.int(0, 500)} && input.tags.includes("t${rng.int(0, 40)}")) total += helper(input.id, ${b});`);
    }
    if (theme >= 0 && f === 0) lines.push(`  const sheet = \`../styles/theme-${theme}.css\`;`, '  void sheet;');
    lines.push('  return Math.min(total, limit);', '}', '');
  }
  lines.push(`export const run${k} = run${k}_0;`, '');
  return lines.join('\n');
}

function buildWorkspace() {
  const started = process.hrtime.bigint();
  const rng = prng(17);
  const dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'talvek-assets-')));
  const modules = Math.ceil(FILES / FILES_PER_MODULE);
  const packages = Math.ceil(modules / MODULES_PER_PACKAGE);
  const width = String(packages - 1).length;
  const refs = new Set();
  const sources = [];
  const dirs = [];
  let bytes = 0;
  fs.writeFileSync(path.join(dir, '.gitignore'), 'node_modules/\ndist/\n');
  for (let m = 0; m < modules; m++) {
    const pkg = `p${String(Math.floor(m / MODULES_PER_PACKAGE)).padStart(width, '0')}`;
    const mod = `m${m % MODULES_PER_PACKAGE}`;
    const moduleDir = path.join(dir, 'packages', pkg, 'src', mod);
    fs.mkdirSync(moduleDir, { recursive: true });
    dirs.push([pkg, mod]);
    for (let k = 0; k < FILES_PER_MODULE && sources.length < FILES; k++) {
      const text = sourceText(rng, pkg, mod, k, refs);
      const full = path.join(moduleDir, `f${k}.ts`);
      fs.writeFileSync(full, text);
      sources.push(full);
      bytes += Buffer.byteLength(text);
    }
  }
  execFileSync('git', ['init', '-q', '-b', 'main'], { cwd: dir, env: GIT_ENV });
  // Most assets referenced somewhere; the rest (an unused name, a used name in a module that does
  // not use it) by nobody.
  const referenced = [...refs];
  const unused = Math.max(1, Math.round(ASSETS / 10));
  const assets = [];
  const taken = new Set();
  while (assets.length < Math.min(ASSETS - unused, referenced.length)) {
    const a = referenced[rng.int(0, referenced.length - 1)];
    if (!taken.has(a)) assets.push(a);
    taken.add(a);
  }
  while (assets.length < ASSETS) {
    const [pkg, mod] = dirs[rng.int(0, dirs.length - 1)];
    const a = rng.chance(0.5)
      ? `packages/${pkg}/src/${mod}/icons/unused-${assets.length}.svg`
      : `packages/${pkg}/src/${mod}/icons/icon-${rng.int(0, ICONS - 1)}.svg`;
    if (taken.has(a) || refs.has(a)) continue;
    taken.add(a);
    assets.push(a);
  }
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  return { dir, sources, bytes, assets, expectedReferenced: assets.filter((a) => refs.has(a)).length, seconds };
}

// Runs a command, pinned to `cpus` when given; returns its standard output.
function run(cpus, file, args, cwd) {
  const [cmd, full] = cpus ? ['taskset', ['-c', cpus, file, ...args]] : [file, args];
  return execFileSync(cmd, full, { cwd, encoding: 'utf8', maxBuffer: 1 << 30, stdio: ['ignore', 'pipe', 'pipe'] });
}

// The tool through a shell: a program that node starts directly inherits node's own peak RSS in
// its getrusage figure; the shell's child does not.
const toolArgs = (...args) => ['-c', '"$@"; exit $?', 'sh', TOOL, ...args];

function measure(ws, cpus, listFile) {
  const tool = (...args) => {
    let out = '';
    const wall = time(() => { out = run(cpus, '/bin/sh', toolArgs(...args), ws.dir); });
    return { wall, ...JSON.parse(out) };
  };
  const searchRun = () => tool('--json', ws.dir, ...ws.assets);
  const readOnlyRun = () => tool('--json', '--read-only', ws.dir);
  const nodeRun = () => JSON.parse(run(cpus, process.execPath, ['-e', READ_CHILD, listFile], ws.dir));
  // Warm the page cache once, then alternate so that each sees the same state.
  searchRun();
  readOnlyRun();
  nodeRun();
  const s = [];
  const r = [];
  const n = [];
  for (let i = 0; i < rounds; i++) {
    s.push(searchRun());
    r.push(readOnlyRun());
    n.push(nodeRun());
  }
  const mid = (list, key) => median(list.map((v) => v[key]));
  return { search: s.find((v) => v.ms === mid(s, 'ms')), searchWall: mid(s, 'wall'), readOnlyMs: mid(r, 'ms'),
    readOnlyWall: mid(r, 'wall'), nodeMs: mid(n, 'ms'), maxRssKiB: Math.max(...s.map((v) => v.max_rss_kib)) };
}

if (!fs.existsSync(TOOL)) {
  console.log(`${TOOL} is not built; nothing to measure`);
  process.exit(0);
}

process.stdout.write(`generating about ${FILES} source files ... `);
const ws = buildWorkspace();
const srcMB = ws.bytes / (1 << 20);
console.log(`${ws.sources.length} files, ${srcMB.toFixed(1)} MB, ${ws.assets.length} assets ` +
  `(${ws.expectedReferenced} referenced), ${ws.seconds.toFixed(1)} s (${ws.dir})`);
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'talvek-assets-scratch-'));
const f1 = (v) => (v === undefined || v === null ? '-' : Number(v).toFixed(1));
const rows = [];
try {
  const listFile = path.join(scratch, 'sources.json');
  fs.writeFileSync(listFile, JSON.stringify(ws.sources));
  const cpuSets = [[null, `all ${CORES}`]];
  if (canPin && CORES >= 2) cpuSets.push(['0,1', '2']);
  for (const [cpus, label] of cpuSets) {
    const m = measure(ws, cpus, listFile);
    const st = m.search;
    rows.push([label, st.workers, f1(st.ms), f1(m.readOnlyMs), f1(m.nodeMs), (st.ms / m.readOnlyMs).toFixed(2),
      (st.ms / m.nodeMs).toFixed(2), f1(m.searchWall), f1(m.readOnlyWall), `${st.files_read}/${st.texts_reused}/${st.source_files}`,
      f1(st.bytes_searched / (1 << 20)), `${st.assets_referenced}/${st.assets}`, st.references_total, f1(m.maxRssKiB / 1024)]);
  }
} finally {
  fs.rmSync(scratch, { recursive: true, force: true });
  if (!keep) fs.rmSync(ws.dir, { recursive: true, force: true, maxRetries: 5 });
}

console.log(`\nrounds: ${rounds}; medians; search and read-only ms are the tool's own walk + work, wall ms include process start`);
console.log('ratio: search / talvek-assets --read-only (same walk, same parallel reads), search / node readFileSync loop');
const head = ['cpus', 'workers', 'search ms', 'read-only ms', 'node read ms', 'ratio', 'ratio node', 'search wall',
  'read-only wall', 'read/reused/sources', 'MB searched', 'assets hit', 'references', 'peak RSS MB'];
const widths = head.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
const line = (cells) => cells.map((c, i) => String(c).padStart(widths[i])).join('  ');
console.log(line(head));
for (const r of rows) console.log(line(r));
if (!canPin) console.log('taskset is not available: no pinned runs');
