'use strict';
// findAffected on a generated workspace of 500 packages with 100 TypeScript files each (50,000
// files), with 200 files edited in the working tree across 200 packages, beside
// `git diff --unified=0 --relative <base>` on the same tree, in the same run.
// Prints the median and minimum of each and their ratios.
// Usage: node bench/affected.js [--runs N] [--keep] [--profile]
//   --profile  after the timed rounds, one more findAffected call with enableProfiling (the
//              report goes to standard error)

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { discoverProjects, findAffected } = require('../index.js');
const { GIT_ENV } = require('../tests/fixtures/repo');
const { median, time } = require('./timing');

const PACKAGES = 500;
const FILES_PER_PACKAGE = 100;
const CHANGED_FILES = 200;
const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 5;
const keep = process.argv.includes('--keep');
const profile = process.argv.includes('--profile');

// Each file exports a function that calls the one of its parent file in a binary tree of the
// package's files, so that the files of a package import each other but no other package.
const parentOf = (f) => (f - 1) >> 1;
const returnLine = (f, addend) => (f === 0 ? `  return x + ${addend};` : `  return f${parentOf(f)}(x) + ${addend};`);

function source(pkg, f) {
  const lines = [];
  if (f > 0) lines.push(`import { f${parentOf(f)} } from './file-${parentOf(f)}';`, '');
  lines.push(
    `export function f${f}(x: number): number {`,
    returnLine(f, f),
    '}',
    '',
    `export const label${f} = 'p${pkg}/file-${f}';`,
    '',
  );
  return lines.join('\n');
}

// The edited files: one per package in 200 packages spread over all 500, at varying depths.
function changedFiles() {
  const files = [];
  for (let k = 0; k < CHANGED_FILES; k++) {
    files.push({ pkg: Math.floor((k * PACKAGES) / CHANGED_FILES), file: (k * 37) % FILES_PER_PACKAGE });
  }
  return files;
}

function generate(dir) {
  const write = (rel, text) => fs.writeFileSync(path.join(dir, rel), text);
  write('package.json', JSON.stringify({ name: 'bench-root', private: true, workspaces: ['packages/*'] }));
  write('.gitignore', 'node_modules/\ndist/\n');
  for (let p = 0; p < PACKAGES; p++) {
    fs.mkdirSync(path.join(dir, `packages/p${p}/src`), { recursive: true });
    write(`packages/p${p}/package.json`, JSON.stringify({ name: `p${p}`, version: '1.0.0', main: 'src/file-0.ts' }));
    for (let f = 0; f < FILES_PER_PACKAGE; f++) write(`packages/p${p}/src/file-${f}.ts`, source(p, f));
  }
  execFileSync('git', ['init', '-q', '-b', 'main'], { cwd: dir, env: GIT_ENV });
  execFileSync('git', ['add', '-A'], { cwd: dir, env: GIT_ENV });
  execFileSync('git', ['commit', '-q', '-m', 'base'], { cwd: dir, env: GIT_ENV });
  const base = execFileSync('git', ['rev-parse', 'HEAD'], { cwd: dir, env: GIT_ENV, encoding: 'utf8' }).trim();

  // Edit one line (the body of the file's function) in each changed file, in the working tree.
  for (const { pkg, file } of changedFiles()) {
    const full = path.join(dir, `packages/p${pkg}/src/file-${file}.ts`);
    const text = fs.readFileSync(full, 'utf8');
    const edited = text.replace(returnLine(file, file), returnLine(file, file + 1));
    if (edited === text) throw new Error(`no line to edit in ${full}`);
    fs.writeFileSync(full, edited);
  }
  return base;
}

const dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'talvek-bench-')));
try {
  process.stdout.write(`generating ${PACKAGES} packages of ${FILES_PER_PACKAGE} files in ${dir} ... `);
  const base = generate(dir);
  console.log('done');

  const projects = discoverProjects(dir);
  if (projects.length !== PACKAGES) throw new Error(`expected ${PACKAGES} projects, found ${projects.length}`);
  const expected = [...new Set(changedFiles().map(({ pkg }) => `p${pkg}`))].sort();

  let diffBytes = 0;
  let affected = [];
  const gitDiff = () => {
    diffBytes = execFileSync('git', ['diff', '--unified=0', '--relative', base], {
      cwd: dir, env: GIT_ENV, maxBuffer: 1 << 30, stdio: ['ignore', 'pipe', 'pipe'],
    }).length;
  };
  const analyse = () => {
    affected = findAffected({ cwd: dir, base, projects }).affectedProjects;
  };
  // Warm the page cache and git's index once, then alternate so that both see the same machine state.
  gitDiff();
  analyse();
  // The projects are independent, so exactly the packages of the edited files are affected.
  const sorted = [...affected].sort();
  const missing = expected.filter((name) => !sorted.includes(name));
  const extra = sorted.filter((name) => !expected.includes(name));
  console.log(`affected projects: ${affected.length} (expected ${expected.length})`);
  if (missing.length > 0 || extra.length > 0) {
    const names = (list) => JSON.stringify(list);
    throw new Error(`affected projects differ: missing ${names(missing)}, unexpected ${names(extra)}`);
  }

  const gitTimes = [];
  const affectedTimes = [];
  for (let i = 0; i < runs; i++) {
    gitTimes.push(time(gitDiff));
    affectedTimes.push(time(analyse));
  }

  const g = { median: median(gitTimes), min: Math.min(...gitTimes) };
  const a = { median: median(affectedTimes), min: Math.min(...affectedTimes) };
  const row = (label, median, min, unit) =>
    console.log(`${label.padEnd(50)} median ${median.padStart(9)}${unit.padEnd(3)}   min ${min.padStart(9)}${unit}`);
  const ms = (t) => [t.median.toFixed(1), t.min.toFixed(1), ' ms'];
  console.log(`runs: ${runs}; ${CHANGED_FILES} changed files, diff of ${diffBytes} bytes`);
  row('git diff --unified=0 --relative <base>:', ...ms(g));
  row(`findAffected (${affected.length} affected projects):`, ...ms(a));
  row('ratio findAffected / git diff:', (a.median / g.median).toFixed(2), (a.min / g.min).toFixed(2), '');

  if (profile) findAffected({ cwd: dir, base, projects, enableProfiling: true });
} finally {
  if (!keep) fs.rmSync(dir, { recursive: true, force: true });
}
