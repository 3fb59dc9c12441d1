'use strict';
// How much of a findAffected call runs on one thread, on a workspace of many small projects:
// the generator of tests/fixtures/generated_monorepo.js with 2,000 packages of 21 modules (about
// 50,000 files), each package with a tsconfig.json that extends one shared tsconfig.base.json
// (which holds the excludes). Every call runs in its own child process pinned to the given cores
// and reports its wall time and its own CPU time; the serial share is the part of the wall time
// that the cores do not fill: (n * wall - cpu) / ((n - 1) * wall), 0 when every core is busy
// throughout and 1 when only one is. Add-ons given with --addon are measured in the same run,
// interleaved round by round, and their answers compared.
// Usage: node tools/serial_tail.js [--packages N] [--modules N] [--rounds N] [--cpus 0,1:0-3]
//          [--addon DIR]... [--keep DIR [--generate-only]] [--reuse DIR] [--profile]
//   --addon    a package directory to require (its index.js); this worktree by default
//   --keep     write the workspace to DIR and keep it; --reuse measures a kept one
//   --profile  one more call per add-on with enableProfiling, its report on stderr

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.join(__dirname, '..');
const { GIT_ENV } = require('../tests/fixtures/repo');
const { generate } = require('../tests/fixtures/generated_monorepo');

const args = process.argv.slice(2);
const arg = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const all = (name) => args.flatMap((a, i) => (a === name ? [args[i + 1]] : []));
const packages = Number(arg('--packages', 2000));
const modules = Number(arg('--modules', 21));
const rounds = Number(arg('--rounds', 3));
const cpuSets = arg('--cpus', '0,1:0-3').split(':');
const addons = all('--addon').map((a) => path.resolve(a));
if (addons.length === 0) addons.push(ROOT);
const ENV = { ...GIT_ENV, GIT_CONFIG_COUNT: '1', GIT_CONFIG_KEY_0: 'gc.auto', GIT_CONFIG_VALUE_0: '0' };

const CHILD = `
const [addon, dir, base, projectsFile, profile] = process.argv.slice(1);
const { findAffected } = require(addon);
const projects = JSON.parse(require('node:fs').readFileSync(projectsFile, 'utf8'));
const cpu0 = process.cpuUsage();
const start = process.hrtime.bigint();
const { affectedProjects } = findAffected({ cwd: dir, base, projects, enableProfiling: profile === '1' });
const ms = Number(process.hrtime.bigint() - start) / 1e6;
const cpu = process.cpuUsage(cpu0);
console.log(JSON.stringify({ ms, cpuMs: (cpu.user + cpu.system) / 1000, affected: affectedProjects }));
`;

function build(dir) {
  const g = generate({ packages, seed: 11, modules, functions: 3, bodyLines: [6, 14], scenarios: ['leaf'], candidates: 40 });
  g.files['tsconfig.base.json'] = `${JSON.stringify({
    compilerOptions: { strict: true, target: 'es2022', module: 'esnext', moduleResolution: 'bundler' },
    exclude: ['**/*.spec.ts', '**/*.test.ts'],
  }, null, 2)}\n`;
  const made = new Set();
  for (const [rel, text] of Object.entries(g.files)) {
    const full = path.join(dir, rel);
    if (!made.has(path.dirname(full))) {
      fs.mkdirSync(path.dirname(full), { recursive: true });
      made.add(path.dirname(full));
    }
    fs.writeFileSync(full, text);
  }
  const projects = [];
  for (const rel of Object.keys(g.files)) {
    const m = /^packages\/([^/]+)\/package\.json$/.exec(rel);
    if (!m) continue;
    const pkg = `packages/${m[1]}`;
    fs.writeFileSync(path.join(dir, pkg, 'tsconfig.json'),
      `${JSON.stringify({ extends: '../../tsconfig.base.json', include: ['src'] }, null, 2)}\n`);
    const { name } = JSON.parse(g.files[rel]);
    projects.push({ name, root: pkg, sourceRoot: `${pkg}/src`, tsConfig: `${pkg}/tsconfig.json`, implicitDependencies: [], targets: [] });
  }
  const git = (...a) => execFileSync('git', a, { cwd: dir, env: ENV, encoding: 'utf8' }).trim();
  git('init', '-q', '-b', 'main');
  git('add', '-A');
  git('commit', '-q', '-m', 'base');
  const base = git('rev-parse', 'HEAD');
  const [change] = g.changes;
  for (const [rel, text] of Object.entries(change.edit)) fs.writeFileSync(path.join(dir, rel), text);
  const files = Object.keys(g.files).filter((f) => f.endsWith('.ts')).length;
  fs.writeFileSync(path.join(dir, '.talvek-bench.json'),
    JSON.stringify({ base, projects, files, expected: change.expected }));
}

let dir = arg('--reuse');
const keep = arg('--keep');
if (!dir) {
  dir = keep ? path.resolve(keep) : fs.mkdtempSync(path.join(os.tmpdir(), 'talvek-serial-'));
  fs.mkdirSync(dir, { recursive: true });
  process.stdout.write(`generating ${packages} packages in ${dir} ... `);
  build(dir);
  console.log('done');
  if (args.includes('--generate-only')) process.exit(0);
}
dir = fs.realpathSync(dir);
const meta = JSON.parse(fs.readFileSync(path.join(dir, '.talvek-bench.json'), 'utf8'));
const projectsFile = path.join(dir, '.talvek-projects.json');
fs.writeFileSync(projectsFile, JSON.stringify(meta.projects));
// The bookkeeping files stay out of the change set.
fs.writeFileSync(path.join(dir, '.git', 'info', 'exclude'), '.talvek-*\n');

const call = (addon, cpus, profile) => {
  const out = execFileSync('taskset', ['-c', cpus, process.execPath, '-e', CHILD, addon, dir, meta.base, projectsFile,
    profile ? '1' : '0'], { env: ENV, encoding: 'utf8', maxBuffer: 1 << 28, stdio: ['ignore', 'pipe', profile ? 'inherit' : 'pipe'] });
  return JSON.parse(out);
};
const coresOf = (cpus) => cpus.split(',').reduce((n, part) => {
  const [a, b] = part.split('-').map(Number);
  return n + (b === undefined ? 1 : b - a + 1);
}, 0);
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

console.log(`${meta.files} files, ${meta.projects.length} projects; expected ${meta.expected.length} affected`);
const rows = [];
for (const cpus of cpuSets) {
  const n = coresOf(cpus);
  const runs = addons.map(() => []);
  addons.forEach((addon) => call(addon, cpus, false));  // warm the page cache
  for (let r = 0; r < rounds; r++) addons.forEach((addon, i) => runs[i].push(call(addon, cpus, false)));
  const answers = new Set(runs.flat().map((v) => JSON.stringify(v.affected)));
  addons.forEach((addon, i) => {
    const wall = median(runs[i].map((v) => v.ms));
    const cpu = median(runs[i].map((v) => v.cpuMs));
    const serial = n > 1 ? (n * wall - cpu) / ((n - 1) * wall) : 1;
    rows.push([path.basename(addon), cpus, n, wall.toFixed(0), cpu.toFixed(0), (serial * 100).toFixed(1),
      (wall * serial).toFixed(0), runs[i][0].affected.length,
      JSON.stringify(runs[i][0].affected) === JSON.stringify([...meta.expected].sort()) ? 'yes' : 'NO']);
  });
  if (answers.size !== 1) console.log(`cpus ${cpus}: the add-ons' answers differ`);
}
const head = ['addon', 'cpus', 'n', 'wall ms', 'cpu ms', 'serial %', 'serial ms', 'affected', 'as generated'];
const widths = head.map((h, i) => Math.max(h.length, ...rows.map((r) => String(r[i]).length)));
const line = (cells) => cells.map((c, i) => String(c).padStart(widths[i])).join('  ');
console.log(line(head));
for (const row of rows) console.log(line(row));
if (args.includes('--profile')) {
  for (const addon of addons) {
    console.log(`\nprofile of ${addon} on ${cpuSets[0]}:`);
    call(addon, cpuSets[0], true);
  }
}
if (!keep && !arg('--reuse')) fs.rmSync(dir, { recursive: true, force: true, maxRetries: 5 });
