'use strict';
// discoverProjects through the real add-on: records, discovery order, package-manager workspaces, errors.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { discoverProjects } = require('../..');
const { TempRepo } = require('../fixtures/repo');

function workspace(files) {
  return TempRepo.create({ files });
}

// Runs `check` on a fresh workspace made of `files` and removes it afterwards.
function withWorkspace(files, check) {
  const repo = workspace(files);
  try {
    check(repo);
  } finally {
    repo.destroy();
  }
}

// One subtest per case: discovering the case's files gives its expected `name@root` list.
async function discoveryTable(t, cases) {
  for (const c of cases) {
    await t.test(c.name, () => withWorkspace(c.files, (repo) => assert.deepEqual(summary(discoverProjects(repo.dir)), c.expected)));
  }
}

const byRoot = (projects) => [...projects].sort((a, b) => (a.root < b.root ? -1 : a.root > b.root ? 1 : 0));
const summary = (projects) => byRoot(projects).map((p) => `${p.name}@${p.root}`);

test('returned records have the documented shape and property order', (t) => {
  const repo = workspace({
    'package.json': { name: 'root', workspaces: ['packages/*'] },
    'packages/a/package.json': { name: 'a' },
  });
  t.after(() => repo.destroy());
  const [project] = discoverProjects(repo.dir);
  assert.deepEqual(Object.keys(project), [
    'name', 'sourceRoot', 'implicitDependencies', 'targets', 'root', 'configDependencies',
  ]);
  assert.equal('tsConfig' in project, false);
  assert.deepEqual(project, {
    name: 'a', sourceRoot: 'packages/a', implicitDependencies: [], targets: [], root: 'packages/a', configDependencies: [],
  });
  for (const key of Object.keys(project)) {
    const d = Object.getOwnPropertyDescriptor(project, key);
    assert.ok(d.writable && d.enumerable && d.configurable, key);
  }
});

test('package-manager workspaces: which package.json files are members', async (t) => {
  const cases = [
    {
      name: 'single-level pattern finds direct children only',
      files: {
        'package.json': { name: 'root', workspaces: ['packages/*'] },
        'packages/a/package.json': { name: 'a' },
        'packages/a/b/package.json': { name: 'nested' },
      },
      expected: ['a@packages/a'],
    },
    {
      name: 'globstar finds members at any depth, never in node_modules, dist or __fixtures__',
      files: {
        'package.json': { name: 'root', workspaces: ['packages/**'] },
        'packages/a/package.json': { name: 'a' },
        'packages/a/b/package.json': { name: 'b' },
        'packages/.hidden/package.json': { name: 'hidden' },
        'packages/a/node_modules/dep/package.json': { name: 'dep' },
        'packages/dist/package.json': { name: 'dist' },
        'packages/x/__fixtures__/f/package.json': { name: 'fixture' },
      },
      expected: ['hidden@packages/.hidden', 'a@packages/a', 'b@packages/a/b'],
    },
    {
      name: 'a negated pattern excludes what it matches',
      files: {
        'package.json': { name: 'root', workspaces: ['packages/*', '!packages/legacy'] },
        'packages/a/package.json': { name: 'a' },
        'packages/legacy/package.json': { name: 'legacy' },
      },
      expected: ['a@packages/a'],
    },
    {
      name: 'a leading ./ and a trailing / are accepted as package managers do',
      files: {
        'package.json': { name: 'root', workspaces: ['./packages/*', 'apps/*/'] },
        'packages/a/package.json': { name: 'a' },
        'apps/web/package.json': { name: 'web' },
      },
      expected: ['web@apps/web', 'a@packages/a'],
    },
    {
      name: "yarn's object form with packages and nohoist",
      files: {
        'package.json': { name: 'root', workspaces: { packages: ['libs/*'], nohoist: ['**/react'] } },
        'libs/x/package.json': { name: 'x' },
      },
      expected: ['x@libs/x'],
    },
    {
      name: 'pnpm-workspace.yaml wins over package.json workspaces',
      files: {
        'pnpm-workspace.yaml': "packages:\n  - 'apps/*'\n",
        'package.json': { name: 'root', workspaces: ['packages/*'] },
        'apps/web/package.json': { name: 'web' },
        'packages/a/package.json': { name: 'a' },
      },
      expected: ['web@apps/web'],
    },
    {
      name: 'packages excluded by .gitignore are not found, two packages may share a name',
      files: {
        'package.json': { name: 'root', workspaces: ['packages/*'] },
        '.gitignore': 'packages/generated/\n',
        'packages/generated/package.json': { name: 'gen' },
        'packages/a/package.json': { name: 'same' },
        'packages/b/package.json': { name: 'same' },
      },
      expected: ['same@packages/a', 'same@packages/b'],
    },
    {
      name: 'a member that is not JSON or has no name is skipped; the others stay',
      files: {
        'package.json': { name: 'root', workspaces: ['packages/*'] },
        'packages/a/package.json': { name: 'a' },
        'packages/bad/package.json': '{ not json',
        'packages/anonymous/package.json': { version: '1.0.0' },
      },
      expected: ['a@packages/a'],
    },
    {
      name: 'an empty packages sequence yields no projects',
      files: { 'pnpm-workspace.yaml': 'packages: []\n', 'packages/a/package.json': { name: 'a' } },
      expected: [],
    },
  ];
  await discoveryTable(t, cases);
});

test('discovery order picks exactly one discoverer', async (t) => {
  const cases = [
    { name: 'empty directory', files: {}, expected: [] },
    { name: 'root package.json without workspaces', files: { 'package.json': { name: 'root' } }, expected: [] },
    {
      name: 'a root package.json that is not JSON is no workspace',
      files: { 'package.json': '{', 'packages/a/package.json': { name: 'a' } },
      expected: [],
    },
    {
      name: 'turbo.jsonc without any workspace yields nothing, rush.json is not consulted',
      files: { 'turbo.jsonc': '{}', 'rush.json': '{"projects": []}' },
      expected: [],
    },
    {
      name: 'turbo.json routes to the package-manager discoverer',
      files: {
        'turbo.json': '{}',
        'package.json': { name: 'root', workspaces: ['packages/*'] },
        'packages/a/package.json': { name: 'a' },
      },
      expected: ['a@packages/a'],
    },
    {
      name: 'nx.json wins over pnpm-workspace.yaml, whose members are Nx projects too, as Nx infers them',
      files: {
        'nx.json': '{}',
        'pnpm-workspace.yaml': 'packages: [a/*]\n',
        'a/x/package.json': { name: 'x' },
        'a/y/project.json': { name: 'y' },
        'a/z/package.json': { name: '@s/z' },
        'a/z/project.json': { targets: {} },
        'b/w/package.json': { name: 'w' },
      },
      expected: ['x@a/x', 'y@a/y', '@s/z@a/z'],
    },
    {
      name: 'a root package.json without name still declares its workspaces',
      files: { 'package.json': { private: true, workspaces: ['a/*'] }, 'a/x/package.json': { name: 'x' } },
      expected: ['x@a/x'],
    },
    {
      name: 'rush.json alone selects the Rush discoverer',
      files: { 'rush.json': '{"projects": [{"packageName": "r", "projectFolder": "libs/r"}]}' },
      expected: ['r@libs/r'],
    },
  ];
  await discoveryTable(t, cases);
});

test('Nx and Rush workspaces: bad files cost a project or its details, never the discovery', async (t) => {
  const cases = [
    {
      name: 'nx.json that is not JSON: projects found without target defaults',
      files: { 'nx.json': '{', 'libs/ui/project.json': { targets: { build: {} } } },
      expected: ['ui@libs/ui'],
    },
    {
      name: 'a project.json that is not JSON, or has a bad field, is skipped',
      files: {
        'nx.json': '{}',
        'apps/web/project.json': { name: 'web' },
        'apps/bad/project.json': '{"name": ',
        'apps/null/project.json': { name: 'n', implicitDependencies: null },
        'apps/tsconfig/project.json': { name: 't', targets: { build: { options: { tsConfig: 5 } } } },
      },
      expected: ['web@apps/web'],
    },
    {
      name: 'workspace.json: inline entries appended; a string entry skipped; a bad file adds nothing',
      files: {
        'nx.json': '{}',
        'libs/a/project.json': { name: 'a' },
        'workspace.json': { version: 2, projects: { app: { sourceRoot: 'app/src' }, old: 'libs/old', a: { root: 'libs/a' } } },
      },
      expected: ['app@app', 'a@libs/a', 'a@libs/a'],
    },
    { name: 'workspace.json that is not JSON', files: { 'nx.json': '{}', 'workspace.json': '[' }, expected: [] },
    { name: 'workspace.json without projects', files: { 'nx.json': '{}', 'workspace.json': '{}' }, expected: [] },
    {
      name: 'Rush: names from package.json, else packageName for a missing, unreadable or malformed manifest',
      files: {
        'rush.json': `/**
 * This is the main configuration file for Rush.
 */
{
  "$schema": "https://developer.microsoft.com/json-schemas/rush/v5/rush.schema.json",
  "rushVersion": "5.100.0",
  // "pnpmVersion": "8.0.0",
  "projects": [
    // {
    //   "packageName": "my-app",
    //   "projectFolder": "apps/my-app",
    // },
    { "packageName": "named", "projectFolder": "apps/named", },
    { "packageName": "missing", "projectFolder": "apps/missing" },
    { "packageName": "unreadable", "projectFolder": "apps/unreadable" },
    { "packageName": "malformed", "projectFolder": "libs/malformed/" },
  ],
}
`,
        'apps/named/package.json': { name: '@scope/named' },
        'apps/unreadable/package.json/x': '',
        'libs/malformed/package.json': '{"version": "1.0.0"}',
      },
      expected: ['missing@apps/missing', '@scope/named@apps/named', 'unreadable@apps/unreadable', 'malformed@libs/malformed'],
    },
  ];
  await discoveryTable(t, cases);
});

test('a byte-order mark at the start of a JSON or JSONC file is skipped', async (t) => {
  const bom = (value) => `\ufeff${typeof value === 'string' ? value : JSON.stringify(value)}`;
  const cases = [
    {
      name: 'root and member package.json',
      files: { 'package.json': bom({ name: 'root', workspaces: ['packages/*'] }), 'packages/a/package.json': bom({ name: 'a' }) },
      expected: ['a@packages/a'],
    },
    {
      name: 'nx.json, project.json and workspace.json',
      files: {
        'nx.json': bom({ targetDefaults: {} }),
        'apps/web/project.json': bom({ name: 'web' }),
        'workspace.json': bom({ version: 2, projects: { lib: { root: 'libs/lib' } } }),
      },
      expected: ['web@apps/web', 'lib@libs/lib'],
    },
    {
      name: 'rush.json with comments, and the package.json that names its project',
      files: {
        'rush.json': bom('// rush\n{"projects": [{"packageName": "r", "projectFolder": "libs/r"}]}'),
        'libs/r/package.json': bom({ name: '@s/r' }),
      },
      expected: ['@s/r@libs/r'],
    },
  ];
  await discoveryTable(t, cases);
});

test('discovery errors reach JavaScript with their texts and GenericFailure', async (t) => {
  const cases = [
    {
      name: 'empty pnpm-workspace.yaml',
      files: { 'pnpm-workspace.yaml': '' },
      message: /^Parse error: Failed to parse pnpm-workspace\.yaml: /,
    },
    {
      name: 'malformed pnpm-workspace.yaml',
      files: { 'pnpm-workspace.yaml': 'packages: [unclosed\n' },
      message: /^Parse error: Failed to parse pnpm-workspace\.yaml: /,
    },
    {
      name: 'pnpm-workspace.yaml without packages',
      files: { 'pnpm-workspace.yaml': 'catalog:\n  react: ^18\n' },
      message: /^Parse error: Failed to parse pnpm-workspace\.yaml: missing field `packages`/,
    },
    {
      name: 'a Turbo file forces a root package.json whose name is no string',
      files: { 'turbo.json': '{}', 'package.json': { name: 7, workspaces: ['a/*'] } },
      message: /^Parse error: Failed to parse package\.json: invalid type: integer `7`, expected a string/,
    },
    {
      name: 'a Turbo file forces a root package.json that is not JSON',
      files: { 'turbo.json': '{}', 'package.json': '{"name": ' },
      message: /^Parse error: Failed to parse package\.json: /,
    },
    {
      name: 'rush.json that is not JSON after its comments are stripped',
      files: { 'rush.json': '/* header */ {"projects": [ {"packageName": "a", "projectFolder": "a"} }' },
      message: /^Parse error: Failed to parse rush\.json: /,
    },
    {
      name: 'rush.json without projects',
      files: { 'rush.json': '{"rushVersion": "5.0.0"}' },
      message: /^Parse error: Failed to parse rush\.json: missing field `projects`/,
    },
    {
      name: 'rush.json whose project has no folder',
      files: { 'rush.json': '{"projects": [{"packageName": "a"}]}' },
      message: /^Parse error: Failed to parse rush\.json: missing field `projectFolder`/,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () =>
      withWorkspace(c.files, (repo) =>
        assert.throws(() => discoverProjects(repo.dir), (e) => {
          assert.equal(e.code, 'GenericFailure');
          assert.match(e.message, c.message);
          return true;
        }),
      ));
  }
});

test('a root that does not exist is an invalid configuration', () => {
  assert.throws(() => discoverProjects('/nonexistent/talvek-root'), {
    code: 'GenericFailure',
    message:
      'Invalid configuration: cannot resolve workspace root /nonexistent/talvek-root: No such file or directory (os error 2)',
  });
});

test('a relative root is taken from the current directory', (t) => {
  const repo = workspace({
    'package.json': { name: 'root', workspaces: ['packages/*'] },
    'packages/a/package.json': { name: 'a' },
  });
  const previous = process.cwd();
  t.after(() => {
    process.chdir(previous);
    repo.destroy();
  });
  process.chdir(repo.path('packages'));
  assert.deepEqual(summary(discoverProjects('..')), ['a@packages/a']);
});

test('arguments that are not strings are conversion errors', () => {
  for (const [value, description] of [
    [undefined, 'undefined'],
    [null, 'null'],
    [42, '42'],
    [{}, 'Object [object Object]'],
    [function named() {}, 'function named(..) '],
  ]) {
    assert.throws(() => discoverProjects(value), {
      code: 'StringExpected',
      message: `Failed to convert JavaScript value \`${description}\` into a string`,
    });
  }
  assert.throws(() => discoverProjects(), { code: 'StringExpected' });
});

test('a root with an embedded NUL names nothing rather than its prefix', (t) => {
  const repo = workspace({
    'package.json': { name: 'root', workspaces: ['packages/*'] },
    'packages/a/package.json': { name: 'a' },
  });
  t.after(() => repo.destroy());
  const given = `${repo.dir}\0/elsewhere`;
  assert.throws(() => discoverProjects(given), {
    code: 'GenericFailure',
    message: `Invalid configuration: cannot resolve workspace root ${given}: Invalid argument (os error 22)`,
  });
});

test('describing a wrongly typed value never raises an exception of its own', () => {
  class Named {
    static get name() {
      throw new Error('name getter');
    }
  }
  assert.throws(() => discoverProjects(Named), {
    code: 'StringExpected',
    message: 'Failed to convert JavaScript value `function anonymous(..) ` into a string',
  });
  const loud = { toString() { throw new Error('toString'); } };
  assert.throws(() => discoverProjects(loud), { code: 'StringExpected', message: /^Failed to convert JavaScript value `Object / });
});

