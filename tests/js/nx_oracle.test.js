'use strict';
// Our Nx project discovery against Nx itself (tests/oracle/nx.js), through the real add-on.
// Nx runs offline and without its daemon; the comparison takes about 6 s.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { PACKAGE_FIXTURE, compare, report, runComparison } = require('../oracle/nx');

const NX_INSTALLED = fs.existsSync(path.join(__dirname, '..', 'node_modules', 'nx', 'package.json'));

test('the comparison tells expected differences from real ones', () => {
  const nx = new Map([
    ['a', { root: 'libs/a', sourceRoot: undefined, implicitDependencies: [], targets: ['build', 'lint'] }],
    // project.json of libs/moved says root "somewhere/else" in the fixture; Nx follows the key.
    ['moved', { root: 'somewhere/else', sourceRoot: undefined, implicitDependencies: [], targets: ['build'] }],
    ['nx-only', { root: 'x', sourceRoot: 'x/src', implicitDependencies: [], targets: [] }],
  ]);
  const ours = [
    { name: 'a', root: 'libs/a', sourceRoot: 'libs/a/src', implicitDependencies: ['b'], targets: ['lint', 'build'] },
    { name: 'moved', root: 'libs/moved', sourceRoot: 'libs/moved', implicitDependencies: [], targets: ['build'] },
  ];
  const r = compare(ours, nx);
  assert.deepEqual(r.differences.map((d) => `${d.project} ${d.field}`), [
    'a sourceRoot', 'a implicitDependencies', 'nx-only presence',
  ]);
  assert.deepEqual(r.expected.map((d) => `${d.project} ${d.field}`), ['moved root', 'moved sourceRoot']);
  assert.deepEqual(r.agreements.map((a) => `${a.project} ${a.field}`), [
    'a root', 'a targets', 'moved implicitDependencies', 'moved targets',
  ]);
});

test('discoverProjects agrees with Nx on a project.json workspace', { skip: !NX_INSTALLED && 'nx is not installed' }, () => {
  const result = runComparison();
  const lines = [];
  report(result, (line) => lines.push(line));
  assert.deepEqual(result.differences, [], lines.join('\n'));
  // The fixture's ignored projects (.nxignore, .gitignore, node_modules) are absent on both sides.
  const common = ['access', 'admin', 'feature', 'moved', 'shared-util', 'ui', 'web', 'web-e2e', 'workspace-root'];
  assert.deepEqual(Object.keys(result.theirs).sort(), [...common, 'in-dist', 'in-fixtures', 'null-deps'].sort());
  assert.deepEqual(result.ours.map((p) => p.name).sort(), [...common, 'inline'].sort());
});

test('discoverProjects agrees with Nx on package.json members of an Nx workspace', { skip: !NX_INSTALLED && 'nx is not installed' }, () => {
  const result = runComparison({ fixture: PACKAGE_FIXTURE });
  const lines = [];
  report(result, (line) => lines.push(line));
  assert.deepEqual(result.differences, [], lines.join('\n'));
  // Members without project.json, one project per directory with both files (named as Nx names
  // it), a project.json outside the patterns; the excluded and unlisted packages on neither side.
  const names = ['@scope/admin', '@scope/core', 'gen', 'util', 'web'];
  assert.deepEqual(Object.keys(result.theirs).sort(), names);
  assert.deepEqual(result.ours.map((p) => p.name).sort(), names);
});
