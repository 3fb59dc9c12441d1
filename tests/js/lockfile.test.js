'use strict';
// A changed lockfile through the real add-on and real git, with lockfiles that npm, yarn, pnpm
// and bun wrote for one workspace (tests/fixtures/lockfiles): in the head state only a transitive
// dependency (ms, below debug) moved.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { TempRepo, filesOf } = require('../fixtures/repo');
const { discoverProjects, findAffected } = require('../..');

const FIXTURES = path.join(__dirname, '..', 'fixtures', 'lockfiles');
const MANAGERS = [
  { dir: 'npm', lockfile: 'package-lock.json' },
  { dir: 'yarn-classic', lockfile: 'yarn.lock' },
  { dir: 'yarn-berry', lockfile: 'yarn.lock' },
  { dir: 'pnpm', lockfile: 'pnpm-lock.yaml' },
  { dir: 'bun', lockfile: 'bun.lock' },
];


// app-a uses debug in `log` only; app-b uses is-odd; app-c calls app-a's `log`; app-d uses
// another export of app-a.
const SOURCES = {
  'packages/app-a/src/index.ts':
    "import createDebug from 'debug';\n\nexport function log(text: string) {\n  createDebug('app-a')(text);\n}\n\nexport const version = 1;\n",
  'packages/app-b/src/index.ts': "import isOdd from 'is-odd';\nexport const odd = isOdd(3);\n",
  'packages/app-c/package.json': JSON.stringify({ name: 'app-c', dependencies: { 'app-a': '*' } }),
  'packages/app-c/src/index.ts': "import { log } from 'app-a';\nexport function run() {\n  log('run');\n}\n",
  'packages/app-d/package.json': JSON.stringify({ name: 'app-d', dependencies: { 'app-a': '*' } }),
  'packages/app-d/src/index.ts': "import { version } from 'app-a';\nexport const v = version;\n",
};

function workspace(t, manager, extra = {}) {
  const repo = TempRepo.create({ files: { ...filesOf(path.join(FIXTURES, manager.dir, 'base')), ...SOURCES, ...extra } });
  repo.commit('base');
  t.after(() => repo.destroy());
  return repo;
}

const headLockfile = (manager) => fs.readFileSync(path.join(FIXTURES, manager.dir, 'head', manager.lockfile), 'utf8');

function affected(repo, options = {}) {
  return findAffected({ cwd: repo.dir, base: 'main', projects: discoverProjects(repo.dir), ...options }).affectedProjects;
}

for (const manager of MANAGERS) {
  test(`${manager.dir}: a transitive version that moved reaches the importers of the direct dependency above it`, (t) => {
    const repo = workspace(t, manager);
    repo.write({ [manager.lockfile]: headLockfile(manager) });
    assert.deepEqual(affected(repo, { lockfileStrategy: 'direct' }), ['app-a']);
    assert.deepEqual(affected(repo), ['app-a'], 'direct is the default');
    assert.deepEqual(affected(repo, { lockfileStrategy: 'full' }), ['app-a', 'app-c']);
    assert.deepEqual(affected(repo, { lockfileStrategy: 'none' }), [], 'no analysis, and the lockfile is no asset');
  });
}

test('with strategy none a global pattern on the lockfile affects everything; otherwise the analysis decides', (t) => {
  const manager = MANAGERS[0];
  const repo = workspace(t, manager, {
    'turbo.json': JSON.stringify({ globalDependencies: ['package-lock.json', 'package.json'] }),
  });
  repo.write({ [manager.lockfile]: headLockfile(manager) });
  assert.deepEqual(affected(repo, { lockfileStrategy: 'none' }), ['app-a', 'app-b', 'app-c', 'app-d']);
  assert.deepEqual(affected(repo, { lockfileStrategy: 'direct' }), ['app-a']);
  // The root package.json beside a changed lockfile is judged by the analysis too.
  repo.write({ 'package.json': fs.readFileSync(path.join(FIXTURES, manager.dir, 'head', 'package.json'), 'utf8') });
  assert.deepEqual(affected(repo, { lockfileStrategy: 'direct' }), ['app-a']);
});

test('a lockfile whose versions did not move adds nothing', (t) => {
  const reformatted = {
    npm: (text) => JSON.stringify(JSON.parse(text), null, 4),
    'yarn-classic': (text) => `# reformatted\n\n${text}\n\n`,
    'yarn-berry': (text) => text.replace(/\n\n/g, '\n\n\n'),
    pnpm: (text) => `# a comment\n${text.replace(/\n\n/g, '\n\n\n')}`,
    bun: (text) => text.replace(/\n/g, '\n\n'),
  };
  for (const manager of MANAGERS) {
    const repo = workspace(t, manager);
    const base = fs.readFileSync(repo.path(manager.lockfile), 'utf8');
    repo.write({ [manager.lockfile]: reformatted[manager.dir](base) });
    assert.deepEqual(affected(repo, { lockfileStrategy: 'full' }), [], manager.dir);
  }
});

test('a lockfile in a project directory is an ordinary asset of that project', (t) => {
  const repo = workspace(t, MANAGERS[3], { 'packages/app-b/yarn.lock': '# not the workspace lockfile\n' });
  repo.write({ 'packages/app-b/yarn.lock': '# changed\n' });
  assert.deepEqual(affected(repo), ['app-b']);
});

test('a lockfile that cannot be compared makes every project affected, with a warning', (t) => {
  const npm = MANAGERS[0];
  const pnpm = MANAGERS[3];
  const yarn = MANAGERS[1];
  const every = (repo) => discoverProjects(repo.dir).map((p) => p.name).sort();
  const answer = (repo, base = 'main') => findAffected({ cwd: repo.dir, base, projects: discoverProjects(repo.dir) });
  const cases = [
    { manager: npm, why: 'not JSON', head: '{"lockfileVersion": 3, "packages": {' },
    { manager: pnpm, why: 'not YAML', head: 'packages:\n  a: [\n' },
    { manager: pnpm, why: 'truncated', head: (text) => text.slice(0, Math.floor(text.length / 2)) + '\n  "x: [' },
  ];
  for (const { manager, why, head } of cases) {
    const repo = workspace(t, manager);
    repo.write({ [manager.lockfile]: typeof head === 'function' ? head(headLockfile(manager)) : head });
    const { affectedProjects, warnings } = answer(repo);
    assert.deepEqual(affectedProjects, every(repo), why);
    assert.equal(warnings.length, 1, why);
    assert.match(warnings[0], new RegExp(`^Could not compare ${manager.lockfile} with the base revision .*: every project counts as affected$`), why);
  }
  // The classic format reads line by line and skips what it does not know: no entries at all, so
  // every package of the base counts as removed.
  const classic = workspace(t, yarn);
  classic.write({ [yarn.lockfile]: '\u0000\u0001 garbage' });
  assert.deepEqual(affected(classic), ['app-a', 'app-b']);

  // A lockfile above 256 MiB is refused unread, in the working tree and at the base.
  const huge = workspace(t, pnpm);
  fs.truncateSync(huge.path(pnpm.lockfile), 268435457);
  assert.deepEqual(affected(huge), every(huge), 'too large at head');
  huge.commit('huge lockfile');
  huge.git('branch', '-f', 'huge');
  huge.write({ [pnpm.lockfile]: headLockfile(pnpm) });
  const atBase = answer(huge, 'huge');
  assert.deepEqual(atBase.affectedProjects, every(huge), 'too large at the base');
  assert.match(atBase.warnings[0], /exceeds 256 MB size limit/);
});

test('a base without the lockfile makes every package new; a base manifest that is not JSON is only a manifest', (t) => {
  const yarn = MANAGERS[1];
  const repo = workspace(t, yarn, { 'package.json': '{ not json', 'yarn.lock': '' });
  repo.remove('yarn.lock');
  repo.commit('no lockfile');
  repo.branch('feature');
  repo.write({ ...filesOf(path.join(FIXTURES, yarn.dir, 'head')) });
  repo.commit('lockfile');
  // Every direct dependency counts as changed: app-a (debug) and app-b (is-odd).
  assert.deepEqual(affected(repo), ['app-a', 'app-b']);
});

test('with a head revision the lockfile and the yarn manifests are read at it, not in the working tree', (t) => {
  for (const manager of [MANAGERS[1], MANAGERS[3]]) {
    const repo = workspace(t, manager);
    const projects = discoverProjects(repo.dir);
    repo.branch('feature');
    repo.write({ [manager.lockfile]: headLockfile(manager) });
    repo.commit('lockfile');
    // The working tree holds the base lockfile again, and a member manifest that is not JSON.
    repo.git('checkout', '-q', 'main', '--', manager.lockfile);
    repo.write({ 'packages/app-c/package.json': '{ not json' });
    const atHead = findAffected({ cwd: repo.dir, base: 'main', head: 'feature', projects, lockfileStrategy: 'direct' });
    assert.deepEqual(atHead, { affectedProjects: ['app-a'], warnings: [] }, manager.dir);
    // A working tree without the lockfile at all: the change to it is still judged at head.
    repo.remove(manager.lockfile);
    const without = findAffected({ cwd: repo.dir, base: 'main', head: 'feature', projects, lockfileStrategy: 'direct' });
    assert.deepEqual(without, { affectedProjects: ['app-a'], warnings: [] }, `${manager.dir}, no lockfile in the working tree`);
  }
});

test('a yarn manifest that cannot be read widens the answer to every package the change reaches, and says so', (t) => {
  const yarn = MANAGERS[1];
  // app-d imports ms, which no manifest declares: it is affected only once the declarations are unknown.
  const repo = workspace(t, yarn, { 'packages/app-d/src/ms.ts': "import ms from 'ms';\nexport const second = ms('1s');\n" });
  const projects = discoverProjects(repo.dir);
  repo.write({ [yarn.lockfile]: headLockfile(yarn) });
  assert.deepEqual(findAffected({ cwd: repo.dir, base: 'main', projects }).affectedProjects, ['app-a']);
  repo.write({ 'packages/app-b/package.json': '{ not json' });
  assert.deepEqual(findAffected({ cwd: repo.dir, base: 'main', projects }), {
    affectedProjects: ['app-a', 'app-b', 'app-d'],
    warnings: [
      'Skipped packages/app-b/package.json in the working tree (not a JSON object): the dependencies it declares are ' +
        'unknown, so every package that a lockfile change reaches counts as a direct dependency',
    ],
  });
});
