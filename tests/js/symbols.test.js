'use strict';
// findAffected at the level of symbols, through the real add-on and real git: which projects a
// change inside one function really reaches.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { test } = require('node:test');
const { discoverProjects, findAffected } = require('../..');
const { workspace, pkg, affected } = require('../fixtures/workspace');

// Applies each edit to a clean working tree and compares the answer.
function expectAnswers(repo, cases) {
  for (const { edit, expected, why } of cases) {
    repo.git('checkout', '--', '.');
    repo.write(edit);
    assert.deepEqual(affected(repo), expected, why);
  }
}

const MATH = `export function add(a: number, b: number) {
  return a + b;
}

// Subtraction.
export function sub(a: number, b: number) {
  return a - b;
}

export default function mul(a: number, b: number) {
  return a * b;
}
`;

test('a change inside one function reaches only the projects that use it', (t) => {
  const repo = workspace(t, {
    ...pkg('math'),
    'packages/math/src/math.ts': MATH,
    'packages/math/src/index.ts': "export * from './math';\nexport { sub as minus, default as times } from './math';\n",
    ...pkg('barrel'),
    'packages/barrel/src/index.ts': "import { add } from '@w/math';\nexport const three = add(1, 2);\n",
    ...pkg('renamed'),
    'packages/renamed/src/index.ts': "import { minus } from '@w/math';\nexport function dec(x: number) { return minus(x, 1); }\n",
    ...pkg('ns'),
    'packages/ns/src/index.ts': "import * as m from '@w/math';\nexport function twice(x: number) { return m.add(x, x); }\n",
    ...pkg('lazy'),
    'packages/lazy/src/index.ts':
      "export async function later() {\n  const m = await import('@w/math');\n  return m.add(1, 1);\n}\n",
    ...pkg('default'),
    'packages/default/src/index.ts': "import { times } from '@w/math';\nexport const six = times(2, 3);\n",
    ...pkg('other'),
    'packages/other/src/index.ts': "import { sub } from '@w/math';\nexport const one = sub(2, 1);\n",
    ...pkg('unused'),
    'packages/unused/src/index.ts': "import { add } from '@w/math';\nexport const nothing = 0;\n",
    // Through two projects: `chain` uses `barrel`'s export.
    ...pkg('chain'),
    'packages/chain/src/index.ts': "import { three } from '@w/barrel';\nexport const nine = three * 3;\n",
  });
  const body = (from, to) => ({ 'packages/math/src/math.ts': MATH.replace(from, to) });
  expectAnswers(repo, [
    { why: 'add: barrel, namespace, dynamic import, and chain through barrel',
      edit: body('return a + b;', 'return b + a;'), expected: ['@w/barrel', '@w/chain', '@w/lazy', '@w/math', '@w/ns'] },
    { why: 'sub: its own name and its renamed re-export', edit: body('return a - b;', 'return -(b - a);'),
      expected: ['@w/math', '@w/other', '@w/renamed'] },
    { why: 'the default export through its barrel name', edit: body('return a * b;', 'return b * a;'),
      expected: ['@w/default', '@w/math'] },
    { why: 'a comment between declarations affects only the owner', edit: body('// Subtraction.', '// Minus.'),
      expected: ['@w/math'] },
    { why: 'a blank line between declarations affects only the owner', edit: body('}\n\n//', '}\n\n\n//'),
      expected: ['@w/math'] },
  ]);
});

test('roots and source roots written with "." or extra "/" own their files and trace like plain ones', async (t) => {
  const repo = workspace(t, {
    ...pkg('a'),
    'packages/a/src/index.ts': 'export function foo() {\n  return 1;\n}\n\nexport function bar() {\n  return 2;\n}\n',
    ...pkg('b'),
    'packages/b/src/index.ts': "import { foo } from '@w/a';\nexport const b = foo();\n",
    ...pkg('c'),
    'packages/c/src/index.ts': "import { bar } from '@w/a';\nexport const c = bar();\n",
  });
  const project = (name, root, sourceRoot) => ({ name, root, sourceRoot, implicitDependencies: [], targets: [] });
  const edits = [
    { file: 'packages/a/src/index.ts', change: (text) => text.replace('return 2;', 'return 3;'), expected: ['a', 'c'] },
    { file: 'packages/a/src/index.ts', change: (text) => text.replace('return 1;', 'return 0;'), expected: ['a', 'b'] },
    { file: 'packages/c/package.json', change: (text) => `${text}\n`, expected: ['c'] },  // through c's root
  ];
  const cases = [
    { name: 'leading "./"', roots: ['./packages/a', './packages/b', './packages/c'], src: ['./packages/a/src', './packages/b/src', './packages/c/src'] },
    { name: 'repeated and trailing "/"', roots: ['packages//a/', 'packages/b/', 'packages//c'], src: ['packages/a//src/', 'packages//b/src', 'packages/c/src/'] },
    { name: '"." components', roots: ['packages/./a', 'packages/b/.', './packages/./c/.'], src: ['packages/a/./src', './packages/b/src/.', 'packages/./c/src'] },
  ];
  for (const c of cases) {
    await t.test(c.name, () => {
      const projects = ['a', 'b', 'c'].map((name, i) => project(name, c.roots[i], c.src[i]));
      for (const { file, change, expected } of edits) {
        repo.git('checkout', '--', '.');
        repo.write({ [file]: change(fs.readFileSync(repo.path(file), 'utf8')) });
        assert.deepEqual(findAffected({ cwd: repo.dir, base: 'main', projects }).affectedProjects, expected, file);
      }
    });
  }
  // A source root "." (or "./") is the workspace root: it owns every file, like "".
  repo.git('checkout', '--', '.');
  repo.write({ 'tools/x.ts': 'export const x = 1;\n' });
  repo.git('add', 'tools/x.ts');
  for (const sourceRoot of ['.', './', '']) {
    const projects = [project('whole', sourceRoot, sourceRoot), project('c', 'packages/c', 'packages/c/src')];
    assert.deepEqual(findAffected({ cwd: repo.dir, base: 'main', projects }).affectedProjects, ['whole'], sourceRoot);
  }
});

test('a deleted function: its importers are affected, found in the base revision', (t) => {
  const repo = workspace(t, {
    ...pkg('lib'),
    'packages/lib/src/index.ts': 'export function keep() { return 1; }\n\nexport function gone() {\n  return 2;\n}\n',
    ...pkg('user'),
    'packages/user/src/index.ts': "import { gone } from '@w/lib';\nexport const g = gone();\n",
    ...pkg('keeper'),
    'packages/keeper/src/index.ts': "import { keep } from '@w/lib';\nexport const k = keep();\n",
  });
  expectAnswers(repo, [
    { why: 'gone deleted', edit: { 'packages/lib/src/index.ts': 'export function keep() { return 1; }\n' },
      expected: ['@w/lib', '@w/user'] },
  ]);
});

test('files that import each other in a cycle: the trace ends', (t) => {
  const repo = workspace(t, {
    ...pkg('a'),
    'packages/a/src/index.ts': "import { b } from '@w/b';\nexport function a(n: number): number { return n ? b(n - 1) : 0; }\n",
    ...pkg('b'),
    'packages/b/src/index.ts': "import { a } from '@w/a';\nexport function b(n: number): number { return n ? a(n - 1) : 1; }\n",
    ...pkg('c'),
    'packages/c/src/index.ts': "import { a } from '@w/a';\nexport const c = a(3);\n",
  });
  expectAnswers(repo, [
    { why: 'b changed', edit: { 'packages/b/src/index.ts': "import { a } from '@w/a';\nexport function b(n: number): number { return n ? a(n - 2) : 1; }\n" },
      expected: ['@w/a', '@w/b', '@w/c'] },
  ]);
});

test('bad sources are passed over; the rest of the analysis stands', (t) => {
  const minified = `export const big=[${Array.from({ length: 700_000 }, (_, i) => i).join(',')}];\n`;
  const repo = workspace(t, {
    ...pkg('lib'),
    'packages/lib/src/index.ts': 'export function f() {\n  return 1;\n}\n',
    'packages/lib/src/latin1.ts': Buffer.from('export const s = "caf\xe9";\n', 'latin1'),
    'packages/lib/src/broken.ts': 'export function broken( {\n',
    'packages/lib/src/bundle.js': minified,
    ...pkg('user'),
    'packages/user/src/index.ts': "import { f } from '@w/lib';\nexport const x = f();\n",
  });
  assert.ok(minified.length > 4_000_000);
  const projects = [
    ...discoverProjects(repo.dir),
    { name: 'ghost', sourceRoot: 'packages/ghost/src', implicitDependencies: [], targets: [] },
  ];
  repo.write({ 'packages/lib/src/index.ts': 'export function f() {\n  return 2;\n}\n' });
  const run = () => findAffected({ cwd: repo.dir, base: 'main', projects }).affectedProjects;
  assert.deepEqual(run(), ['@w/lib', '@w/user']);
  // A change in the file that is not UTF-8 (not indexed): its owner only.
  repo.git('checkout', '--', '.');
  repo.write({ 'packages/lib/src/latin1.ts': Buffer.from('export const s = "ol\xe9";\n', 'latin1') });
  assert.deepEqual(run(), ['@w/lib']);
});

// A project's tsconfig may leave its tests out of the library build (tsconfig.lib.json's
// `exclude: ["src/**/*.spec.ts"]`); the tests still belong to the project and break with what
// they import.
test('a file that its project\'s tsconfig leaves out still makes the project use what it imports', (t) => {
  const repo = workspace(t, {
    'nx.json': '{}\n',
    'packages/core/project.json': { name: 'core', sourceRoot: 'packages/core/src', projectType: 'library' },
    'packages/core/src/index.ts': 'export function foo() {\n  return 1;\n}\n',
    'packages/lib/project.json': { name: 'lib', sourceRoot: 'packages/lib/src', projectType: 'library' },
    'packages/lib/tsconfig.lib.json': { exclude: ['src/**/*.spec.ts'] },
    'packages/lib/src/index.ts': 'export const x = 1;\n',
    'packages/lib/src/index.spec.ts': "import { foo } from '../../core/src/index';\nexport const checked = foo();\n",
  });
  repo.write({ 'packages/core/src/index.ts': 'export function foo() {\n  return 2;\n}\n' });
  assert.deepEqual(affected(repo), ['core', 'lib']);
});
