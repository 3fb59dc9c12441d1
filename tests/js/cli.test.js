'use strict';
// The command line: output, exit statuses and error lines.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { TempRepo } = require('../fixtures/repo');

const cli = path.join(__dirname, '..', '..', 'bin', 'talvek.js');
const talvek = (...args) => spawnSync(process.execPath, [cli, ...args], { encoding: 'utf8' });

test('talvek projects prints an aligned table, or the records as JSON', (t) => {
  const repo = TempRepo.create({
    files: {
      'package.json': { name: 'root', workspaces: ['packages/*', 'apps/*'] },
      'packages/ui-kit/package.json': { name: '@x/ui-kit' },
      'apps/web/package.json': { name: 'web' },
    },
  });
  t.after(() => repo.destroy());

  const table = talvek('projects', '--cwd', repo.dir);
  assert.equal(table.status, 0, table.stderr);
  assert.equal(
    table.stdout,
    ['NAME       ROOT             SOURCE ROOT', '@x/ui-kit  packages/ui-kit  packages/ui-kit', 'web        apps/web         apps/web', ''].join('\n'),
  );

  const json = talvek('projects', `--cwd=${repo.dir}`, '--json');
  assert.equal(json.status, 0, json.stderr);
  const records = JSON.parse(json.stdout);
  assert.deepEqual(records.map((p) => p.name).sort(), ['@x/ui-kit', 'web']);
  assert.deepEqual(Object.keys(records[0]), ['name', 'sourceRoot', 'implicitDependencies', 'targets', 'root', 'configDependencies']);
});

test('talvek projects lists Nx projects with their targets and declared dependencies', (t) => {
  const repo = TempRepo.create({
    files: {
      'nx.json': { targetDefaults: { build: { dependsOn: ['^build', 'codegen:run'] } } },
      'apps/web/project.json': {
        name: 'web',
        sourceRoot: 'apps/web/src',
        implicitDependencies: ['ui'],
        targets: { build: { options: { tsConfig: 'apps/web/tsconfig.app.json' } } },
      },
      'libs/ui/project.json': { projectType: 'library', targets: { test: {} } },
      'libs/ui/tsconfig.lib.json': '{}',
      'libs/tsconfig.json': '{}',
    },
  });
  t.after(() => repo.destroy());

  const table = talvek('projects', '--cwd', repo.dir);
  assert.equal(table.status, 0, table.stderr);
  assert.equal(table.stdout, ['NAME  ROOT      SOURCE ROOT', 'ui    libs/ui   libs/ui', 'web   apps/web  apps/web/src', ''].join('\n'));

  const json = talvek('projects', '--cwd', repo.dir, '--json');
  assert.equal(json.status, 0, json.stderr);
  const byName = Object.fromEntries(JSON.parse(json.stdout).map((p) => [p.name, p]));
  assert.deepEqual(byName.web, {
    name: 'web',
    sourceRoot: 'apps/web/src',
    implicitDependencies: ['ui'],
    targets: ['build'],
    root: 'apps/web',
    tsConfig: path.join(repo.dir, 'apps/web/tsconfig.app.json'),
    configDependencies: ['codegen'],
  });
  // Without sourceRoot the tsconfig is looked for beside the project's directory, in libs/.
  assert.deepEqual(byName.ui, {
    name: 'ui',
    sourceRoot: 'libs/ui',
    implicitDependencies: [],
    targets: ['test'],
    root: 'libs/ui',
    tsConfig: path.join(repo.dir, 'libs/tsconfig.json'),
    configDependencies: [],
  });
});

test('errors are one line on stderr with status 1; usage errors status 2', () => {
  const missing = talvek('projects', '--cwd', '/nonexistent/talvek');
  assert.equal(missing.status, 1);
  assert.equal(missing.stdout, '');
  assert.equal(
    missing.stderr,
    'talvek: Invalid configuration: cannot resolve workspace root /nonexistent/talvek: No such file or directory (os error 2)\n',
  );

  for (const args of [[], ['projects', '--bogus'], ['frobnicate'], ['projects', '--cwd'], ['projects', '--cwd', '--json'], ['projects', 'extra']]) {
    const r = talvek(...args);
    assert.equal(r.status, 2, args.join(' '));
    assert.match(r.stderr, /^talvek: .+\n\nUsage: talvek <command>/);
  }

  const help = talvek('--help');
  assert.equal(help.status, 0);
  assert.match(help.stdout, /^Usage: talvek <command>/);
});

test('talvek affected prints one name a line, or JSON; git failures are one line with status 1', (t) => {
  const repo = TempRepo.create({
    files: {
      'package.json': { name: 'root', workspaces: ['packages/*'] },
      'packages/a/package.json': { name: 'a' },
      'packages/a/src/a.ts': 'export const a = 1;\n',
      'packages/b/package.json': { name: 'b' },
      'packages/b/src/b.ts': 'export const b = 1;\n',
      'package-lock.json': { lockfileVersion: 3, packages: {} },
    },
  });
  t.after(() => repo.destroy());
  repo.commit('base');
  repo.write({ 'packages/a/src/a.ts': 'export const a = 2;\n', 'packages/b/src/b.ts': 'export const b = 2;\n' });

  const lines = talvek('affected', '--base', 'main', '--cwd', repo.dir, '--lockfile-strategy', 'full');
  assert.equal(lines.status, 0, lines.stderr);
  assert.equal(lines.stdout, 'a\nb\n');
  assert.equal(lines.stderr, '');

  const json = talvek('affected', '--base=main', `--cwd=${repo.dir}`, '--json', '--root-tsconfig-strategy=ALL');
  assert.equal(json.stdout, '["a","b"]\n');

  const profiled = talvek('affected', '--base', 'main', '--cwd', repo.dir, '--profile');
  assert.equal(profiled.stdout, 'a\nb\n');
  assert.match(profiled.stderr, /PERFORMANCE PROFILING REPORT/);

  // Warnings go to standard error, the answer stays on standard output.
  const lockfile = fs.readFileSync(repo.path('package-lock.json'), 'utf8');
  repo.write({ 'package-lock.json': '{"lockfileVersion": 3, "packages": {' });
  const warned = talvek('affected', '--base', 'main', '--cwd', repo.dir);
  assert.equal(warned.status, 0, warned.stderr);
  assert.equal(warned.stdout, 'a\nb\n');
  assert.match(warned.stderr, /^talvek: warning: Could not compare package-lock\.json with the base revision .*: every project counts as affected\n$/);
  repo.write({ 'package-lock.json': lockfile });

  const unknown = talvek('affected', '--base', 'no-such-ref', '--cwd', repo.dir);
  assert.equal(unknown.status, 1);
  assert.equal(unknown.stderr, "talvek: 'no-such-ref' is not a revision\n");

  for (const args of [['affected'], ['affected', '--base'], ['affected', '--base', 'main', '--lockfile-strategy', 'partial'],
    ['projects', '--base', 'main'], ['affected', '--base', 'main', '--head']]) {
    const r = talvek(...args);
    assert.equal(r.status, 2, args.join(' '));
    assert.match(r.stderr, /^talvek: .+\n\nUsage: talvek <command>/);
  }
});
