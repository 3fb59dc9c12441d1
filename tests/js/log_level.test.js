'use strict';
// setLogLevel: the records written to standard error, seen from a child process.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { test } = require('node:test');
const { workspace, pkg } = require('../fixtures/workspace');
const { discoverProjects } = require('../..');

const ROOT = path.join(__dirname, '..', '..');
const LINE = /^talvek: (debug|warn) talvek::[a-z_:]+: \S.*$/;

// Runs `levels` (setLogLevel's arguments, in order) then a sync call and two concurrent async ones
// in a child; returns its standard error as lines.
function stderrOf(options, levels) {
  const script = `const t = require(${JSON.stringify(ROOT)});
    for (const level of ${JSON.stringify(levels)}) t.setLogLevel(level);
    const options = ${JSON.stringify(options)};
    t.findAffected(options);
    Promise.all([t.findAffectedAsync(options), t.findAffectedAsync(options)]).then(() => {}, (e) => { throw e; });`;
  const child = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' });
  assert.equal(child.status, 0, child.stderr);
  return child.stderr.split('\n').filter((line, i, all) => line !== '' || i < all.length - 1);
}

test('each record at or above the level is one line on standard error; off and the default print none', (t) => {
  const repo = workspace(t, { ...pkg('a'), 'packages/a/src/index.ts': 'export const a = 1;\n' });
  repo.write({ 'packages/a/src/index.ts': 'export const a = 2;\n' });
  // A source root that is not there is warned of.
  const projects = [...discoverProjects(repo.dir),
    { name: 'gone', root: 'packages/gone', sourceRoot: 'packages/gone/src', implicitDependencies: [], targets: [] }];
  const options = { cwd: repo.dir, base: 'main', projects };
  const start = 'talvek: debug talvek::core: Starting true-affected analysis';
  const missing = `talvek: warn talvek::semantic::analyzer: Source root does not exist: ${repo.dir}/packages/gone/src`;

  const debug = stderrOf(options, ['DeBuG']);
  // Three calls, two of them on pool threads at once: every line whole.
  for (const line of debug) assert.match(line, LINE);
  assert.equal(debug.filter((line) => line === start).length, 3);
  assert.equal(debug.filter((line) => line === 'talvek: debug talvek::core: Affected projects: ["@w/a"]').length, 3);
  assert.equal(debug.filter((line) => line === missing).length, 3);

  assert.deepEqual(stderrOf(options, ['debug', 'Warn']), [missing, missing, missing]);
  assert.deepEqual(stderrOf(options, ['debug', 'OFF']), []);
  assert.deepEqual(stderrOf(options, []), []);
});
