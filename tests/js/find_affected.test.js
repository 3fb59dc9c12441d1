'use strict';
// findAffected through the real add-on and real git: file-level answers, options and errors.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { TempRepo } = require('../fixtures/repo');
const { reportPattern, runInChild } = require('../fixtures/report');
const { discoverProjects, findAffected } = require('../..');

const project = (name, sourceRoot, extra = {}) => ({ name, sourceRoot, implicitDependencies: [], targets: [], ...extra });
const affected = (options) => findAffected(options).affectedProjects;

const pkgAt = (name, dir) => ({ [`${dir}/package.json`]: { name: `@w/${name}` } });
const affectedOf = (repo) =>
  findAffected({ cwd: repo.dir, base: 'main', projects: discoverProjects(repo.dir) }).affectedProjects;
function workspaceOf(t, files) {
  const repo = TempRepo.create({
    files: { 'package.json': { name: 'root', private: true, workspaces: ['packages/*'] }, ...files },
  });
  repo.commit('base');
  t.after(() => repo.destroy());
  return repo;
}

function workspace(t, files = {}) {
  const repo = TempRepo.create({
    files: {
      'package.json': { name: 'root', private: true, workspaces: ['packages/*'] },
      'packages/a/package.json': { name: 'a' },
      'packages/a/src/index.ts': 'export const a = 1;\n',
      'packages/b/package.json': { name: 'b' },
      'packages/b/src/index.ts': 'export const b = 2;\n',
      ...files,
    },
  });
  repo.commit('base');
  t.after(() => repo.destroy());
  return repo;
}

test('each changed file makes the projects that own it affected, sorted byte-wise', (t) => {
  const repo = workspace(t, { 'tools/script.ts': 'export {};\n' });
  const projects = [
    project('b', 'packages/b/src', { root: 'packages/b' }),
    project('a', 'packages/a/src', { root: 'packages/a' }),
    project('Zeta', 'packages/a/src'),
    project('app-e2e', 'packages/b/src'),
    project('app', 'packages/b'),
  ];
  const run = (opts = {}) => affected({ cwd: repo.dir, base: 'main', projects, ...opts });

  assert.deepEqual(run(), []);
  repo.write({ 'packages/a/src/index.ts': 'export const a = 10;\n' });
  assert.deepEqual(run(), ['Zeta', 'a']);
  repo.write({ 'packages/b/src/index.ts': 'export const b = 20;\n' });
  assert.deepEqual(run(), ['Zeta', 'a', 'app', 'app-e2e', 'b']);

  // Outside every project: nothing. An asset (no extension) in a project's root: its owner.
  repo.git('checkout', '--', '.');
  repo.write({ 'tools/script.ts': 'export const x = 1;\n' });
  assert.deepEqual(run(), []);
  repo.write({ 'packages/b/package.json': { name: 'b', version: '1.0.0' } });
  assert.deepEqual(run(), ['app', 'b']);

  // Without `root`, a project's root is its source root: packages/b/package.json is not its file.
  assert.deepEqual(affected({ cwd: repo.dir, base: 'main', projects: [project('b', 'packages/b/src')] }), []);
});

test('kinds of change through git: renames, copies, deletions, binary and mode-only changes, unusual names', (t) => {
  const names = {
    rename: 'packages/rename/src/old.ts',
    deleted: 'packages/deleted/src/gone.ts',
    binary: 'packages/binary/assets/logo.png',
    mode: 'packages/mode/src/run.js',
    spaces: 'packages/spaces/src/my file.ts',
    quotes: 'packages/quotes/src/say "hi".ts',
    accents: 'packages/café/src/crème.ts',
    copied: 'packages/copy-source/src/orig.ts',
  };
  const files = {};
  for (const [key, file] of Object.entries(names)) files[file] = `export const ${key} = 1;\n`.repeat(20);
  files[names.binary] = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 1, 2, 3, 0, 0, 255]);
  const repo = workspace(t, files);
  const projects = [
    'rename', 'rename-target', 'deleted', 'binary', 'mode', 'spaces', 'quotes', 'café', 'copy-source', 'copy-target',
  ].map((name) => project(name, `packages/${name}`));

  fs.mkdirSync(repo.path('packages/rename-target/src'), { recursive: true });
  repo.git('mv', names.rename, 'packages/rename-target/src/new.ts');
  repo.remove(names.deleted);
  repo.write({ [names.binary]: Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 9, 9, 9, 0, 0, 255]) });
  fs.chmodSync(repo.path(names.mode), 0o755);
  for (const key of ['spaces', 'quotes', 'accents']) repo.write({ [names[key]]: `export const ${key} = 2;\n` });
  repo.write({ 'packages/copy-target/src/orig.ts': fs.readFileSync(repo.path(names.copied)) });
  repo.git('add', '-A');

  // A mode-only change affects its owner like a binary change; the untouched copy source does not.
  assert.deepEqual(affected({ cwd: repo.dir, base: 'main', projects }), [
    'binary', 'café', 'copy-target', 'deleted', 'mode', 'quotes', 'rename', 'rename-target', 'spaces',
  ]);
});

test('revisions: merge base with HEAD, explicit head, unrelated history, subdirectory workspace', (t) => {
  const repo = TempRepo.create({
    files: {
      'ws/packages/a/src/a.ts': 'export const a = 1;\n',
      'ws/packages/b/src/b.ts': 'export const b = 1;\n',
      'outside/c.ts': 'export const c = 1;\n',
    },
  });
  t.after(() => repo.destroy());
  repo.commit('base');
  const cwd = repo.path('ws');
  const projects = [project('a', 'packages/a'), project('b', 'packages/b'), project('everything', '')];

  repo.branch('feature');
  repo.write({ 'ws/packages/a/src/a.ts': 'export const a = 2;\n', 'outside/c.ts': 'export const c = 2;\n' });
  const featureCommit = repo.commit('feature work');
  // main moves on after the fork point: its change is not part of the feature's diff.
  repo.checkout('main');
  repo.write({ 'ws/packages/b/src/b.ts': 'export const b = 2;\n' });
  repo.commit('main moves on');
  repo.checkout('feature');

  assert.deepEqual(affected({ cwd, base: 'main', projects }), ['a', 'everything']);
  // With a head too, the comparison starts at the merge base: main's own change is not the feature's.
  assert.deepEqual(affected({ cwd, base: 'main', head: 'HEAD', projects }), ['a', 'everything']);
  assert.deepEqual(affected({ cwd, base: 'feature', head: 'main', projects }), ['b', 'everything']);
  assert.deepEqual(affected({ cwd, base: 'main~1', head: featureCommit.slice(0, 12), projects }), ['a', 'everything']);

  // No common ancestor: the diff runs from the base commit itself, and a warning says so.
  repo.git('checkout', '-q', '--orphan', 'unrelated');
  repo.git('rm', '-rq', '--cached', '.');
  repo.remove('ws', 'outside');
  repo.write({ 'ws/packages/b/src/b.ts': 'export const b = 3;\n' });
  repo.commit('unrelated root');
  for (const head of [undefined, 'unrelated']) {
    assert.deepEqual(findAffected({ cwd, base: 'main', head, projects }), {
      affectedProjects: ['a', 'b', 'everything'],
      warnings: [`No merge base between 'main' and '${head ?? 'HEAD'}' (a shallow clone?): comparing with 'main' itself`],
    });
  }
});

test('an untracked file that git does not ignore is an added file of the working tree', (t) => {
  const repo = workspace(t, { '.gitignore': '*.log\n' });
  const projects = [project('a', 'packages/a'), project('b', 'packages/b')];
  repo.write({ 'packages/b/debug.log': 'x\n' });
  assert.deepEqual(affected({ cwd: repo.dir, base: 'main', projects }), []);
  repo.write({ 'packages/a/src/new.ts': 'export const n = 1;\n' });
  assert.deepEqual(affected({ cwd: repo.dir, base: 'main', projects }), ['a']);
  // Between two revisions the working tree plays no part.
  assert.deepEqual(affected({ cwd: repo.dir, base: 'main', head: 'main', projects }), []);
});

test('the profiling report: printed after an analysis with changes, never without changes or when off', (t) => {
  const repo = workspace(t);
  const options = { cwd: repo.dir, base: 'main', projects: [project('a', 'packages/a')] };

  for (const enableProfiling of [true, false]) {
    const quiet = runInChild({ ...options, enableProfiling });
    assert.deepEqual(quiet.result, { affectedProjects: [], warnings: [] });
    assert.equal(quiet.stderr, '');
  }
  repo.write({ 'packages/a/src/index.ts': 'export const a = 3;\n' });
  const off = runInChild(options);
  assert.deepEqual(off.result, { affectedProjects: ['a'], warnings: [] });
  assert.equal(off.stderr, '');
  // One changed symbol, looked up once, with no importers and no barrels; two files (b's is
  // outside every source root) walked, scanned and freed, the changed one parsed, no import to resolve.
  const on = runInChild({ ...options, enableProfiling: true });
  assert.deepEqual(on.result, { affectedProjects: ['a'], warnings: [] });
  assert.match(
    on.stderr,
    reportPattern({ 'Symbol lookups': 1, 'Local ref calls': 1, 'Total checks': 1, 'Total extractions': 1 },
      { git: 1, inputs: 1, walk: 2, scan: 2, 'parse and bind': 1, trace: 1, 'tear-down': 2 }),
  );
});

test('the result is a plain object with two data properties', (t) => {
  const repo = workspace(t);
  const result = findAffected({ cwd: repo.dir, base: 'main', projects: [] });
  assert.deepEqual(Object.getOwnPropertyNames(result), ['affectedProjects', 'warnings']);
  for (const name of ['affectedProjects', 'warnings']) {
    assert.deepEqual(Object.getOwnPropertyDescriptor(result, name), {
      value: [], writable: true, enumerable: true, configurable: true,
    });
  }
});

test('strategies: case-insensitive words; the lockfile strategy is checked first', (t) => {
  const repo = workspace(t);
  const run = (strategies) => affected({ cwd: repo.dir, base: 'main', projects: [], ...strategies });
  for (const lockfileStrategy of ['none', 'Direct', 'FULL', undefined]) {
    for (const rootTsconfigStrategy of ['all', 'Aliases', 'NONE', undefined]) {
      assert.deepEqual(run({ lockfileStrategy, rootTsconfigStrategy }), []);
    }
  }
  const lockfileError = (text) => ({ code: 'GenericFailure', message: `Invalid lockfile strategy '${text}'. Expected: none, direct, full` });
  const rootError = (text) => ({ code: 'GenericFailure', message: `Invalid root tsconfig strategy '${text}'. Expected: all, aliases, none` });
  for (const text of ['partial', '', ' full', 'full ', 'dİrect']) {
    assert.throws(() => run({ lockfileStrategy: text }), lockfileError(text));
  }
  assert.throws(() => run({ lockfileStrategy: 'partial', rootTsconfigStrategy: 'some' }), lockfileError('partial'));
  assert.throws(() => run({ rootTsconfigStrategy: 'some' }), rootError('some'));
  assert.throws(() => run({ rootTsconfigStrategy: 'ALIAS' }), rootError('ALIAS'));
});

test('analysis errors: unknown root, not a repository, unknown base, revisions that look like options', (t) => {
  const repo = workspace(t);
  const plain = TempRepo.create({ init: false });
  t.after(() => plain.destroy());
  const fail = (options) => {
    try {
      findAffected({ projects: [], ...options });
    } catch (error) {
      assert.equal(error.code, 'GenericFailure');
      return error.message;
    }
    assert.fail('findAffected did not throw');
  };

  assert.equal(
    fail({ cwd: '/nonexistent/talvek', base: 'main' }),
    'Invalid configuration: cannot resolve workspace root /nonexistent/talvek: No such file or directory (os error 2)',
  );
  assert.match(fail({ cwd: plain.dir, base: 'main' }), /^Git rev-parse failed for 'main': fatal: not a git repository/);
  // Names of no commit: unknown, a file of the work tree, a directory, a tree.
  for (const [base, head, named] of [['no-such-ref', undefined, 'no-such-ref'], ['no-such-ref', 'HEAD', 'no-such-ref'],
    ['main', 'no-such-ref', 'no-such-ref'], ['package.json', undefined, 'package.json'], ['main', 'packages', 'packages'],
    ['main^{tree}', undefined, 'main^{tree}']]) {
    assert.equal(fail({ cwd: repo.dir, base, head }), `'${named}' is not a revision`);
  }

  const target = path.join(repo.dir, 'written-by-git');
  assert.match(fail({ cwd: repo.dir, base: `--output=${target}` }), /^Invalid base revision '--output=/);
  assert.match(fail({ cwd: repo.dir, base: 'main', head: `--output=${target}` }), /^Invalid head revision '--output=/);
  assert.equal(fs.existsSync(target), false);
});

test('an empty base or head is an invalid argument', (t) => {
  const repo = workspace(t);
  for (const [options, property] of [[{ base: '' }, 'base'], [{ base: 'main', head: '' }, 'head']]) {
    assert.throws(() => findAffected({ cwd: repo.dir, projects: [], ...options }), {
      code: 'InvalidArg',
      message: `A revision must not be an empty string on FindAffectedOptions.${property}`,
    });
  }
});

// a exports foo and bar (in a directory named 'plan b'); b uses foo; c uses bar.
test('changes read as git means them, through the real add-on', (t) => {
  const A = "export function foo() {\n  return 'foo';\n}\n\nexport function bar() {\n  return 'bar';\n}\n";
  const C = "import { bar } from '@w/a';\nexport const c = bar();\n";
  const repo = workspaceOf(t, {
    '.gitignore': '*.log\n',
    ...pkgAt('a', 'packages/plan b'),
    'packages/plan b/src/index.ts': A,
    ...pkgAt('b', 'packages/b'),
    'packages/b/src/index.ts': "import { foo } from '@w/a';\nexport const b = foo();\n",
    ...pkgAt('c', 'packages/c'),
    'packages/c/src/index.ts': C,
  });
  const patch = 'diff --git a/packages/c/src/index.ts b/packages/c/src/index.ts\n--- a/packages/c/src/index.ts\n' +
    "+++ b/packages/c/src/index.ts\n@@ -2 +2 @@\n-export const c = bar();\n+export const c = bar() + 1;\n";
  const cases = [
    { why: 'a name with " b/" in it', edit: { 'packages/plan b/src/index.ts': A.replace("'bar'", "'BAR'") },
      expected: ['@w/a', '@w/c'] },
    { why: "a line holding 'diff --git' does not hide the hunks after it",
      edit: { 'packages/plan b/src/index.ts': A.replace("'foo'", "'diff --git a/x b/x'").replace("'bar'", "'BAR'") },
      expected: ['@w/a', '@w/b', '@w/c'] },
    { why: 'a patch file holding a diff of c is a file of no project', edit: { 'fix.patch': patch }, add: ['fix.patch'],
      expected: [] },
    { why: 'a mode change', chmod: 'packages/c/src/index.ts', expected: ['@w/c'] },
    { why: 'an empty file added', edit: { 'packages/b/src/empty.ts': '' }, add: ['packages/b/src/empty.ts'],
      expected: ['@w/b'] },
    { why: 'an untracked file', edit: { 'packages/c/src/new.ts': "import { bar } from '@w/a';\nbar();\n" },
      expected: ['@w/c'] },
    { why: 'an untracked empty file', edit: { 'packages/b/src/empty.ts': '' }, expected: ['@w/b'] },
    { why: 'an ignored untracked file', edit: { 'packages/c/debug.log': 'x\n' }, expected: [] },
  ];
  for (const { why, edit = {}, add = [], chmod, expected } of cases) {
    repo.git('reset', '-q', '--hard');
    repo.git('clean', '-fdqx');
    repo.write(edit);
    if (add.length > 0) repo.git('add', '--', ...add);
    if (chmod) fs.chmodSync(repo.path(chmod), 0o755);
    assert.deepEqual(affectedOf(repo), expected, why);
  }
});

test('the add-on loaded twice into one environment answers from both copies', (t) => {
  const repo = workspace(t);
  repo.write({ 'packages/a/src/index.ts': 'export const a = 3;\n' });
  const binary = path.join(__dirname, '..', '..', 'build', 'talvek.node');
  const copies = [{ exports: {} }, { exports: {} }];
  for (const copy of copies) process.dlopen(copy, binary);
  for (const { exports } of [...copies, ...copies]) {
    assert.deepEqual(exports.findAffected({ cwd: repo.dir, base: 'main', projects: [project('a', 'packages/a')] }),
      { affectedProjects: ['a'], warnings: [] });
  }
});
