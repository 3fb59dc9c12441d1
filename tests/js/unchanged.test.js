'use strict';
// Changes that change nothing: a changed line whose symbol reads the same at base and at head
// (comments, blank lines, indentation, trailing commas, an export list written otherwise, a
// re-export re-pointed at a moved but identical file) affects only the changed file's owner.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { discoverProjects, findAffected } = require('../..');
const { workspace, pkg } = require('../fixtures/workspace');

const INDEX = "export { foo } from './foo';\nexport { bar } from './bar';\n";
const FOO = 'function foo() {\n  return 1;\n}\n\nexport { foo };\n';
const BAR = 'export function bar(x: number) {\n  return [x, 1].length;\n}\n';

// a exports foo and bar; b uses foo; c uses bar.
function smallWorkspace(t, more = {}) {
  return workspace(t, {
    ...pkg('a'),
    'packages/a/src/index.ts': INDEX,
    'packages/a/src/foo.ts': FOO,
    'packages/a/src/bar.ts': BAR,
    ...pkg('b'),
    'packages/b/src/index.ts': "import { foo } from '@w/a';\nexport const b = foo();\n",
    ...pkg('c'),
    'packages/c/src/index.ts': "import { bar } from '@w/a';\nexport const c = bar(1);\n",
    ...more,
  });
}

const answer = (repo, head) =>
  findAffected({ cwd: repo.dir, base: 'main', ...(head ? { head } : {}), projects: discoverProjects(repo.dir) })
    .affectedProjects;

test('a change that leaves the declaration alike traces nothing; a real one still does', (t) => {
  const repo = smallWorkspace(t);
  const bar = (text) => ({ 'packages/a/src/bar.ts': text });
  const cases = [
    { why: 'an export list written over lines, with a new entry',
      edit: { 'packages/a/src/foo.ts': FOO.replace('export { foo };', 'const bb = 2;\n\nexport {\n  foo,\n  bb };') },
      expected: ['@w/a'] },
    { why: 'a comment inside the declaration', edit: bar(BAR.replace('{\n', '{\n  // one more than nothing\n')),
      expected: ['@w/a'] },
    { why: 'a block comment and blank lines above it', edit: bar(`/** The bar. */\n\n\n${BAR}`), expected: ['@w/a'] },
    { why: 'blank lines inside it', edit: bar(BAR.replace('{\n', '{\n\n\n')), expected: ['@w/a'] },
    { why: 're-indented', edit: bar(BAR.replace('  return', '        return')), expected: ['@w/a'] },
    { why: 'trailing commas', edit: bar(BAR.replace('x: number)', 'x: number,)').replace('1]', '1,]')),
      expected: ['@w/a'] },
    { why: 'the body changed', edit: bar(BAR.replace('[x, 1]', '[x, 2]')), expected: ['@w/a', '@w/c'] },
    { why: 'the signature changed', edit: bar(BAR.replace('x: number', 'x: number, y = 0')),
      expected: ['@w/a', '@w/c'] },
    { why: 'a comment that type checkers read', edit: bar(BAR.replace('{\n', '{\n  // @ts-ignore\n')),
      expected: ['@w/a', '@w/c'] },
    { why: 'removed: only at base', edit: bar('export const other = 1;\n'), expected: ['@w/a', '@w/c'] },
    { why: 'renamed in place: bar only at base, baz only at head', edit: bar(BAR.replace('bar', 'baz')),
      expected: ['@w/a', '@w/c'] },
  ];
  for (const { why, edit, expected } of cases) {
    repo.git('checkout', '--', '.');
    repo.write(edit);
    assert.deepEqual(answer(repo), expected, why);
  }
});

test('a re-export re-pointed at a moved file is unchanged while the file is byte-identical', (t) => {
  const repo = smallWorkspace(t);
  const cases = [
    { why: 'moved unchanged: the re-export and the moved file trace nothing', edit: {}, expected: ['@w/a'] },
    { why: 'moved and changed: its users are traced', edit: { 'packages/a/src/lib/foo.ts': FOO.replace('1;', '2;') },
      expected: ['@w/a', '@w/b'] },
  ];
  cases.forEach(({ why, edit, expected }, i) => {
    repo.git('checkout', '-q', '-f', 'main');
    repo.branch(`move-${i}`);
    repo.remove('packages/a/src/foo.ts');
    repo.write({ 'packages/a/src/lib/foo.ts': FOO, 'packages/a/src/index.ts': "export { foo } from './lib/foo';\nexport { bar } from './bar';\n", ...edit });
    repo.commit(why);
    assert.deepEqual(answer(repo, 'HEAD'), expected, why);
  });
});

test('a moved file whose relative import now names another, unchanged file is traced', (t) => {
  const TWICE = "import { one } from './helper';\nexport function twice() {\n  return one * 2;\n}\n";
  const repo = smallWorkspace(t, {
    'packages/a/src/twice.ts': TWICE,
    'packages/a/src/helper.ts': 'export const one = 1;\n',
    'packages/a/src/lib/helper.ts': 'export const one = 2;\n',
    'packages/a/src/index.ts': `${INDEX}export { twice } from './twice';\n`,
    ...pkg('d'),
    'packages/d/src/index.ts': "import { twice } from '@w/a';\nexport const d = twice();\n",
  });
  repo.branch('move');
  repo.remove('packages/a/src/twice.ts');
  repo.write({
    'packages/a/src/lib/twice.ts': TWICE,
    'packages/a/src/index.ts': `${INDEX}export { twice } from './lib/twice';\n`,
  });
  repo.commit('move twice.ts beside the other helper');
  assert.deepEqual(answer(repo, 'HEAD'), ['@w/a', '@w/d']);
});

test('a changed import line changes what its bindings stand for, unless it reads the same', (t) => {
  // d uses c's export, which uses the binding c imports.
  const C = "import { bar } from '@w/a';\nexport const c = bar(1);\n";
  const repo = smallWorkspace(t, {
    'packages/a/src/index.ts': `${INDEX}export const baz = (x: number) => x;\n`,
    'packages/c/src/index.ts': C,
    ...pkg('d'),
    'packages/d/src/index.ts': "import { c } from '@w/c';\nexport const d = c;\n",
  });
  const cases = [
    { why: 'the binding re-pointed at another export', edit: C.replace('{ bar }', '{ baz as bar }'), expected: ['@w/c', '@w/d'] },
    { why: 'the binding re-pointed at another module', edit: C.replace("'@w/a'", "'@w/b'"), expected: ['@w/c', '@w/d'] },
    { why: 'the import written over lines', edit: C.replace('{ bar }', '{\n  bar,\n}'), expected: ['@w/c'] },
    { why: 'a binding added that nothing uses yet', edit: C.replace('{ bar }', '{ bar, foo }'), expected: ['@w/c'] },
  ];
  for (const { why, edit, expected } of cases) {
    repo.git('checkout', '--', '.');
    repo.write({ 'packages/c/src/index.ts': edit });
    assert.deepEqual(answer(repo), expected, why);
  }
});
