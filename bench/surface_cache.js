'use strict';
// The surface cache on a generated workspace (the generator and sizes of bench/compare.js):
// writes the workspace into a temporary git repository and runs build/talvek-surface_cache on it,
// pinned to 2 cores, which prints the time of git's blob ids, of writing a pack of every file's
// surface (cold), and of opening it, looking every file up and saving it again (warm).
//
//   node bench/surface_cache.js [--files N] [--rounds R] [--keep]
//     --files N   nominal number of files (default 50500)
//     --rounds R  warm rounds, medians printed (default 5)
//     --keep      keeps the generated workspace (its path is printed)

const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { GIT_ENV } = require('../tests/fixtures/repo');
const { generate } = require('../tests/fixtures/generated_monorepo');

const ROOT = path.resolve(__dirname, '..');
const TOOL = path.join(ROOT, 'build', 'talvek-surface_cache');
const MODULES = 21;
const FILES_PER_PACKAGE = MODULES + 4.1;
const BODY_LINES = [16, 32];

const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
};
const nominal = Number(option('--files', '50500'));
const rounds = option('--rounds', '5');
const keep = process.argv.includes('--keep');

if (!fs.existsSync(TOOL)) {
  console.error(`surface_cache bench: ${TOOL} is missing; build with \`bash scripts/setup.sh --all\``);
  process.exit(1);
}
const packages = Math.max(10, Math.round(nominal / FILES_PER_PACKAGE));
const g = generate({ packages, seed: 18, modules: MODULES, functions: 3, bodyLines: BODY_LINES, scenarios: ['leaf'], candidates: 40 });
const dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'talvek-surface-cache-ws-')));
for (const [rel, text] of Object.entries(g.files)) {
  fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
  fs.writeFileSync(path.join(dir, rel), text);
}
const git = (...args) => execFileSync('git', args, { cwd: dir, env: GIT_ENV, encoding: 'utf8', maxBuffer: 1 << 30 });
git('init', '-q', '-b', 'main');
git('add', '-A');
git('commit', '-q', '-m', 'base');
// One file changed since the commit: it gets no blob id.
const [change] = g.changes;
for (const [rel, text] of Object.entries(change.edit)) fs.writeFileSync(path.join(dir, rel), text);

const pinned = spawnSync('taskset', ['-c', '0', 'true']).status === 0;
const command = pinned ? ['taskset', '-c', '0,1', TOOL] : [TOOL];
console.log(`${Object.keys(g.files).length} generated files in ${packages} packages${pinned ? ', pinned to cores 0,1' : ''}`);
const run = spawnSync(command[0], [...command.slice(1), dir, '--rounds', rounds, '--threads', '2'], { stdio: 'inherit', env: GIT_ENV });
if (keep) console.log(`workspace kept in ${dir}`);
else fs.rmSync(dir, { recursive: true, force: true });
process.exit(run.status ?? 1);
