'use strict';
// findAffected on generated workspaces of about 1,000, 10,000 and 50,000 TypeScript files (the
// generator of tests/fixtures/generated_monorepo.js: packages of 45 modules whose functions call
// each other's across packages), one function changed in the working tree. Each findAffected
// call runs in its own child process, which times the call itself and reports its peak RSS.
// Beside it, in the same run: `git diff --unified=0 --relative <base>`, one plain read of every
// source file (a child timing its own readFileSync loop), and the split that
// `build/talvek-index --json <root>` prints when that tool is built. All of it again pinned to
// two cores, then talvek-index on one core against all of them.
// Usage: node bench/semantic.js [--sizes 1000,10000,50000] [--rounds N] [--index PATH] [--keep]
//   --index  the talvek-index binary to run (build/talvek-index by default)

const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { discoverProjects } = require('../index.js');
const { GIT_ENV } = require('../tests/fixtures/repo');
const { generate } = require('../tests/fixtures/generated_monorepo');
const { median, time, READ_CHILD } = require('./timing');

const arg = (name) => {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : undefined;
};
const sizes = (arg('--sizes') ?? '1000,10000,50000').split(',').map(Number);
const rounds = Number(arg('--rounds')) || 3;
const keep = process.argv.includes('--keep');
if (sizes.some((s) => !Number.isFinite(s) || s < 100)) throw new Error('--sizes takes file counts of at least 100');

const ROOT = path.join(__dirname, '..');
const INDEX_TOOL = path.resolve(arg('--index') ?? path.join(ROOT, 'build', 'talvek-index'));
const MODULES = 45;
const FILES_PER_PACKAGE = MODULES + 4.1;  // modules, types, d, the barrel, a lazy module in one package of ten
const CORES = os.availableParallelism();
// No automatic gc: after the one large commit it would go on packing in the background, under the
// timed runs and the final clean-up.
const ENV = { ...GIT_ENV, GIT_CONFIG_COUNT: '1', GIT_CONFIG_KEY_0: 'gc.auto', GIT_CONFIG_VALUE_0: '0' };
const canPin = spawnSync('taskset', ['-c', '0', 'true']).status === 0;

const ADDON_CHILD = `
const [dir, base, projectsFile] = process.argv.slice(1);
const { findAffected } = require(${JSON.stringify(ROOT)});
const projects = JSON.parse(require('node:fs').readFileSync(projectsFile, 'utf8'));
const before = process.resourceUsage().maxRSS;
const start = process.hrtime.bigint();
const { affectedProjects } = findAffected({ cwd: dir, base, projects });
const ms = Number(process.hrtime.bigint() - start) / 1e6;
console.log(JSON.stringify({ ms, rssKiB: process.resourceUsage().maxRSS, baseKiB: before, affected: affectedProjects }));
`;

// talvek-index through a shell: a program that node starts directly inherits node's own peak RSS
// in its getrusage figure (the peak of the image that exec replaced); the shell's child does not.
const indexArgs = (root) => ['-c', '"$@"; exit $?', 'sh', INDEX_TOOL, '--json', root];

// Runs a command, pinned to `cpus` when given; returns its standard output.
function run(cpus, file, args, cwd) {
  const [cmd, full] = cpus ? ['taskset', ['-c', cpus, file, ...args]] : [file, args];
  return execFileSync(cmd, full, { cwd, env: ENV, encoding: 'utf8', maxBuffer: 1 << 30, stdio: ['ignore', 'pipe', 'pipe'] });
}

function buildWorkspace(files) {
  const packages = Math.max(10, Math.round(files / FILES_PER_PACKAGE));
  const started = process.hrtime.bigint();
  const g = generate({ packages, seed: 11, modules: MODULES, functions: 3, bodyLines: [6, 14], scenarios: ['leaf'], candidates: 40 });
  const dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'talvek-semantic-')));
  const sources = [];
  let bytes = 0;
  let lines = 0;
  const made = new Set();
  for (const [rel, text] of Object.entries(g.files)) {
    const full = path.join(dir, rel);
    const parent = path.dirname(full);
    if (!made.has(parent)) {
      fs.mkdirSync(parent, { recursive: true });
      made.add(parent);
    }
    fs.writeFileSync(full, text);
    if (rel.endsWith('.ts')) {
      sources.push(full);
      bytes += Buffer.byteLength(text);
      lines += text.split('\n').length - 1;
    }
  }
  execFileSync('git', ['init', '-q', '-b', 'main'], { cwd: dir, env: ENV });
  execFileSync('git', ['add', '-A'], { cwd: dir, env: ENV });
  execFileSync('git', ['commit', '-q', '-m', 'base'], { cwd: dir, env: ENV });
  const base = execFileSync('git', ['rev-parse', 'HEAD'], { cwd: dir, env: ENV, encoding: 'utf8' }).trim();
  const [change] = g.changes;
  for (const [rel, text] of Object.entries(change.edit)) fs.writeFileSync(path.join(dir, rel), text);
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  return { dir, base, packages, sources, bytes, lines, change, seconds };
}

// Whether talvek-index is built and answers; a failing tool is reported once and left out.
let indexFailure = null;
function indexWorks(indexRun) {
  if (indexFailure !== null || !fs.existsSync(INDEX_TOOL)) return false;
  try {
    indexRun();
    return true;
  } catch (e) {
    indexFailure = String(e.stderr || e.message).trim().split('\n')[0];
    return false;
  }
}

// One set of measurements on `ws`, every child process pinned to `cpus` (all cores when null).
function measure(ws, cpus, scratch) {
  const projectsFile = path.join(scratch, 'projects.json');
  const listFile = path.join(scratch, 'sources.json');
  const node = (code, ...args) => JSON.parse(run(cpus, process.execPath, ['-e', code, ...args], ws.dir));
  const affectedRun = () => node(ADDON_CHILD, ws.dir, ws.base, projectsFile);
  const readRun = () => node(READ_CHILD, listFile);
  const diffRun = () => run(cpus, 'git', ['diff', '--unified=0', '--relative', ws.base], ws.dir);
  const indexRun = () => {
    let out = '';
    const ms = time(() => { out = run(cpus, '/bin/sh', indexArgs(ws.dir), ws.dir); });
    return { ms, split: JSON.parse(out) };
  };
  // Warm the page cache and git's index once, then alternate so that each sees the same state.
  affectedRun();
  diffRun();
  readRun();
  const haveIndex = indexWorks(indexRun);
  const a = [];
  const g = [];
  const r = [];
  const x = [];
  for (let i = 0; i < rounds; i++) {
    a.push(affectedRun());
    g.push(time(diffRun));
    r.push(readRun());
    if (haveIndex) x.push(indexRun());
  }
  const mid = (list, key) => median(list.map((v) => v[key]));
  const index = haveIndex ? x.find((v) => v.ms === mid(x, 'ms')) : null;
  return {
    affectedMs: mid(a, 'ms'),
    rssKiB: Math.max(...a.map((v) => v.rssKiB)),
    baseKiB: Math.min(...a.map((v) => v.baseKiB)),
    affected: a[a.length - 1].affected,
    diffMs: median(g),
    readMs: mid(r, 'ms'),
    index,
  };
}

const f1 = (v) => (v === undefined || v === null ? '-' : Number(v).toFixed(1));
const table = [];
const splits = [];
const speedups = [];
const header = ['files', 'src MB', 'lines/file', 'cpus', 'findAffected ms', 'git diff ms', 'read ms',
  'ratio', 'peak RSS MB', 'RSS/src MB', 'affected', 'expected'];

for (const size of sizes) {
  process.stdout.write(`generating about ${size} source files ... `);
  const ws = buildWorkspace(size);
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'talvek-semantic-scratch-'));
  console.log(`${ws.sources.length} files in ${ws.packages} packages, ${ws.seconds.toFixed(1)} s (${ws.dir})`);
  try {
    fs.writeFileSync(path.join(scratch, 'projects.json'), JSON.stringify(discoverProjects(ws.dir)));
    fs.writeFileSync(path.join(scratch, 'sources.json'), JSON.stringify(ws.sources));
    const srcMB = ws.bytes / (1 << 20);
    const cpuSets = [[null, `all ${CORES}`]];
    if (canPin && CORES >= 2) cpuSets.push(['0,1', '2']);
    for (const [cpus, label] of cpuSets) {
      const m = measure(ws, cpus, scratch);
      const rssMB = m.rssKiB / 1024;
      // RSS per MB of source counts what the call added over the child's own start.
      const addedMB = (m.rssKiB - m.baseKiB) / 1024;
      table.push([ws.sources.length, f1(srcMB), f1(ws.lines / ws.sources.length), label, f1(m.affectedMs),
        f1(m.diffMs), f1(m.readMs), (m.affectedMs / (m.diffMs + m.readMs)).toFixed(2), f1(rssMB),
        (addedMB / srcMB).toFixed(2), m.affected.length, ws.change.expected.length]);
      if (m.index) {
        const s = (...names) => names.map((n) => m.index.split[n]).find((v) => v !== undefined);
        const rss = s('max_rss_kib', 'maxRssKib', 'peakRssKib');
        splits.push([ws.sources.length, label, f1(m.index.ms), s('files'), s('source_bytes', 'sourceBytes'),
          f1(s('walk_ms', 'walkMs')), f1(s('analyze_ms', 'analyzeMs')), f1(s('resolve_ms', 'resolveMs')),
          f1(s('reexport_ms', 'reexportMs')), s('workers'), rss === undefined ? '-' : f1(rss / 1024)]);
      }
    }
    if (indexFailure === null && fs.existsSync(INDEX_TOOL) && canPin) {
      const timed = (cpus) => median(Array.from({ length: rounds }, () =>
        time(() => run(cpus, '/bin/sh', indexArgs(ws.dir), ws.dir))));
      const one = timed('0');
      const all = timed(null);
      speedups.push([ws.sources.length, f1(one), f1(all), CORES, (one / all).toFixed(2), (one / all / CORES).toFixed(2)]);
    }
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
    if (!keep) fs.rmSync(ws.dir, { recursive: true, force: true, maxRetries: 5 });
  }
}

function print(title, head, rows) {
  console.log(`\n${title}`);
  const widths = head.map((h, i) => Math.max(String(h).length, ...rows.map((r) => String(r[i]).length)));
  const line = (cells) => cells.map((c, i) => String(c).padStart(widths[i])).join('  ');
  console.log(line(head));
  for (const r of rows) console.log(line(r));
}

console.log(`\nrounds: ${rounds}; medians; ratio = findAffected / (git diff + read of every source file)`);
print('findAffected beside git diff and a plain read', header, table);
if (splits.length > 0) {
  print('talvek-index --json', ['files', 'cpus', 'wall ms', 'indexed', 'source bytes', 'walk ms', 'analyze ms',
    'resolve ms', 'reexport ms', 'workers', 'max RSS MB'], splits);
} else {
  console.log(`\ntalvek-index: ${indexFailure ? `failed (${indexFailure})` : `${INDEX_TOOL} is not built`}; no split`);
}
if (speedups.length > 0) {
  print('talvek-index parallel speed-up (taskset -c 0 against all cores)', ['files', '1 core ms', 'all ms', 'cores',
    'speed-up', 'speed-up/core'], speedups);
}
if (!canPin) console.log('taskset is not available: no pinned runs');
