'use strict';
// findAffected where a source file has syntax errors: a file that the trace reaches through an
// import counts as using what it imports wherever it could, a change that the broken tree cannot
// pin to a symbol counts for every export of its file, and each such widening is told once per
// file. A broken file that nothing leads to changes nothing and is not mentioned.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { discoverProjects, findAffected } = require('../..');
const { workspace, pkg } = require('../fixtures/workspace');

const A = 'export function foo() {\n  return 1;\n}\n\nexport function bar() {\n  return 2;\n}\n';
// b's only use of foo is in a stretch the parser cannot read (`#foo` is no expression).
const B = "import { foo } from '@w/a';\nexport function useFoo() {\n  return #foo();\n}\n";
const C = "import { bar } from '@w/a';\nexport function useBar() {\n  return bar();\n}\nexport function other() {\n  return 2;\n}\n";

// f uses foo in a sound statement; its syntax error lies in another one, which names no foo.
const F = "import { foo } from '@w/a';\nexport const viaFoo = () => foo();\n\nconst two = 2;\nexport const other = () => #nothing + two;\n";

const FILES = {
  ...pkg('a'), ...pkg('b'), ...pkg('c'), ...pkg('d'), ...pkg('e'), ...pkg('f'), ...pkg('g'),
  'packages/a/src/index.ts': A,
  'packages/b/src/index.ts': B,
  'packages/c/src/index.ts': C,
  'packages/d/src/index.ts': "import { useFoo } from '@w/b';\nexport const d = () => useFoo();\n",
  'packages/e/src/index.ts': "import { other } from '@w/c';\nexport const e = () => other();\n",
  'packages/f/src/index.ts': F,
  'packages/g/src/index.ts': "import { other } from '@w/f';\nexport const g = () => other();\n",
};

const importerWarning = (file, errors, from) =>
  `Could not parse ${file} (${errors}): it counts as using every name it imports from ${from}, ` +
  'so every name it exports is traced';

test('a source with syntax errors widens the answer where the trace depends on it, and says so', (t) => {
  const repo = workspace(t, FILES);
  const cases = [
    { why: 'foo changes: b uses it only inside a broken stretch, so b and its user d count; f uses it in a sound one',
      edit: { 'packages/a/src/index.ts': A.replace('return 1;', 'return 10;') },
      projects: ['@w/a', '@w/b', '@w/d', '@w/f'],
      warnings: [importerWarning('packages/b/src/index.ts', '1 syntax error', 'packages/a/src/index.ts')] },
    { why: 'bar changes: the trace never reaches the broken b',
      edit: { 'packages/a/src/index.ts': A.replace('return 2;', 'return 20;') },
      projects: ['@w/a', '@w/c'],
      warnings: [] },
    { why: 'c loses the closing brace of useBar, and the change to other lands inside it',
      edit: { 'packages/c/src/index.ts': C.replace('  return bar();\n}\n', '  return bar();\n').replace('return 2;', 'return 3;') },
      projects: ['@w/c', '@w/e'],
      warnings: ['Could not parse packages/c/src/index.ts (1 syntax error): the change at line 5 cannot be narrowed ' +
        'to the symbols it touches, so every name the file exports is traced'] },
    { why: 'the broken line of b is deleted: it lay in the broken stretch of the base revision',
      edit: { 'packages/b/src/index.ts': B.replace('  return #foo();\n', '') },
      projects: ['@w/b', '@w/d'],
      warnings: ['Could not parse the base revision of packages/b/src/index.ts (1 syntax error): the lines deleted ' +
        'at line 3 cannot be narrowed to the symbols they held, so every name the file exported is traced'] },
    { why: 'foo and the broken b change together: b is warned of once',
      edit: { 'packages/a/src/index.ts': A.replace('return 1;', 'return 10;'),
        'packages/b/src/index.ts': B.replace('#foo()', '#foo() + 1') },
      projects: ['@w/a', '@w/b', '@w/d', '@w/f'],
      warnings: [importerWarning('packages/b/src/index.ts', '1 syntax error', 'packages/a/src/index.ts')] },
  ];
  const projects = discoverProjects(repo.dir);
  for (const { why, edit, projects: expected, warnings } of cases) {
    repo.git('checkout', '--', '.');
    repo.write(edit);
    const result = findAffected({ cwd: repo.dir, base: 'main', projects });
    assert.deepEqual(result, { affectedProjects: expected, warnings }, why);
  }
});
