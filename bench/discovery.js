'use strict';
// Discovery on a generated workspace of 500 packages and 50,000 other files, beside
// `git ls-files --cached --others --exclude-standard` on the same tree, in the same run.
// Prints the median of each and their ratio. Usage: node bench/discovery.js [--runs N] [--keep]

const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { discoverProjects } = require('..');
const { GIT_ENV } = require('../tests/fixtures/repo');
const { median, time } = require('./timing');

const PACKAGES = 500;
const OTHER_FILES = 50_000;
const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 15;
const keep = process.argv.includes('--keep');

function generate(dir) {
  const groups = ['apps', 'libs', 'packages', 'tools'];
  const write = (rel, text) => {
    const full = path.join(dir, rel);
    fs.mkdirSync(path.dirname(full), { recursive: true });
    fs.writeFileSync(full, text);
  };
  write('package.json', JSON.stringify({ name: 'bench-root', private: true, workspaces: groups.map((g) => `${g}/*`) }));
  write('.gitignore', 'node_modules/\ndist/\n*.log\ncoverage/\n.cache/\n');
  const perPackage = Math.floor(OTHER_FILES / PACKAGES);
  let written = 0;
  for (let p = 0; p < PACKAGES; p++) {
    const root = `${groups[p % groups.length]}/pkg-${p}`;
    write(`${root}/package.json`, JSON.stringify({ name: `@bench/pkg-${p}`, version: '1.0.0' }));
    write(`${root}/.gitignore`, 'generated/\n');
    for (let f = 0; f < perPackage && written < OTHER_FILES; f++, written++) {
      const sub = f % 5 === 0 ? 'src' : `src/feature-${f % 7}/part-${f % 3}`;
      write(`${root}/${sub}/file-${f}.ts`, `export const v${f} = ${f};\n`);
    }
  }
  execFileSync('git', ['init', '-q', '-b', 'main'], { cwd: dir, env: GIT_ENV });
  execFileSync('git', ['add', '-A'], { cwd: dir, env: GIT_ENV });
  execFileSync('git', ['commit', '-q', '-m', 'bench'], { cwd: dir, env: GIT_ENV });
}

const dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'talvek-bench-')));
try {
  process.stdout.write(`generating ${PACKAGES} packages and ${OTHER_FILES} other files in ${dir} ... `);
  generate(dir);
  console.log('done');

  let found = 0;
  const git = () => {
    const r = spawnSync('git', ['ls-files', '--cached', '--others', '--exclude-standard'], {
      cwd: dir, env: GIT_ENV, maxBuffer: 1 << 28,
    });
    if (r.status !== 0) throw new Error(`git ls-files failed: ${r.stderr}`);
  };
  const discover = () => {
    found = discoverProjects(dir).length;
  };
  // Warm the page cache and git's index once, then alternate so that both see the same machine state.
  git();
  discover();
  const gitTimes = [];
  const discoverTimes = [];
  for (let i = 0; i < runs; i++) {
    gitTimes.push(time(git));
    discoverTimes.push(time(discover));
  }
  if (found !== PACKAGES) throw new Error(`expected ${PACKAGES} projects, found ${found}`);
  const g = median(gitTimes);
  const d = median(discoverTimes);
  console.log(`runs: ${runs} (medians)`);
  console.log(`git ls-files --cached --others --exclude-standard: ${g.toFixed(1)} ms`);
  console.log(`discoverProjects (${found} projects):              ${d.toFixed(1)} ms`);
  console.log(`ratio discoverProjects / git ls-files:             ${(d / g).toFixed(2)}`);
} finally {
  if (!keep) fs.rmSync(dir, { recursive: true, force: true });
}
