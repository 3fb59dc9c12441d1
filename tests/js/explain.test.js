'use strict';
// findAffected's `explain` (why each project is affected, and which importers of a changed file
// are not) and `files` (changed files given from outside), through the real add-on and real git.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { TempRepo, filesOf } = require('../fixtures/repo');
const { discoverProjects, findAffected } = require('../..');

// utils ← ui (through its barrel) ← shop; admin imports utils' other export; api declares a
// dependency on shop; assets and the lockfile come from the files each case adds.
const WORKSPACE = {
  'package.json': { name: 'root', private: true, workspaces: ['packages/*', 'apps/*'] },
  'packages/utils/package.json': { name: 'utils', main: 'src/index.ts' },
  'packages/utils/src/index.ts': 'export function formatMoney(n: number) {\n  return n.toFixed(2);\n}\nexport const formatDate = (d: Date) => d.toISOString();\n',
  'packages/ui/package.json': { name: 'ui', main: 'src/index.ts' },
  'packages/ui/src/index.ts': "export * from './PriceTag';\n",
  'packages/ui/src/PriceTag.ts': "import { formatMoney } from 'utils';\n\nexport function PriceTag(n: number) {\n  return formatMoney(n);\n}\n",
  'packages/ui/src/logo.svg': '<svg/>\n',
  'packages/ui/src/Logo.ts': "import logo from './logo.svg';\nexport const Logo = logo;\n",
  'apps/shop/package.json': { name: 'shop' },
  'apps/shop/src/main.ts': "import { PriceTag } from 'ui';\nexport const page = () => PriceTag(3);\n",
  'apps/admin/package.json': { name: 'admin' },
  'apps/admin/src/main.ts': "import { formatDate } from 'utils';\nexport const stamp = () => formatDate(new Date());\n",
  'nx.json': {},
  'apps/api/package.json': { name: 'api' },
  'apps/api/project.json': { name: 'api', implicitDependencies: ['shop'] },
  'apps/api/src/main.ts': 'export const api = 1;\n',
};

function workspace(t) {
  const repo = TempRepo.create({ files: WORKSPACE });
  repo.commit('base');
  t.after(() => repo.destroy());
  return repo;
}

const explain = (repo, extra = {}) =>
  findAffected({ cwd: repo.dir, base: 'main', projects: discoverProjects(repo.dir), explain: true, ...extra });

test('a changed symbol explains each project by its chain of uses, through the barrel, and names the importers it leaves alone', (t) => {
  const repo = workspace(t);
  repo.write({ 'packages/utils/src/index.ts': WORKSPACE['packages/utils/src/index.ts'].replace('toFixed(2)', 'toFixed(3)') });
  const result = explain(repo);
  assert.deepEqual(result.affectedProjects, ['api', 'shop', 'ui', 'utils']);
  assert.deepEqual(result.reasons.utils, { kind: 'changedFile', file: 'packages/utils/src/index.ts' });
  assert.deepEqual(result.reasons.api, { kind: 'dependency', project: 'shop' });

  const shop = result.reasons.shop;
  assert.equal(shop.kind, 'symbol');
  assert.deepEqual(shop.changed, { file: 'packages/utils/src/index.ts', line: 2, name: 'formatMoney' });
  assert.deepEqual(
    shop.hops.map(({ file, name, uses }) => ({ file, name, uses })),
    [
      { file: 'packages/ui/src/PriceTag.ts', name: 'formatMoney', uses: 'PriceTag' },
      { file: 'apps/shop/src/main.ts', name: 'PriceTag', uses: 'page' },
    ],
  );
  // Every hop has a position in its file, and the shop hop names the barrel it came through.
  for (const hop of shop.hops) assert.ok(hop.line >= 1 && hop.column >= 1, JSON.stringify(hop));
  assert.deepEqual(shop.hops[1].barrels, ['packages/ui/src/index.ts']);
  assert.deepEqual(result.reasons.ui.hops.length, 1);

  assert.deepEqual(result.notAffected, [
    { project: 'admin', file: 'apps/admin/src/main.ts', line: 1, from: 'packages/utils/src/index.ts', names: ['formatDate'] },
  ]);
  // Without explain the answer is the same and nothing else is there.
  const plain = findAffected({ cwd: repo.dir, base: 'main', projects: discoverProjects(repo.dir) });
  assert.deepEqual(Object.keys(plain).sort(), ['affectedProjects', 'warnings']);
  assert.deepEqual(plain.affectedProjects, result.affectedProjects);
});

test('a changed asset and a global input are explained by the file and what matched it', (t) => {
  const cases = [
    {
      name: 'a changed asset explains its owner',
      change: { 'packages/ui/src/logo.svg': '<svg id="new"/>\n' },
      check: (result) => {
        assert.deepEqual(result.reasons.ui, { kind: 'changedFile', file: 'packages/ui/src/logo.svg' });
      },
    },
    {
      name: 'a global input names the file and what matched it',
      setup: { 'nx.json': { namedInputs: { default: ['{workspaceRoot}/global.config.js'] } }, 'global.config.js': 'x\n' },
      change: { 'global.config.js': 'y\n' },
      check: (result) => {
        assert.deepEqual(result.affectedProjects, ['admin', 'api', 'shop', 'ui', 'utils']);
        for (const name of result.affectedProjects) {
          assert.equal(result.reasons[name].kind, 'globalInput');
          assert.equal(result.reasons[name].file, 'global.config.js');
          assert.match(result.reasons[name].input, /global\.config\.js/);
        }
      },
    },
  ];
  for (const c of cases) {
    const repo = TempRepo.create({ files: { ...WORKSPACE, ...(c.setup ?? {}) } });
    t.after(() => repo.destroy());
    repo.commit('base');
    repo.write(c.change);
    c.check(explain(repo));
  }
});

test('a lockfile package whose dependency moved explains the importing file and the versions', (t) => {
  // tests/fixtures/lockfiles/npm: between base and head only ms, below debug, moved.
  const fixture = path.join(__dirname, '..', 'fixtures', 'lockfiles', 'npm');
  const files = filesOf(path.join(fixture, 'base'));
  files['packages/app-a/src/index.ts'] = "import createDebug from 'debug';\nexport const log = createDebug('a');\n";
  const repo = TempRepo.create({ files });
  t.after(() => repo.destroy());
  repo.commit('base');
  repo.write({ 'package-lock.json': fs.readFileSync(path.join(fixture, 'head', 'package-lock.json'), 'utf8') });
  const result = explain(repo);
  assert.ok(result.affectedProjects.includes('app-a'), JSON.stringify(result.affectedProjects));
  assert.deepEqual(result.reasons['app-a'], {
    kind: 'lockfile',
    lockfile: 'package-lock.json',
    package: 'debug',
    from: '4.3.4',
    to: '4.3.4',
    file: 'packages/app-a/src/index.ts',
  });
});

test('changed files given from outside are compared whole with the base, without the diff', (t) => {
  const repo = workspace(t);
  // The diff would name utils; the files given name admin's file only, unchanged: its owner alone.
  repo.write({ 'packages/utils/src/index.ts': WORKSPACE['packages/utils/src/index.ts'].replace('toFixed(2)', 'toFixed(3)') });
  const cases = [
    { files: ['apps/admin/src/main.ts'], expected: ['admin'] },
    { files: ['packages/utils/src/index.ts'], expected: ['api', 'shop', 'ui', 'utils'] },
    { files: ['./packages/ui/src/../src/Logo.ts', 'packages/ui/src/Logo.ts'], expected: ['ui'] },
    { files: [], expected: [] },
    { files: ['no/such/file.ts'], expected: [] },
  ];
  for (const { files, expected } of cases) {
    const result = findAffected({ cwd: repo.dir, base: 'main', projects: discoverProjects(repo.dir), files });
    assert.deepEqual(result.affectedProjects, expected, JSON.stringify(files));
    assert.deepEqual(result.warnings, []);
  }
  // A deleted file given: its importers are reached as the diff would reach them.
  repo.remove('packages/ui/src/PriceTag.ts');
  const deleted = findAffected({ cwd: repo.dir, base: 'main', projects: discoverProjects(repo.dir), files: ['packages/ui/src/PriceTag.ts'] });
  assert.deepEqual(deleted.affectedProjects, ['api', 'shop', 'ui']);
  // A path outside the workspace is left out with a warning.
  const outside = findAffected({ cwd: repo.dir, base: 'main', projects: discoverProjects(repo.dir), files: ['../elsewhere.ts'] });
  assert.deepEqual(outside.affectedProjects, []);
  assert.match(outside.warnings.join('\n'), /not a path inside the workspace/);
});
