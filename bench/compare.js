'use strict';
// `talvek affected` beside Nx, Turborepo and the floor, on generated pnpm + Nx monorepos of about
// 1,050, 12,750 and 50,500 files (and 202,000 with --large), one function of a low-level package
// changed. The workspaces come from tests/fixtures/generated_monorepo.js (packages of 21 modules,
// about 25 files a project, so 2,000 projects at 50,500 files) laid out as a pnpm workspace:
// pnpm-workspace.yaml, a package.json per package naming the packages it imports as `workspace:*`
// dependencies, a pnpm-lock.yaml of those links, nx.json and turbo.json. Nothing is installed:
// node_modules/ links Nx and Turborepo from tests/node_modules, and neither needs the network.
// The change is committed on a branch `change` off `main`; every tool compares against `main`.
//
// Measured, interleaved in each round, every command pinned with taskset (2 cores by default):
//   talvek          node bin/talvek.js affected --base main --json  (its cache dir cleared first)
//   talvek warm     the same again right after, the changed file touched once more (a trailing
//                   comment: one file changed since the cache was filled, the same answer)
//   baseline        the same command with --baseline's talvek.node loaded in place of ours
//                   (at the sizes up to --baseline-max, 1,050 files by default)
//   Nx cold / warm  nx show projects --affected --base main --json, without daemon, .nx/ removed
//                   before the cold run; the warm run follows it
//   Turbo           turbo ls --affected --output=json (the platform binary, base main)
//   floor           git diff --name-only main, plus one read of every tracked file (a child that
//                   times its own read loop)
// Wall time is the parent's clock around each process; peak RSS is /usr/bin/time's %M (the
// largest single process of the command's tree). One table of medians per core set, then the
// targets of the work on big repositories as ratios from this run (≤ 1 meets a target), and a
// check that talvek names exactly the generator's own answer at every size (a mismatch is
// printed, not asserted).
//
// Usage: node bench/compare.js [--sizes 1050,12750,50500] [--large] [--rounds 3]
//                              [--cores 2[,4,all]] [--baseline PATH] [--baseline-max FILES]
//                              [--no-nx] [--no-turbo] [--keep]
//   --large         adds the 202,000-file workspace (several GB of memory, many minutes)
//   --cores         core counts to pin to, each a table; `all` runs unpinned
//   --baseline      a talvek.node of another build, timed beside ours ("no slower than today")
//   --keep          keeps the generated workspaces (their paths are printed)
// Also `npm run bench:compare` (set-up first). Not a test: the machine's noise is in the figures.

const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { GIT_ENV } = require('../tests/fixtures/repo');
const { generate } = require('../tests/fixtures/generated_monorepo');
const { median, READ_CHILD } = require('./timing');

const argv = process.argv.slice(2);
const arg = (name) => {
  const i = argv.indexOf(name);
  return i >= 0 ? argv[i + 1] : undefined;
};
const flag = (name) => argv.includes(name);
const KNOWN = new Set(['--sizes', '--large', '--rounds', '--cores', '--baseline', '--baseline-max', '--no-nx', '--no-turbo', '--keep']);
for (let i = 0; i < argv.length; i++) {
  if (!KNOWN.has(argv[i])) throw new Error(`unknown argument ${argv[i]} (see the header of bench/compare.js)`);
  if (['--sizes', '--rounds', '--cores', '--baseline', '--baseline-max'].includes(argv[i])) i++;
}
const sizes = (arg('--sizes') ?? '1050,12750,50500').split(',').map(Number);
if (flag('--large') && !sizes.includes(202000)) sizes.push(202000);
const rounds = Number(arg('--rounds')) || 3;
const coreSets = (arg('--cores') ?? '2').split(',');
const baselinePath = arg('--baseline') && path.resolve(arg('--baseline'));
const baselineMax = Number(arg('--baseline-max')) || 1050;
const keep = flag('--keep');
if (sizes.some((s) => !Number.isFinite(s) || s < 300)) throw new Error('--sizes takes file counts of at least 300');
if (coreSets.some((c) => c !== 'all' && !(Number(c) >= 1))) throw new Error('--cores takes core counts or all');
if (baselinePath && !fs.existsSync(baselinePath)) throw new Error(`--baseline: no file ${baselinePath}`);

const ROOT = path.join(__dirname, '..');
const CLI = path.join(ROOT, 'bin', 'talvek.js');
const TEST_MODULES = path.join(ROOT, 'tests', 'node_modules');
const NX_DIR = path.join(TEST_MODULES, 'nx');
const NX_BIN = path.join(NX_DIR, 'dist', 'bin', 'nx.js');
const TURBO_DIR = path.join(TEST_MODULES, 'turbo');
// The turbo package's launcher is a node script that finds this binary; the binary is timed.
const TURBO_BIN = path.join(TEST_MODULES, '@turbo', `${process.platform}-${process.arch === 'x64' ? '64' : process.arch}`, 'bin', 'turbo');
const TIME_BIN = '/usr/bin/time';
const CORES = os.availableParallelism();
const MODULES = 21;
const FILES_PER_PACKAGE = MODULES + 4.1;  // modules, types, d, the barrel, package.json, a lazy module in one package of ten
const BODY_LINES = [16, 32];              // about 2.7 KB a source file
const CHANGE_BRANCH = 'change';

const { NX_ENV } = require('../tests/oracle/nx');
// No automatic gc (it would pack in the background under the timed runs); no telemetry, update
// checks or daemons for Turborepo.
const ENV = {
  ...GIT_ENV, GIT_CONFIG_COUNT: '1', GIT_CONFIG_KEY_0: 'gc.auto', GIT_CONFIG_VALUE_0: '0',
  ...NX_ENV,
  TURBO_TELEMETRY_DISABLED: '1', DO_NOT_TRACK: '1', TURBO_NO_UPDATE_NOTIFIER: '1', TURBO_DAEMON: 'false',
};
// Turborepo takes its base from the environment. Only its runs get it: talvek's command line reads
// these too, and with TURBO_SCM_HEAD it would compare with HEAD instead of the working tree.
const TURBO_ENV = { ...ENV, TURBO_SCM_BASE: 'main', TURBO_SCM_HEAD: 'HEAD' };
const canPin = spawnSync('taskset', ['-c', '0', 'true']).status === 0;
const haveTime = spawnSync(TIME_BIN, ['-f', '%M', 'true'], { encoding: 'utf8' }).status === 0;
const haveNx = !flag('--no-nx') && fs.existsSync(NX_BIN);
const haveTurbo = !flag('--no-turbo') && fs.existsSync(TURBO_BIN);

const cpuList = (cores) => (cores === 'all' ? null : Number(cores) === 1 ? '0' : `0-${Number(cores) - 1}`);
const coreLabel = (cores) => (cores === 'all' ? `all ${CORES}` : String(cores));

// A child that runs bin/talvek.js with another talvek.node in place of the package's entry.
const WITH_ADDON = `
const Module = require('node:module');
const [addonPath, cli, ...rest] = process.argv.slice(1);
const addon = require(addonPath);
const entry = require.resolve(${JSON.stringify(ROOT)});
const load = Module._load;
Module._load = function (request, parent, isMain) {
  if (parent && Module._resolveFilename(request, parent, isMain) === entry) {
    return { discoverProjects: addon.discoverProjects, findAffected: addon.findAffected };
  }
  return load.apply(this, arguments);
};
process.argv = [process.argv[0], cli, ...rest];
require(cli);
`;

function pnpmLock(deps) {
  const lines = ["lockfileVersion: '9.0'", '', 'settings:', '  autoInstallPeers: true', '  excludeLinksFromLockfile: false', '',
    'importers:', '', '  .: {}', ''];
  for (const [dir, names] of deps) {
    if (names.length === 0) {
      lines.push(`  ${dir}: {}`, '');
      continue;
    }
    lines.push(`  ${dir}:`, '    dependencies:');
    for (const name of names) {
      lines.push(`      '${name}':`, '        specifier: workspace:*', `        version: link:../${name.split('/')[1]}`);
    }
    lines.push('');
  }
  return `${lines.join('\n')}`;
}

// The generated workspace as a pnpm workspace with Nx and Turborepo configuration.
function workspaceFiles(g) {
  const files = { ...g.files };
  const json = (value) => `${JSON.stringify(value, null, 2)}\n`;
  files['package.json'] = json({ name: 'gen-root', private: true, packageManager: 'pnpm@9.15.0' });
  files['pnpm-workspace.yaml'] = "packages:\n  - 'packages/*'\n";
  // Nx reads the imports of every source file (as with @nx/js installed) and not the lockfile,
  // whose reader wants the node_modules/.modules.yaml of a real pnpm install.
  files['nx.json'] = json({
    $schema: './node_modules/nx/schemas/nx-schema.json',
    defaultBase: 'main',
    pluginsConfig: { '@nx/js': { analyzeSourceFiles: true, analyzePackageJson: true, analyzeLockfile: false } },
  });
  files['turbo.json'] = json({ tasks: { build: { dependsOn: ['^build'] } } });
  files['.gitignore'] = 'node_modules/\n.nx/\n.turbo/\n';
  // The packages each package imports, from the sources the generator wrote.
  const deps = new Map();
  for (const name of g.packageNames) deps.set(name.split('/')[1], new Set());
  const specifier = /(?:from |import\()'(@gen\/[^']+)'/g;
  for (const [rel, text] of Object.entries(g.files)) {
    if (!rel.endsWith('.ts')) continue;
    const own = rel.split('/')[1];
    for (const m of text.matchAll(specifier)) if (m[1] !== `@gen/${own}`) deps.get(own).add(m[1]);
  }
  const lock = [];
  for (const [id, set] of deps) {
    const names = [...set].sort();
    const dependencies = Object.fromEntries(names.map((n) => [n, 'workspace:*']));
    files[`packages/${id}/package.json`] = json({ name: `@gen/${id}`, version: '0.0.0', private: true, main: 'src/index.ts',
      ...(names.length > 0 ? { dependencies } : {}) });
    lock.push([`packages/${id}`, names]);
  }
  files['pnpm-lock.yaml'] = pnpmLock(lock);
  return files;
}

function buildWorkspace(nominal) {
  const packages = Math.max(10, Math.round(nominal / FILES_PER_PACKAGE));
  const started = process.hrtime.bigint();
  const g = generate({ packages, seed: 18, modules: MODULES, functions: 3, bodyLines: BODY_LINES, scenarios: ['leaf'], candidates: 40 });
  const files = workspaceFiles(g);
  const dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'talvek-compare-')));
  let sourceBytes = 0;
  const made = new Set();
  for (const [rel, text] of Object.entries(files)) {
    const full = path.join(dir, rel);
    const parent = path.dirname(full);
    if (!made.has(parent)) {
      fs.mkdirSync(parent, { recursive: true });
      made.add(parent);
    }
    fs.writeFileSync(full, text);
    if (rel.endsWith('.ts')) sourceBytes += Buffer.byteLength(text);
  }
  const git = (...args) => execFileSync('git', args, { cwd: dir, env: ENV, encoding: 'utf8', maxBuffer: 1 << 30 });
  git('init', '-q', '-b', 'main');
  git('add', '-A');
  git('commit', '-q', '-m', 'base');
  git('checkout', '-q', '-b', CHANGE_BRANCH);
  const [change] = g.changes;
  for (const [rel, text] of Object.entries(change.edit)) fs.writeFileSync(path.join(dir, rel), text);
  git('commit', '-q', '-a', '-m', 'change one function');
  const tracked = git('ls-files', '-z').split('\0').filter(Boolean).map((rel) => path.join(dir, rel));
  // The tools, linked as an install would place them.
  const modules = path.join(dir, 'node_modules');
  fs.mkdirSync(modules);
  if (fs.existsSync(NX_DIR)) fs.symlinkSync(NX_DIR, path.join(modules, 'nx'), 'dir');
  if (fs.existsSync(TURBO_DIR)) fs.symlinkSync(TURBO_DIR, path.join(modules, 'turbo'), 'dir');
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  return { dir, packages, tracked, sourceBytes, change, changedFile: Object.keys(change.edit)[0], seconds };
}

// Runs a command pinned to `cpus` (all cores when null) under /usr/bin/time; returns its wall
// milliseconds, peak RSS in KiB (null without /usr/bin/time) and standard output.
function runMeasured(cpus, file, args, cwd, scratch, env = ENV) {
  const rssFile = path.join(scratch, 'rss');
  let cmd = [file, ...args];
  if (cpus) cmd = ['taskset', '-c', cpus, ...cmd];
  if (haveTime) cmd = [TIME_BIN, '-f', '%M', '-o', rssFile, ...cmd];
  const start = process.hrtime.bigint();
  const r = spawnSync(cmd[0], cmd.slice(1), { cwd, env, encoding: 'utf8', maxBuffer: 1 << 30, stdio: ['ignore', 'pipe', 'pipe'] });
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (r.error) throw r.error;
  if (r.status !== 0) throw new Error(`${file} ${args.join(' ')} exited ${r.status}: ${r.stderr.slice(-2000)}`);
  const rssKiB = haveTime ? Number(fs.readFileSync(rssFile, 'utf8').trim().split('\n').pop()) : null;
  return { ms, rssKiB, out: r.stdout };
}

// The JSON document of a tool's output (tools may print notices before it).
function jsonOut(text) {
  const start = text.search(/^[[{]/m);
  return JSON.parse(text.slice(start));
}

// One set of runs on `ws` pinned to `cpus`: rounds of every command, interleaved.
function measure(ws, cpus, scratch, withBaseline) {
  const dir = ws.dir;
  const cacheDir = path.join(dir, 'node_modules', '.cache', 'talvek');
  const talvekArgs = ['affected', '--base', 'main', '--json', '--cwd', dir];
  const parseNames = (out) => jsonOut(out);
  const commands = [];
  commands.push(['talvek', () => {
    fs.rmSync(cacheDir, { recursive: true, force: true });
    const r = runMeasured(cpus, process.execPath, [CLI, ...talvekArgs], dir, scratch);
    return { ...r, names: parseNames(r.out) };
  }]);
  commands.push(['talvekWarm', (round) => {
    // The cache the cold run filled, then one file changed since: the changed file, touched.
    const file = path.join(dir, ws.changedFile);
    const text = fs.readFileSync(file, 'utf8');
    fs.writeFileSync(file, `${text}// touched ${round}\n`);
    try {
      const r = runMeasured(cpus, process.execPath, [CLI, ...talvekArgs], dir, scratch);
      return { ...r, names: parseNames(r.out) };
    } finally {
      fs.writeFileSync(file, text);
    }
  }]);
  if (withBaseline) {
    commands.push(['baseline', () => {
      fs.rmSync(cacheDir, { recursive: true, force: true });
      const r = runMeasured(cpus, process.execPath, ['-e', WITH_ADDON, baselinePath, CLI, ...talvekArgs], dir, scratch);
      return { ...r, names: parseNames(r.out) };
    }]);
  }
  if (haveNx) {
    const nxArgs = [NX_BIN, 'show', 'projects', '--affected', '--base', 'main', '--json'];
    commands.push(['nxCold', () => {
      fs.rmSync(path.join(dir, '.nx'), { recursive: true, force: true });
      const r = runMeasured(cpus, process.execPath, nxArgs, dir, scratch);
      return { ...r, names: jsonOut(r.out) };
    }]);
    commands.push(['nxWarm', () => {
      const r = runMeasured(cpus, process.execPath, nxArgs, dir, scratch);
      return { ...r, names: jsonOut(r.out) };
    }]);
  }
  if (haveTurbo) {
    commands.push(['turbo', () => {
      fs.rmSync(path.join(dir, '.turbo'), { recursive: true, force: true });
      const r = runMeasured(cpus, TURBO_BIN, ['ls', '--affected', '--output=json'], dir, scratch, TURBO_ENV);
      return { ...r, names: jsonOut(r.out).packages.items.map((p) => p.name) };
    }]);
  }
  const listFile = path.join(scratch, 'files.json');
  fs.writeFileSync(listFile, JSON.stringify(ws.tracked));
  commands.push(['floor', () => {
    const diff = runMeasured(cpus, 'git', ['diff', '--name-only', 'main'], dir, scratch);
    const read = JSON.parse(runMeasured(cpus, process.execPath, ['-e', READ_CHILD, listFile], dir, scratch).out);
    return { ms: diff.ms + read.ms, rssKiB: null, names: null };
  }]);

  // One run of each first (page cache, git's index), then the rounds.
  for (const [, run] of commands) run(0);
  const results = Object.fromEntries(commands.map(([name]) => [name, []]));
  for (let round = 1; round <= rounds; round++) {
    for (const [name, run] of commands) results[name].push(run(round));
  }
  const summary = {};
  for (const [name, list] of Object.entries(results)) {
    summary[name] = {
      ms: median(list.map((r) => r.ms)),
      rssKiB: list[0].rssKiB === null ? null : median(list.map((r) => r.rssKiB)),
      names: list[list.length - 1].names,
      answers: list.map((r) => JSON.stringify(r.names)),
    };
  }
  return summary;
}

const sameSet = (a, b) => JSON.stringify([...a].sort()) === JSON.stringify([...b].sort());
const sec = (ms) => (ms === undefined ? '–' : ms >= 10000 ? `${(ms / 1000).toFixed(1)} s` : ms >= 100 ? `${(ms / 1000).toFixed(2)} s` : `${(ms / 1000).toFixed(3)} s`);
const mb = (kib) => (kib === undefined || kib === null ? '–' : kib >= 1024 * 1024 ? `${(kib / 1024 / 1024).toFixed(2)} GB` : `${Math.round(kib / 1024)} MB`);
const thousands = (n) => n.toLocaleString('en-US');

const rows = [];        // { size, cores, ws facts, summary }
const answerNotes = [];
const started = Date.now();
console.log(`compare: sizes ${sizes.join(', ')}; rounds ${rounds}; cores ${coreSets.map(coreLabel).join(', ')}; ` +
  `Nx ${haveNx ? JSON.parse(fs.readFileSync(path.join(NX_DIR, 'package.json'), 'utf8')).version : 'not run'}; ` +
  `Turborepo ${haveTurbo ? JSON.parse(fs.readFileSync(path.join(TURBO_DIR, 'package.json'), 'utf8')).version : 'not run (not installed in tests/)'}` +
  `${baselinePath ? `; baseline ${baselinePath}` : ''}`);
if (!canPin) console.log('taskset is not available: every run is unpinned');
if (!haveTime) console.log(`${TIME_BIN} is not available: no peak RSS`);

for (const size of sizes) {
  process.stdout.write(`generating about ${thousands(size)} files ... `);
  const ws = buildWorkspace(size);
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'talvek-compare-scratch-'));
  console.log(`${thousands(ws.tracked.length)} files, ${ws.packages} projects, ${(ws.sourceBytes / 1e6).toFixed(1)} MB of source, ` +
    `${ws.seconds.toFixed(1)} s (${ws.dir})`);
  console.log(`  change: ${ws.change.description}; expected: ${ws.change.expected.length} projects`);
  try {
    for (const cores of coreSets) {
      const cpus = canPin ? cpuList(cores) : null;
      const t0 = Date.now();
      const summary = measure(ws, cpus, scratch, Boolean(baselinePath) && size <= baselineMax);
      console.log(`  ${coreLabel(cores)} cores: ${((Date.now() - t0) / 1000).toFixed(0)} s`);
      rows.push({ size, cores, files: ws.tracked.length, sourceBytes: ws.sourceBytes, expected: ws.change.expected, summary });
      for (const name of ['talvek', 'talvekWarm', 'baseline']) {
        const s = summary[name];
        if (!s) continue;
        const wrong = s.answers.filter((a) => !sameSet(JSON.parse(a), ws.change.expected));
        if (wrong.length > 0) {
          const got = JSON.parse(wrong[0]);
          const missing = ws.change.expected.filter((n) => !got.includes(n));
          const extra = got.filter((n) => !ws.change.expected.includes(n));
          answerNotes.push(`MISMATCH ${name} at ${thousands(ws.tracked.length)} files, ${coreLabel(cores)} cores: ` +
            `${wrong.length} of ${s.answers.length} runs; missing [${missing.join(', ')}], extra [${extra.join(', ')}]`);
        }
      }
    }
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
    if (!keep) fs.rmSync(ws.dir, { recursive: true, force: true, maxRetries: 5 });
  }
}

const has = (name) => rows.some((r) => r.summary[name]);
for (const cores of coreSets) {
  console.log(`\n${coreLabel(cores)} cores${canPin && cores !== 'all' ? ` (taskset -c ${cpuList(cores)})` : ''}; medians of ${rounds} interleaved rounds`);
  const head = ['files (source MB)', 'talvek `affected`', 'talvek warm'];
  if (has('baseline')) head.push('baseline');
  if (haveNx) head.push('Nx cold', 'Nx warm');
  if (haveTurbo) head.push('Turbo `ls --affected`');
  head.push('floor', 'talvek peak RSS');
  if (haveNx) head.push('Nx RSS');
  if (haveTurbo) head.push('Turbo RSS');
  head.push('affected: talvek / expected' + (haveNx ? ' / Nx' : '') + (haveTurbo ? ' / Turbo' : ''));
  console.log(`| ${head.join(' | ')} |`);
  console.log(`|${head.map(() => '---').join('|')}|`);
  for (const r of rows.filter((x) => x.cores === cores)) {
    const s = r.summary;
    const cells = [`${thousands(r.files)} (${(r.sourceBytes / 1e6).toFixed(1)})`, sec(s.talvek.ms), sec(s.talvekWarm.ms)];
    if (has('baseline')) cells.push(sec(s.baseline?.ms));
    if (haveNx) cells.push(sec(s.nxCold.ms), sec(s.nxWarm.ms));
    if (haveTurbo) cells.push(sec(s.turbo.ms));
    cells.push(sec(s.floor.ms), mb(s.talvek.rssKiB));
    if (haveNx) cells.push(mb(s.nxCold.rssKiB));
    if (haveTurbo) cells.push(mb(s.turbo.rssKiB));
    const counts = [s.talvek.names.length, r.expected.length];
    if (haveNx) counts.push(s.nxCold.names.length);
    if (haveTurbo) counts.push(s.turbo.names.length);
    cells.push(counts.join(' / '));
    console.log(`| ${cells.join(' | ')} |`);
  }
}

// The targets, on the first core set (2 cores by default): each a ratio, ≤ 1 meets it.
const targetCores = coreSets[0];
const near = (want) => rows.filter((r) => r.cores === targetCores).find((r) => Math.abs(r.files - want) / want < 0.05);
const ratio = (value, limit) => (value / limit).toFixed(2);
console.log(`\ntargets on ${coreLabel(targetCores)} cores (ratio = measured / target; ≤ 1.00 meets it)`);
const targets = [];  // [what, ratio]
const big = near(50500);
if (big) {
  const s = big.summary;
  const at = `${thousands(big.files)} files:`;
  targets.push([`${at} talvek cold ${sec(s.talvek.ms)} / 1.0 s`, ratio(s.talvek.ms, 1000)]);
  if (haveNx) targets.push([`${at} talvek cold / (0.25 × Nx cold ${sec(s.nxCold.ms)})`, ratio(s.talvek.ms, 0.25 * s.nxCold.ms)]);
  targets.push([`${at} talvek cold / (8 × floor ${sec(s.floor.ms)})`, ratio(s.talvek.ms, 8 * s.floor.ms)]);
  if (s.talvek.rssKiB !== null) targets.push([`${at} talvek peak RSS ${mb(s.talvek.rssKiB)} / 250 MB`, ratio(s.talvek.rssKiB, 250 * 1024)]);
  targets.push([`${at} talvek warm ${sec(s.talvekWarm.ms)} / 0.35 s`, ratio(s.talvekWarm.ms, 350)]);
} else {
  targets.push(['50,500 files:', 'not measured']);
}
const huge = near(202000);
if (huge) {
  const s = huge.summary;
  const at = `${thousands(huge.files)} files:`;
  targets.push([`${at} talvek cold ${sec(s.talvek.ms)} / 4 s`, ratio(s.talvek.ms, 4000)]);
  if (s.talvek.rssKiB !== null) targets.push([`${at} talvek peak RSS ${mb(s.talvek.rssKiB)} / 1 GB`, ratio(s.talvek.rssKiB, 1024 * 1024)]);
} else {
  targets.push(['202,000 files:', 'not measured (--large)']);
}
const small = near(1050);
if (small?.summary.baseline) {
  const s = small.summary;
  const at = `${thousands(small.files)} files:`;
  targets.push([`${at} talvek ${sec(s.talvek.ms)} / baseline ${sec(s.baseline.ms)}`, ratio(s.talvek.ms, s.baseline.ms)]);
  if (s.talvek.rssKiB !== null) targets.push([`${at} talvek peak RSS ${mb(s.talvek.rssKiB)} / baseline ${mb(s.baseline.rssKiB)}`, ratio(s.talvek.rssKiB, s.baseline.rssKiB)]);
} else {
  targets.push(['1,050 files, no slower than today:', small ? 'no --baseline given' : 'not measured']);
}
const width = Math.max(...targets.map(([what]) => what.length));
for (const [what, value] of targets) console.log(`  ${what.padEnd(width)}  ${/^[0-9.]+$/.test(value) ? `= ${value}` : value}`);
const sizesSeen = [...new Set(rows.map((r) => thousands(r.files)))].join(', ');
if (answerNotes.length === 0) console.log(`  answers: talvek names exactly the generator's answer at ${sizesSeen} files, in every run`);
for (const note of answerNotes) console.log(`  ${note}`);
console.log(`\ntook ${((Date.now() - started) / 1000).toFixed(0)} s`);
