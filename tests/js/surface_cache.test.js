'use strict';
// The module surfaces and resolutions kept between calls: what a later call reads from the cache
// gives the answer a call without it gives, wherever the pack is put; nothing is written with the
// cache off, and a pack that is not one, or that the repository itself holds, is never trusted.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { discoverProjects, findAffected } = require('../..');
const { workspace, pkg } = require('../fixtures/workspace');

// Files changed within two seconds of a call are not kept: what was read may not be what git
// knows the content to be.
const settle = () => new Promise((resolve) => setTimeout(resolve, 2100));

const files = (dir, prefix) =>
  fs.existsSync(dir) ? fs.readdirSync(dir).filter((name) => name.startsWith(prefix) && name.endsWith('.bin')) : [];
const packs = (dir) => files(dir, 'surfaces-');

test('surfaces kept by one call give the next calls the answers of a call without them', async (t) => {
  const repo = workspace(t, {
    ...pkg('a'),
    ...pkg('b'),
    ...pkg('c'),
    'packages/a/index.ts': 'export function foo() { return 1; }\nexport function bar() { return 2; }\n',
    'packages/b/index.ts': "import { foo } from '@w/a';\nexport const b = foo();\n",
    'packages/c/index.ts': "import * as a from '@w/a';\nexport const c = a.bar();\n",
  });
  await settle();
  const ask = (extra) =>
    findAffected({ cwd: repo.dir, base: 'main', projects: discoverProjects(repo.dir), ...extra });
  const cacheDir = repo.path('node_modules/.cache/talvek');

  repo.write({ 'packages/a/index.ts': 'export function foo() { return 10; }\nexport function bar() { return 2; }\n' });
  // Nothing is written with the cache off; the first call with it keeps the settled files.
  assert.deepEqual(ask({ cache: false }).affectedProjects, ['@w/a', '@w/b']);
  assert.deepEqual(packs(cacheDir), []);
  assert.deepEqual(ask().affectedProjects, ['@w/a', '@w/b']);
  assert.equal(packs(cacheDir).length, 1);
  // Elsewhere with cacheDir (relative to cwd).
  assert.deepEqual(ask({ cacheDir: 'elsewhere' }).affectedProjects, ['@w/a', '@w/b']);
  assert.equal(packs(repo.path('elsewhere')).length, 1);

  // Later calls read b and c from the pack; the changes they meet are answered as without it.
  const cases = [
    ['packages/a/index.ts', 'export function foo() { return 1; }\nexport function bar() { return 3; }\n'],
    ['packages/c/index.ts', "import * as a from '@w/a';\nexport const c = 0;\nexport { a };\n"],
    ['packages/b/index.ts', "import { bar } from '@w/a';\nexport const b = bar();\n"],
  ];
  for (const [file, text] of cases) {
    repo.write({ [file]: text });
    assert.deepEqual(ask(), ask({ cache: false }), file);
    assert.deepEqual(ask(), ask({ fullAnalysis: true }), file);
  }

  // A pack or a resolutions file that is not one is never trusted: the call answers as without it.
  fs.mkdirSync(cacheDir, { recursive: true });
  assert.equal(files(cacheDir, 'resolutions-').length, 1);
  for (const name of files(repo.path('elsewhere'), '')) fs.writeFileSync(path.join(cacheDir, name), 'not a pack');
  assert.deepEqual(ask(), ask({ cache: false }));

  // Nor is one that the repository holds (it came with the sources): it is neither read nor written.
  const [name] = packs(repo.path('elsewhere'));
  repo.git('add', '-f', path.join('elsewhere', name));
  repo.commit('a pack among the sources');
  await settle();
  const before = fs.readFileSync(repo.path('elsewhere', name));
  repo.write({ 'packages/a/index.ts': 'export function foo() { return 2; }\nexport function bar() { return 3; }\n' });
  assert.deepEqual(ask({ cacheDir: 'elsewhere' }), ask({ cache: false }));
  assert.deepEqual(fs.readFileSync(repo.path('elsewhere', name)), before);
});

test("the cache's own files, where git does not ignore them, are no change of the workspace", async (t) => {
  const repo = workspace(t, { 'src/index.ts': 'export const a = 1;\n', 'src/other.ts': 'export const b = 1;\n' });
  const projects = [{ name: 'root', root: '', sourceRoot: '', implicitDependencies: [], targets: [] }];
  await settle();
  const ask = (extra) => findAffected({ cwd: repo.dir, base: 'main', projects, ...extra });
  repo.write({ 'src/index.ts': 'export const a = 2;\n' });
  assert.deepEqual(ask().affectedProjects, ['root']);
  assert.equal(packs(repo.path('node_modules/.cache/talvek')).length, 1);
  // The pack is untracked and not ignored; with the change undone, nothing changed.
  repo.write({ 'src/index.ts': 'export const a = 1;\n' });
  assert.deepEqual(ask().affectedProjects, []);
  assert.deepEqual(ask({ cache: false }).affectedProjects, []);
});

// Resolutions are kept with what the resolver asked of the file system to make them: a change of
// any answer (a file added beside an import, a manifest's entry, a tsconfig added beside the
// others, a tsconfig's paths) makes the next call resolve again, as a call without the cache does. Each
// change is committed, so that only a's functions differ from the base, and each one moves what
// some importer reaches.
test('resolutions kept by one call are taken by the next only while the file system answers alike', async (t) => {
  const repo = workspace(t, {
    ...pkg('a'),
    ...pkg('b'),
    ...pkg('c'),
    ...pkg('d'),
    ...pkg('e'),
    '.gitignore': 'node_modules\n',
    'tsconfig.json': { compilerOptions: { baseUrl: '.' } },
    'packages/a/index.ts': 'export function foo() { return 1; }\nexport function bar() { return 2; }\n',
    'packages/a/alt.ts': 'export function foo() { return 1; }\n',
    'packages/b/index.ts': "import { foo } from '@w/a';\nexport const b = foo();\n",
    'packages/c/index.ts': "import { bar } from '@w/shared';\nexport const c = bar();\n",
    'vendor/shared/index.ts': "export { bar } from '@w/a';\n",
    'packages/d/index.ts': "import { x } from '../e/x';\nexport const d = x;\n",
    'packages/e/x.js': 'export const x = 1;\n',
  });
  await settle();
  const ask = (extra) => findAffected({ cwd: repo.dir, base: 'main', projects: discoverProjects(repo.dir), ...extra });
  const commit = (files) => {
    repo.write(files);
    repo.git('add', ...Object.keys(files));
    repo.git('commit', '-q', '-m', 'resolution changes');
  };
  repo.write({ 'packages/a/index.ts': 'export function foo() { return 10; }\nexport function bar() { return 20; }\n' });
  const changes = [
    ['nothing changed', ['@w/a', '@w/b'], () => {}],
    ['a file beside an import that now resolves to it', ['@w/a', '@w/b', '@w/d', '@w/e'],
      () => commit({ 'packages/e/x.ts': "export { bar as x } from '@w/a';\n" })],
    ['a manifest whose entry moves', ['@w/a'],
      () => commit({ 'packages/a/package.json': { name: '@w/a', main: 'alt.ts' } })],
    ['the entry moved back', ['@w/a', '@w/b', '@w/d', '@w/e'],
      () => commit({ 'packages/a/package.json': { name: '@w/a', main: 'index.ts' } })],
    ['a package tsconfig beside the others whose paths now map a specifier', ['@w/a', '@w/b', '@w/c', '@w/d', '@w/e'],
      () => commit({ 'packages/c/tsconfig.lib.json': { compilerOptions: { paths: { '@w/shared': ['../../vendor/shared/index.ts'] } } } })],
    ['that tsconfig gone', ['@w/a', '@w/b', '@w/d', '@w/e'], () => {
      repo.git('rm', '-q', 'packages/c/tsconfig.lib.json');
      repo.git('commit', '-q', '-m', 'tsconfig gone');
    }],
    ['tsconfig paths that now map a specifier', ['@w/a', '@w/b', '@w/c', '@w/d', '@w/e'],
      () => commit({ 'tsconfig.json': { compilerOptions: { baseUrl: '.', paths: { '@w/shared': ['vendor/shared/index.ts'] } } } })],
  ];
  for (const [why, expected, change] of changes) {
    change();
    assert.deepEqual(ask().affectedProjects, expected, why);
    assert.deepEqual(ask(), ask({ cache: false }), `${why}, again`);
  }
  assert.equal(files(repo.path('node_modules/.cache/talvek'), 'resolutions-').length, 1);
});
