'use strict';
// The workspace check of tests/oracle/workspace.js on a small npm workspace: TypeScript's side of
// the comparison (what findReferences reaches from the changed declarations) and the figures
// computed from both sides. talvek's own answer is not asserted here; the check measures it.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { TempRepo } = require('../fixtures/repo');
const { checkRange, exportTargets, report } = require('../oracle/workspace');
const addon = require('../..');

const FILES = {
  'package.json': { name: 'root', private: true, workspaces: ['packages/*'] },
  // The entry points at build output that a source checkout does not have.
  'packages/a/package.json': { name: '@w/a', exports: { '.': { types: './dist/index.d.ts', import: './dist/index.js' } } },
  'packages/a/src/index.ts': 'export * from "./lib";\nexport { h } from "./other";\n',
  'packages/a/src/lib.ts': 'export function f() {\n  return 1;\n}\nexport function g() {\n  return 2;\n}\nexport function old() {\n  return 3;\n}\n',
  'packages/a/src/other.ts': 'export const h = 3;\n',
  'packages/b/package.json': { name: '@w/b' },
  'packages/b/src/index.ts': 'import { f } from "@w/a";\nexport const b = f();\n',
  'packages/c/package.json': { name: '@w/c' },
  'packages/c/src/index.ts': 'import { g } from "@w/a";\nexport const c = g();\n',
  // An alias through a barrel of another package, used by a third.
  'packages/d/package.json': { name: '@w/d', main: 'lib/index.js' },
  'packages/d/src/index.ts': 'export { f as ff } from "@w/a";\n',
  'packages/e/package.json': { name: '@w/e' },
  'packages/e/src/index.ts': 'import { ff } from "@w/d";\nexport const e = ff;\n',
  // A Vue consumer.
  'packages/v/package.json': { name: '@w/v' },
  'packages/v/src/App.vue': '<template><div/></template>\n<script setup lang="ts">\nimport { ff } from "@w/d";\nff();\n</script>\n',
  // The user of a function that the change removes.
  'packages/o/package.json': { name: '@w/o' },
  'packages/o/src/index.ts': 'import { old } from "@w/a";\nexport const o = old();\n',
  'packages/untouched/package.json': { name: '@w/untouched' },
  'packages/untouched/src/index.ts': 'import { h } from "@w/a";\nexport const u = h;\n',
};

test('TypeScript follows the changed and the removed declarations across packages', (t) => {
  const repo = TempRepo.create({ files: FILES });
  t.after(() => repo.destroy());
  const base = repo.commit('base');
  repo.write({ 'packages/a/src/lib.ts': 'export function f() {\n  return 10;\n}\nexport function g() {\n  return 2;\n}\n' });
  const head = repo.commit('change f, remove old');

  const r = checkRange({ repo: repo.dir, base, head, addon });
  const lines = [];
  report(r, (l) => lines.push(l));
  assert.deepEqual(r.typescript, ['@w/a', '@w/b', '@w/d', '@w/e', '@w/o', '@w/v'], lines.join('\n'));
  assert.deepEqual(r.declarations.map((d) => d.name).sort(), ['f', 'ff'], 'f on its changed line, ff through the barrel');

  const because = Object.fromEntries(r.missing.map((m) => [m.project, m.because]));
  if (because['@w/v']) assert.match(because['@w/v'][0].file, /App\.vue$/);
  if (because['@w/o']) assert.equal(because['@w/o'][0].how, 'import of a removed name');
  if (because['@w/d']) assert.ok(because['@w/d'][0].cause.includes('package-entry-to-source'));

  const common = r.typescript.filter((n) => r.talvek.includes(n)).length;
  assert.equal(r.recall, common / r.typescript.length);
  assert.equal(r.precision, r.talvek.length ? common / r.talvek.length : 0);
  assert.deepEqual(r.missing.map((m) => m.project), r.typescript.filter((n) => !r.talvek.includes(n)));
});

test('exports targets: exact keys, patterns, conditions in order, legacy fields', () => {
  const cases = [
    [{ exports: { '.': { source: './src/i.ts', import: './dist/i.js' } } }, '', ['./src/i.ts', './dist/i.js']],
    [{ exports: { './client': { types: './dist/c.d.ts' } } }, 'client', ['./dist/c.d.ts']],
    [{ exports: { './*': './dist/*.js', './x/*': './dist/x/*.mjs' } }, 'x/y', ['./dist/x/y.mjs']],
    [{ exports: './dist/index.js' }, '', ['./dist/index.js']],
    [{ exports: { import: './m.js', require: './c.js' } }, '', ['./m.js', './c.js']],
    [{ types: './dist/t.d.ts', main: './lib/m.js' }, '', ['./dist/t.d.ts', './lib/m.js', 'index.js']],
    [{ main: './lib/m.js' }, 'sub/file', ['sub/file']],
  ];
  for (const [json, sub, expected] of cases) assert.deepEqual(exportTargets(json, sub), expected, JSON.stringify([json, sub]));
});
