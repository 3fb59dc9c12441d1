'use strict';
// findAffected when a change takes something away: a declaration renamed or replaced in place, a
// source file deleted or moved while others still import it, a re-export dropped from a barrel.
// Nothing of these stands on a line at head, so each is read from the base revision.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { discoverProjects, findAffected } = require('../..');
const { workspace, pkg } = require('../fixtures/workspace');

const UTIL = `export function foo() {
  return 1;
}

export function bar() {
  return 2;
}
`;

// a exports foo and bar (util.ts) and upper (strings.ts) through its barrel; every other project
// uses one of them, each by another kind of specifier.
const FILES = {
  'tsconfig.base.json': { compilerOptions: { baseUrl: '.', paths: { '@lib/*': ['packages/a/src/*'] } } },
  ...pkg('a'),
  'packages/a/src/index.ts': "export * from './util';\nexport * from './strings';\nexport * from './broken';\n",
  'packages/a/src/util.ts': UTIL,
  'packages/a/src/strings.ts': 'export function upper(s: string) {\n  return s.toUpperCase();\n}\n',
  'packages/a/src/named.ts': "export { upper } from './strings';\nexport * as S from './strings';\n",
  // Already unparsable at base: what it passed on cannot be known.
  'packages/a/src/broken.ts': 'export function zap( {\n',
  ...pkg('b'),  // the barrel, through the workspace package
  'packages/b/src/index.ts': "import { foo } from '@w/a';\nexport const useFoo = () => foo();\n",
  ...pkg('c'),  // util.ts itself, through a tsconfig path
  'packages/c/src/index.ts': "import { bar } from '@lib/util';\nexport const useBar = () => bar();\n",
  ...pkg('d'),  // the barrel's other star
  'packages/d/src/index.ts': "import { upper } from '@w/a';\nexport const shout = (s: string) => upper(s);\n",
  ...pkg('e'),  // util.ts by a relative path into another project
  'packages/e/src/index.ts': "import { foo } from '../../a/src/util';\nexport const again = () => foo();\n",
  ...pkg('f'),  // util.ts through a subpath of the workspace package
  'packages/f/src/index.ts': "import { bar } from '@w/a/src/util';\nexport const f = () => bar();\n",
  ...pkg('h'),  // c's user
  'packages/h/src/index.ts': "import { useBar } from '@w/c';\nexport const h = () => useBar();\n",
  ...pkg('g'),  // strings.ts as a namespace that named.ts passes on
  'packages/g/src/index.ts': "import { S } from '@lib/named';\nexport const g = () => S.upper('g');\n",
};

const CASES = [
  { why: 'bar renamed in place to baz: c still imports bar',
    edit: (repo) => repo.write({ 'packages/a/src/util.ts': UTIL.replace('function bar', 'function baz') }),
    expected: ['@w/a', '@w/c', '@w/f', '@w/h'] },
  { why: 'one hunk replaces bar with another declaration',
    edit: (repo) => repo.write({ 'packages/a/src/util.ts': UTIL.replace(/export function bar[^]*/, 'export const qux = 3;\n') }),
    expected: ['@w/a', '@w/c', '@w/f', '@w/h'] },
  // The barrel's star then names a module that is gone: it no longer loads, so d, which imports
  // upper from it, meets the removal too.
  { why: 'util.ts deleted: its importers by barrel, tsconfig path and relative path',
    edit: (repo) => repo.remove('packages/a/src/util.ts'),
    expected: ['@w/a', '@w/b', '@w/c', '@w/d', '@w/e', '@w/f', '@w/h'] },
  { why: 'util.ts renamed (git mv), its importers left as they were',
    edit: (repo) => repo.git('mv', 'packages/a/src/util.ts', 'packages/a/src/helpers.ts'),
    expected: ['@w/a', '@w/b', '@w/c', '@w/d', '@w/e', '@w/f', '@w/h'] },
  { why: 'util.ts renamed, and c edited to import it from where it went: the binding c took from it changed',
    edit: (repo) => {
      repo.git('mv', 'packages/a/src/util.ts', 'packages/a/src/helpers.ts');
      repo.write({ 'packages/c/src/index.ts': FILES['packages/c/src/index.ts'].replace('@lib/util', '@lib/helpers') });
    },
    expected: ['@w/a', '@w/b', '@w/c', '@w/d', '@w/e', '@w/f', '@w/h'] },
  { why: 'util.ts deleted and another file added in its place',
    edit: (repo) => {
      repo.remove('packages/a/src/util.ts');
      repo.write({ 'packages/a/src/helpers.ts': 'export const helper = () => 0;\n' });
      repo.git('add', '-A');
    },
    expected: ['@w/a', '@w/b', '@w/c', '@w/d', '@w/e', '@w/f', '@w/h'] },
  { why: "export * from './strings' removed from the barrel",
    edit: (repo) => repo.write({ 'packages/a/src/index.ts': "export * from './util';\nexport * from './broken';\n" }),
    expected: ['@w/a', '@w/d'] },
  { why: "export * as S from './strings' removed",
    edit: (repo) => repo.write({ 'packages/a/src/named.ts': "export { upper } from './strings';\n" }),
    expected: ['@w/a', '@w/g'] },
  { why: 'strings.ts, which the barrel and named.ts pass on, deleted: the barrel no longer loads, so b meets it too',
    edit: (repo) => repo.remove('packages/a/src/strings.ts'),
    expected: ['@w/a', '@w/b', '@w/d', '@w/g'] },
  { why: 'the whole of package a deleted: every file that imported it, by its package name too',
    edit: (repo) => repo.git('rm', '-rq', 'packages/a'),
    expected: ['@w/b', '@w/c', '@w/d', '@w/e', '@w/f', '@w/g', '@w/h'] },
  { why: 'a deleted file whose base text does not parse: every name imported through the barrel counts',
    edit: (repo) => repo.remove('packages/a/src/broken.ts'),
    expected: ['@w/a', '@w/b', '@w/d'],
    warning: /^Could not tell which names packages\/a\/src\/index\.ts passed on from packages\/a\/src\/broken\.ts \(packages\/a\/src\/broken\.ts: \d+ syntax errors\): every name imported through packages\/a\/src\/index\.ts counts as changed$/ },
];

test('changes that remove or rename reach the users of what was removed', (t) => {
  const repo = workspace(t, FILES);
  for (const { why, edit, expected, warning } of CASES) {
    repo.git('reset', '-q', '--hard');
    repo.git('clean', '-qfd');
    edit(repo);
    const result = findAffected({ cwd: repo.dir, base: 'main', projects: discoverProjects(repo.dir) });
    assert.deepEqual(result.affectedProjects, expected, why);
    if (warning) {
      assert.equal(result.warnings.length, 1, why);
      assert.match(result.warnings[0], warning, why);
    } else {
      assert.deepEqual(result.warnings, [], why);
    }
  }
});
