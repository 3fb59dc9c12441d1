'use strict';
// Workspace-wide inputs and declared dependents through the real add-on and real git: Nx
// namedInputs, Turbo globalDependencies, project-root negations, implicit and target-configuration
// dependencies of discovered Nx projects.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { ZERO_REPORT, reportPattern, runInChild } = require('../fixtures/report');
const { TempRepo } = require('../fixtures/repo');
const { discoverProjects, findAffected } = require('../..');

const affected = (repo, extra = {}) =>
  findAffected({ cwd: repo.dir, base: 'main', projects: discoverProjects(repo.dir), ...extra }).affectedProjects;

function repository(t, files) {
  const repo = TempRepo.create({ files });
  repo.commit('base');
  t.after(() => repo.destroy());
  return repo;
}

const nxProject = (name, extra = {}) => ({ name, sourceRoot: `${name}/src`, ...extra });

function nxWorkspace(t, namedInputs, projects, files = {}) {
  const table = { 'nx.json': { namedInputs }, 'babel.config.json': '{}\n', 'tools/gen/a.ts': 'export {};\n', ...files };
  for (const p of projects) {
    table[`${p.name}/project.json`] = p;
    table[`${p.name}/src/index.ts`] = `export const ${p.name.replace(/\W/g, '_')} = 1;\n`;
    table[`${p.name}/src/index.spec.ts`] = 'export {};\n';
  }
  return repository(t, table);
}

const NAMED_INPUTS = {
  default: ['{projectRoot}/**/*', 'sharedGlobals', 'production'],
  sharedGlobals: ['{workspaceRoot}/babel.config.json', '{workspaceRoot}/tools/', { runtime: 'node -v' }],
  production: ['default', '!{projectRoot}/**/*.spec.ts', '!{workspaceRoot}/docs/**', 'missing'],
};

test('Nx named inputs: a global input affects every project, a negation removes .spec.ts files', (t) => {
  // Two projects in different directories share the name "web": both appear in the answer.
  const repo = nxWorkspace(t, NAMED_INPUTS, [nxProject('web'), nxProject('api'), nxProject('Admin')], {
    'web2/project.json': { name: 'web', sourceRoot: 'web2/src' },
    'web2/src/index.ts': 'export {};\n',
  });
  const cases = [
    { change: { 'babel.config.json': '{"presets": []}\n' }, expected: ['Admin', 'api', 'web', 'web'] },
    { change: { 'tools/gen/a.ts': 'export const x = 1;\n' }, expected: ['Admin', 'api', 'web', 'web'] },
    { change: { 'web/src/index.spec.ts': 'export const t = 1;\n' }, expected: [] },
    { change: { 'web/src/index.spec.ts': 'export const t = 1;\n', 'api/src/index.ts': 'export const api = 2;\n' },
      expected: ['api'] },
    { change: { 'Admin/src/index.ts': 'export const Admin = 3;\n' }, expected: ['Admin'] },
  ];
  for (const { change, expected } of cases) {
    repo.git('checkout', '--', '.');
    repo.write(change);
    assert.deepEqual(affected(repo), expected, JSON.stringify(change));
  }
});

test('global invalidation prints the profiling report, with nothing parsed', (t) => {
  const repo = nxWorkspace(t, NAMED_INPUTS, [nxProject('web')]);
  repo.write({ 'babel.config.json': '{"x": 1}\n' });
  const options = { cwd: repo.dir, base: 'main', projects: discoverProjects(repo.dir), enableProfiling: true };
  const { result, stderr } = runInChild(options);
  assert.deepEqual(result, { affectedProjects: ['web'], warnings: [] });
  // The counters all zero; of the stages only git (one changed file), the walk beside it (three
  // files) and the inputs (one project) ran.
  assert.match(stderr, reportPattern({}, { git: 1, walk: 3, inputs: 1 }));
  assert.ok(stderr.startsWith(ZERO_REPORT), stderr);
});

test('Turbo globalDependencies: literal files and directories; nx.json wins when both exist', (t) => {
  const files = {
    'package.json': { name: 'root', private: true, workspaces: ['packages/*'] },
    'turbo.json': '{\n  // shared inputs\n  "globalDependencies": [".env", "./config/", "**/tsconfig.base.json", "../x", "!y",],\n}\n',
    '.env': 'A=1\n',
    'config/ci/settings.json': '{}\n',
    'configuration.json': '{}\n',
    'packages/b/tsconfig.base.json': '{}\n',
    'packages/a/package.json': { name: 'a' },
    'packages/a/src/index.ts': 'export const a = 1;\n',
    'packages/b/package.json': { name: 'b' },
    'packages/b/src/index.ts': 'export const b = 1;\n',
  };
  const repo = repository(t, files);
  const cases = [
    { change: { '.env': 'A=2\n' }, expected: ['a', 'b'] },
    { change: { 'config/ci/settings.json': '{"a": 1}\n' }, expected: ['a', 'b'] },
    { change: { 'packages/b/tsconfig.base.json': '{"x": 1}\n' }, expected: ['a', 'b'] },
    { change: { 'configuration.json': '{"a": 1}\n' }, expected: [] },
    { change: { 'packages/a/src/index.ts': 'export const a = 2;\n' }, expected: ['a'] },
  ];
  for (const { change, expected } of cases) {
    repo.git('checkout', '--', '.');
    repo.write(change);
    assert.deepEqual(affected(repo), expected, JSON.stringify(change));
  }

  // With an nx.json beside it, only nx.json's (absent) named inputs count: .env is an ordinary file.
  repo.git('checkout', '--', '.');
  repo.write({ 'nx.json': '{}\n' });
  repo.commit('nx');
  repo.write({ '.env': 'A=3\n' });
  const projects = [{ name: 'a', sourceRoot: 'packages/a/src', root: 'packages/a', implicitDependencies: [], targets: [] }];
  assert.deepEqual(findAffected({ cwd: repo.dir, base: 'HEAD', projects }).affectedProjects, []);
});

test('declared dependents of discovered Nx projects: their closure, globs, exclusions, target configuration', (t) => {
  const projects = [
    nxProject('lib-core'),
    nxProject('lib-internal'),
    nxProject('lib-ui', { implicitDependencies: ['lib-core', 'lib-ui'] }),
    nxProject('app', { implicitDependencies: ['lib-*', '!lib-internal', 'ghost'] }),
    nxProject('e2e', { implicitDependencies: ['app'] }),
    nxProject('docs', { targets: { build: { dependsOn: ['^build', 'lib-internal:build'] } } }),
    nxProject('site', { targets: { test: { inputs: ['default', { projects: ['lib-core'] }] } } }),
  ];
  const repo = nxWorkspace(t, { default: ['{projectRoot}/**/*'] }, projects);
  const cases = [
    // lib-core → lib-ui (implicit), app (glob), site (target inputs); e2e through app.
    { change: 'lib-core', expected: ['app', 'e2e', 'lib-core', 'lib-ui', 'site'] },
    // Excluded from app's glob; named by docs' dependsOn.
    { change: 'lib-internal', expected: ['docs', 'lib-internal'] },
    { change: 'app', expected: ['app', 'e2e'] },
    { change: 'e2e', expected: ['e2e'] },
  ];
  for (const { change, expected } of cases) {
    repo.git('checkout', '--', '.');
    repo.write({ [`${change}/src/index.ts`]: 'export const changed = true;\n' });
    assert.deepEqual(affected(repo), expected, change);
  }
});
