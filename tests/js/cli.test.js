'use strict';
// The command line through the real add-on and real git: output, exit statuses, error lines, the
// workspace root found from a subdirectory, the base and head chosen without flags, changed files
// given from outside, name filters, help and version.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { TempRepo } = require('../fixtures/repo');

const cli = path.join(__dirname, '..', '..', 'bin', 'talvek.js');
const { version } = require('../../package.json');

// The environment of every run: without the CI's own base and head.
const REVISION_VARIABLES = ['NX_BASE', 'NX_HEAD', 'TURBO_SCM_BASE', 'TURBO_SCM_HEAD'];
function cleanEnv(extra = {}) {
  const env = { ...process.env };
  for (const name of REVISION_VARIABLES) delete env[name];
  return { ...env, ...extra };
}

/** Runs the command line; `options`: cwd, env (added to the clean environment), input. */
function run(args, { cwd, env, input } = {}) {
  return spawnSync(process.execPath, [cli, ...args], { encoding: 'utf8', cwd, env: cleanEnv(env), input });
}
const talvek = (...args) => run(args);

/** An npm workspace of packages `names` (packages/<name>/src/<name>.ts), committed on main. */
function npmWorkspace(t, names, more = {}) {
  const files = { 'package.json': { name: 'root', private: true, workspaces: ['packages/*'] }, ...more };
  for (const name of names) {
    files[`packages/${name}/package.json`] = { name };
    files[`packages/${name}/src/${name}.ts`] = `export const value = 1;\n`;
  }
  const repo = TempRepo.create({ files });
  t.after(() => repo.destroy());
  repo.commit('base');
  return repo;
}
const touch = (repo, ...names) => {
  for (const name of names) repo.write({ [`packages/${name}/src/${name}.ts`]: `export const value = ${Math.random()};\n` });
};

test('talvek projects prints an aligned table, or the records as JSON in the same order', (t) => {
  const repo = TempRepo.create({
    files: {
      'package.json': { name: 'root', workspaces: ['packages/*', 'apps/*'] },
      'packages/ui-kit/package.json': { name: '@x/ui-kit' },
      'apps/web/package.json': { name: 'web' },
      'apps/admin/package.json': { name: 'admin' },
    },
  });
  t.after(() => repo.destroy());

  const table = talvek('projects', '--cwd', repo.dir);
  assert.equal(table.status, 0, table.stderr);
  assert.equal(
    table.stdout,
    ['NAME       ROOT             SOURCE ROOT', '@x/ui-kit  packages/ui-kit  packages/ui-kit', 'admin      apps/admin       apps/admin',
      'web        apps/web         apps/web', ''].join('\n'),
  );

  const json = talvek('projects', `--cwd=${repo.dir}`, '--json');
  assert.equal(json.status, 0, json.stderr);
  const records = JSON.parse(json.stdout);
  assert.deepEqual(records.map((p) => p.name), ['@x/ui-kit', 'admin', 'web']);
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
  const [ui, web] = JSON.parse(json.stdout);
  assert.deepEqual(web, {
    name: 'web',
    sourceRoot: 'apps/web/src',
    implicitDependencies: ['ui'],
    targets: ['build'],
    root: 'apps/web',
    tsConfig: path.join(repo.dir, 'apps/web/tsconfig.app.json'),
    configDependencies: ['codegen'],
  });
  // Without sourceRoot the tsconfig is looked for beside the project's directory, in libs/.
  assert.deepEqual(ui, {
    name: 'ui',
    sourceRoot: 'libs/ui',
    implicitDependencies: [],
    targets: ['test'],
    root: 'libs/ui',
    tsConfig: path.join(repo.dir, 'libs/tsconfig.json'),
    configDependencies: [],
  });
});

test('errors are one line on stderr with status 1; usage errors status 2 with the usage of the command', () => {
  const missing = talvek('projects', '--cwd', '/nonexistent/talvek');
  assert.equal(missing.status, 1);
  assert.equal(missing.stdout, '');
  assert.equal(
    missing.stderr,
    'talvek: Invalid configuration: cannot resolve workspace root /nonexistent/talvek: No such file or directory (os error 2)\n',
  );

  const cases = [
    [[], 'missing command', '<command>'],
    [['frobnicate'], 'unknown command frobnicate', '<command>'],
    [['projects', '--bogus'], 'unknown option --bogus', 'projects'],
    [['projects', '--cwd'], '--cwd needs a value', 'projects'],
    [['projects', '--cwd', '--json'], '--cwd needs a value', 'projects'],
    [['projects', 'extra'], 'unexpected argument extra', 'projects'],
    [['projects', '--base', 'main'], 'projects does not take --base', 'projects'],
    [['projects', '--why', 'web'], 'projects does not take --why', 'projects'],
    [['affected', '--base'], '--base needs a value', 'affected'],
    [['affected', '--head'], '--head needs a value', 'affected'],
    [['affected', '--lockfile-strategy', 'partial'], '--lockfile-strategy must be one of none, direct, full', 'affected'],
    [['affected', '--files='], '--files needs a value', 'affected'],
    [['affected', '--files', ','], '--files needs at least one file', 'affected'],
    [['affected', '--explain=yes'], '--explain takes no value', 'affected'],
  ];
  for (const [args, message, usage] of cases) {
    const r = talvek(...args);
    assert.equal(r.status, 2, args.join(' '));
    assert.equal(r.stdout, '', args.join(' '));
    assert.ok(r.stderr.startsWith(`talvek: ${message}\n\nUsage: talvek ${usage}`), `${args.join(' ')}: ${r.stderr}`);
  }
});

test('help: general, per command (with examples), and before any error; --version', () => {
  const cases = [
    [['--help'], 'Usage: talvek <command> [options]'],
    [['-h'], 'Usage: talvek <command> [options]'],
    [['affected', '--help'], 'Usage: talvek affected [options]'],
    [['--help', 'affected'], 'Usage: talvek affected [options]'],
    [['projects', '-h'], 'Usage: talvek projects [options]'],
    [['affected', '--bogus', '--help'], 'Usage: talvek affected [options]'],
    [['frobnicate', '--help'], 'Usage: talvek <command> [options]'],
  ];
  for (const [args, first] of cases) {
    const r = talvek(...args);
    assert.equal(r.status, 0, args.join(' '));
    assert.equal(r.stderr, '');
    assert.equal(r.stdout.split('\n')[0], first, args.join(' '));
    assert.match(r.stdout, /\nExamples:\n {2}talvek /, args.join(' '));
  }
  const affectedHelp = talvek('affected', '--help').stdout;
  for (const flag of ['--base', '--head', '--files', '--stdin', '--json', '--explain', '--why', '--projects', '--exclude',
    '--lockfile-strategy', '--root-tsconfig-strategy', '--profile', '--cwd', '--verbose', 'NX_BASE', 'TURBO_SCM_BASE',
    'defaultBase', 'NX_HEAD', 'TURBO_SCM_HEAD']) {
    assert.ok(affectedHelp.includes(flag), flag);
  }

  for (const args of [['--version'], ['affected', '--version'], ['projects', '--version', '--cwd', '/nonexistent']]) {
    const r = talvek(...args);
    assert.equal(r.status, 0);
    assert.equal(r.stdout, `${version}\n`);
  }
});

test('talvek affected prints one name a line, or JSON; git failures are one line with status 1', (t) => {
  const repo = npmWorkspace(t, ['a', 'b'], { 'package-lock.json': { lockfileVersion: 3, packages: {} } });
  touch(repo, 'a', 'b');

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

  // Nothing affected: nothing on standard output, or an empty array.
  repo.git('checkout', '--', '.');
  assert.deepEqual([talvek('affected', '--cwd', repo.dir).stdout, talvek('affected', '--cwd', repo.dir, '--json').stdout], ['', '[]\n']);
});

test('no projects found is a warning on standard error, and the answer is empty', (t) => {
  const repo = TempRepo.create({ files: { 'src/index.ts': 'export const a = 1;\n' } });
  t.after(() => repo.destroy());
  repo.commit('base');
  repo.write({ 'src/index.ts': 'export const a = 2;\n' });
  const warning = `talvek: warning: no projects found in ${repo.dir}: nothing there names one (nx.json and project.json files, ` +
    'package.json "workspaces", pnpm-workspace.yaml, rush.json); is it the workspace root? --cwd DIR chooses another\n';
  const cases = [
    [['projects'], ''],
    [['projects', '--json'], '[]\n'],
    [['affected'], ''],
    [['affected', '--json'], '[]\n'],
  ];
  for (const [args, stdout] of cases) {
    const r = run(args, { cwd: repo.dir });
    assert.equal(r.status, 0, `${args.join(' ')}: ${r.stderr}`);
    assert.equal(r.stdout, stdout, args.join(' '));
    assert.equal(r.stderr, warning, args.join(' '));
  }
  // --why needs a project of that name.
  const why = run(['affected', '--why', 'web'], { cwd: repo.dir });
  assert.equal(why.status, 2);
  assert.equal(why.stderr, `${warning}talvek: --why: no project is named web (talvek projects lists them)\n` +
    'Run `talvek affected --help` for the options.\n');
});

test('without --cwd the workspace root is found from the working directory', async (t) => {
  const member = (name) => ({ [`packages/${name}/package.json`]: { name }, [`packages/${name}/src/index.ts`]: 'export {};\n' });
  const cases = [
    { name: 'nx.json at the top, run deep inside a project',
      files: { 'nx.json': {}, 'apps/web/project.json': { name: 'web' }, 'apps/web/src/main.ts': '' },
      from: 'apps/web/src', root: '.', why: 'the nearest directory with nx.json', projects: ['web'] },
    { name: 'package.json "workspaces": a member package.json has none and is passed over',
      files: { 'package.json': { name: 'root', workspaces: ['packages/*'] }, ...member('a'), ...member('b') },
      from: 'packages/a/src', root: '.', why: 'the nearest directory with package.json "workspaces"', projects: ['a', 'b'] },
    { name: 'a workspace in a subdirectory of the repository',
      files: { 'README.md': '', 'ws/pnpm-workspace.yaml': 'packages:\n  - "packages/*"\n', 'ws/package.json': { name: 'ws' },
        'ws/packages/a/package.json': { name: 'a' } },
      from: 'ws/packages/a', root: 'ws', why: 'the nearest directory with pnpm-workspace.yaml', projects: ['a'] },
    { name: "a package's turbo.json (with extends) is no root; the root's is",
      files: { 'turbo.json': { tasks: {} }, 'pnpm-workspace.yaml': 'packages:\n  - "apps/*"\n', 'package.json': { name: 'r' },
        'apps/web/package.json': { name: 'web' }, 'apps/web/turbo.json': { extends: ['//'], tasks: {} } },
      from: 'apps/web', root: '.', why: 'the nearest directory with pnpm-workspace.yaml', projects: ['web'] },
    { name: 'turbo.json alone marks the root',
      files: { 'turbo.json': { tasks: {} }, 'tools/x/package.json': { name: 'x' } },
      from: 'tools/x', root: '.', why: 'the nearest directory with turbo.json', projects: [] },
    { name: 'rush.json', files: { 'rush.json': { projects: [{ packageName: 'a', projectFolder: 'libs/a' }] }, 'libs/a/package.json': { name: 'a' } },
      from: 'libs/a', root: '.', why: 'the nearest directory with rush.json', projects: ['a'] },
    { name: 'lerna.json', files: { 'sub/lerna.json': {}, 'sub/x/y/.keep': '' },
      from: 'sub/x/y', root: 'sub', why: 'the nearest directory with lerna.json', projects: [] },
    { name: 'no marker: the top of the git work tree', files: { 'deep/er/file.txt': '' },
      from: 'deep/er', root: '.', why: 'no workspace marker: the top of the git work tree', projects: [] },
    { name: 'a marker above the git work tree does not count', files: { 'package.json': { name: 'o', workspaces: ['*'] }, 'inner/x/.keep': '' },
      init: 'inner', from: 'inner/x', root: 'inner', why: 'no workspace marker: the top of the git work tree', projects: [] },
    { name: 'outside git: the working directory', init: false, files: { 'a/b/.keep': '', 'nx.json': {} },
      from: 'a/b', root: 'a/b', why: 'not in a git work tree: the current directory', projects: [] },
  ];
  for (const c of cases) {
    await t.test(c.name, (st) => {
      const repo = TempRepo.create({ files: c.files, init: c.init === undefined });
      st.after(() => repo.destroy());
      if (typeof c.init === 'string') repo.git('-C', c.init, 'init', '-q', '-b', 'main');
      const root = path.join(repo.dir, c.root);
      const r = run(['projects', '--json', '--verbose'], { cwd: repo.path(c.from) });
      assert.equal(r.status, 0, r.stderr);
      assert.equal(r.stderr.split('\n')[0], `talvek: workspace root ${root} (${c.why})`);
      assert.deepEqual(JSON.parse(r.stdout).map((p) => p.name), c.projects);
    });
  }
});

test('affected from a subdirectory answers for the whole workspace', (t) => {
  const repo = npmWorkspace(t, ['a', 'b']);
  touch(repo, 'b');
  const r = run(['affected'], { cwd: repo.path('packages/a/src') });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout, 'b\n');
});

// A workspace where main moved on after `release` forked at the base commit: main changed a, the
// working tree changes b. From main the answer is b; from release, a and b; to HEAD, a only.
function revisionsRepo(t, { nx } = {}) {
  const repo = npmWorkspace(t, ['a', 'b'], nx ? { 'nx.json': nx } : {});
  repo.git('branch', 'release');
  touch(repo, 'a');
  repo.commit('main moves on');
  touch(repo, 'b');
  return repo;
}

test('the base: --base, $NX_BASE, $TURBO_SCM_BASE, nx.json, then main or master', async (t) => {
  const cases = [
    { name: 'no flag: the branch main', expected: 'b', source: 'main (the branch main)' },
    { name: '$NX_BASE', env: { NX_BASE: 'release' }, expected: 'a b', source: 'release ($NX_BASE)' },
    { name: '$TURBO_SCM_BASE', env: { TURBO_SCM_BASE: 'release' }, expected: 'a b', source: 'release ($TURBO_SCM_BASE)' },
    { name: '$NX_BASE before $TURBO_SCM_BASE', env: { NX_BASE: 'main', TURBO_SCM_BASE: 'release' }, expected: 'b',
      source: 'main ($NX_BASE)' },
    { name: 'an empty $NX_BASE is none', env: { NX_BASE: '', TURBO_SCM_BASE: 'release' }, expected: 'a b',
      source: 'release ($TURBO_SCM_BASE)' },
    { name: '--base before the environment', args: ['--base', 'main'], env: { NX_BASE: 'release' }, expected: 'b',
      source: 'main (--base)' },
    { name: "nx.json's defaultBase", nx: { defaultBase: 'release' }, expected: 'a b', source: "release (nx.json's defaultBase)" },
    { name: "an older nx.json's affected.defaultBase", nx: { affected: { defaultBase: 'release' } }, expected: 'a b',
      source: "release (nx.json's affected.defaultBase)" },
    { name: 'the environment before nx.json', nx: { defaultBase: 'release' }, env: { NX_BASE: 'main' }, expected: 'b',
      source: 'main ($NX_BASE)' },
    { name: 'master where there is no main', rename: 'master', expected: 'b', source: 'master (the branch master)' },
    { name: "origin's main where there is no local one", rename: 'trunk', remote: 'refs/remotes/origin/main', expected: 'a b',
      source: 'origin/main (the branch origin/main)' },
    { name: "origin's master", rename: 'trunk', remote: 'refs/remotes/origin/master', expected: 'a b',
      source: 'origin/master (the branch origin/master)' },
  ];
  for (const c of cases) {
    await t.test(c.name, (st) => {
      const repo = revisionsRepo(st, { nx: c.nx });
      if (c.rename) repo.git('branch', '-m', 'main', c.rename);
      if (c.remote) repo.git('update-ref', c.remote, 'release');
      const r = run(['affected', '--verbose', ...(c.args ?? [])], { cwd: repo.dir, env: c.env });
      assert.equal(r.status, 0, r.stderr);
      assert.equal(r.stdout, c.expected.split(' ').map((n) => `${n}\n`).join(''));
      assert.ok(r.stderr.includes(`\ntalvek: base ${c.source}\ntalvek: head: the working tree\n`), r.stderr);
    });
  }

  await t.test('no base at all is a usage error that says how to give one', (st) => {
    const repo = revisionsRepo(st);
    repo.git('branch', '-m', 'main', 'trunk');
    const r = run(['affected'], { cwd: repo.dir });
    assert.equal(r.status, 2);
    assert.equal(r.stdout, '');
    assert.equal(r.stderr, 'talvek: no base revision: there is no branch main or master; give one with --base REV ' +
      '(or NX_BASE / TURBO_SCM_BASE in the environment, or defaultBase in nx.json)\nRun `talvek affected --help` for the options.\n');
  });
});

test('the head: --head, $NX_HEAD, $TURBO_SCM_HEAD, else the working tree', async (t) => {
  const cases = [
    { name: 'the working tree', expected: 'a b', source: ': the working tree' },
    { name: '$NX_HEAD', env: { NX_HEAD: 'HEAD' }, expected: 'a', source: ' HEAD ($NX_HEAD)' },
    { name: '$TURBO_SCM_HEAD', env: { TURBO_SCM_HEAD: 'HEAD' }, expected: 'a', source: ' HEAD ($TURBO_SCM_HEAD)' },
    { name: '$NX_HEAD before $TURBO_SCM_HEAD', env: { NX_HEAD: 'release', TURBO_SCM_HEAD: 'HEAD' }, expected: '',
      source: ' release ($NX_HEAD)' },
    { name: '--head before the environment', args: ['--head', 'HEAD'], env: { NX_HEAD: 'release' }, expected: 'a',
      source: ' HEAD (--head)' },
  ];
  const repo = revisionsRepo(t);
  for (const c of cases) {
    await t.test(c.name, () => {
      const r = run(['affected', '--base', 'release', '--verbose', ...(c.args ?? [])], { cwd: repo.dir, env: c.env });
      assert.equal(r.status, 0, r.stderr);
      assert.equal(r.stdout, c.expected === '' ? '' : c.expected.split(' ').map((n) => `${n}\n`).join(''));
      assert.ok(r.stderr.includes(`\ntalvek: head${c.source}\n`), r.stderr);
    });
  }
});

test('--exclude and --projects filter the names of the answer and of the project list', (t) => {
  const repo = npmWorkspace(t, ['api', 'web', 'web-e2e', 'admin-e2e']);
  touch(repo, 'api', 'web', 'web-e2e', 'admin-e2e');
  const cases = [
    [[], 'admin-e2e api web web-e2e'],
    [['--exclude', '*-e2e'], 'api web'],
    [['--exclude', 'api,admin-*'], 'web web-e2e'],
    [['--exclude', 'api', '--exclude=web'], 'admin-e2e web-e2e'],
    [['--projects', 'web*'], 'web web-e2e'],
    [['--projects', 'we?', '--projects', 'api'], 'api web'],
    [['--projects', 'web*', '--exclude', '*-e2e'], 'web'],
    [['--projects', 'nothing'], ''],
  ];
  for (const [filters, expected] of cases) {
    const names = expected === '' ? [] : expected.split(' ');
    const affected = run(['affected', ...filters], { cwd: repo.dir });
    assert.equal(affected.status, 0, affected.stderr);
    assert.equal(affected.stdout, names.map((n) => `${n}\n`).join(''), `affected ${filters.join(' ')}`);
    const json = run(['affected', '--json', ...filters], { cwd: repo.dir });
    assert.equal(json.stdout, `${JSON.stringify(names)}\n`);
    const projects = run(['projects', '--json', ...filters], { cwd: repo.dir });
    assert.deepEqual(JSON.parse(projects.stdout).map((p) => p.name), names, `projects ${filters.join(' ')}`);
  }
});

test('--files and --stdin give the changed files from outside', async (t) => {
  // The working tree changes a; the files given name b's.
  const repo = npmWorkspace(t, ['a', 'b']);
  touch(repo, 'a');
  const probe = run(['affected', '--files', 'packages/b/src/b.ts'], { cwd: repo.dir });
  assert.equal(probe.status, 0, probe.stderr);

  await t.test('none given: nothing is affected, whatever git says', () => {
    for (const input of ['', '\n\n', '\0']) {
      for (const json of [[], ['--json']]) {
        const r = run(['affected', '--stdin', ...json], { cwd: repo.dir, input });
        assert.equal(r.status, 0, r.stderr);
        assert.equal(r.stdout, json.length ? '[]\n' : '');
      }
    }
  });

  await t.test('a path outside the workspace root is left out with a warning', () => {
    const r = run(['affected', '--stdin'], { cwd: repo.dir, input: '../elsewhere.ts\n/etc/hosts\n' });
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout, '');
    assert.equal(r.stderr, `talvek: warning: ../elsewhere.ts is outside the workspace root ${repo.dir}: left out of the changed files\n` +
      `talvek: warning: /etc/hosts is outside the workspace root ${repo.dir}: left out of the changed files\n`);
  });

  await t.test('the add-on answers for the files given', (st) => {
    if (probe.stdout === 'a\n') {
      st.skip('this build of the add-on ignores `files`: it answered from git\'s diff');
      return;
    }
    const cases = [
      [['--files', 'packages/b/src/b.ts'], undefined, 'b\n'],
      [['--files', repo.path('packages/b/src/b.ts')], undefined, 'b\n'],
      [['--files', './packages/b/src/b.ts,packages/a/src/a.ts'], undefined, 'a\nb\n'],
      [['--stdin'], 'packages/b/src/b.ts\n', 'b\n'],
      [['--stdin'], 'packages/b/src/b.ts\0packages/a/src/a.ts\0', 'a\nb\n'],
      [['--stdin', '--files', 'packages/a/src/a.ts'], `${repo.path('packages/b/src/b.ts')}\r\n`, 'a\nb\n'],
      // A file that no longer exists counts as deleted: its owner is affected.
      [['--files', 'packages/b/src/gone.ts'], undefined, 'b\n'],
    ];
    for (const [args, input, expected] of cases) {
      const r = run(['affected', ...args], { cwd: repo.dir, input });
      assert.equal(r.status, 0, r.stderr);
      assert.equal(r.stdout, expected, `${args.join(' ')} ${JSON.stringify(input)}`);
    }
  });
});

test('--explain and --why: the reasons, where the add-on gives them', (t) => {
  const repo = npmWorkspace(t, ['a', 'b']);
  touch(repo, 'a');
  const explained = run(['affected', '--explain', '--json'], { cwd: repo.dir });
  if (explained.status === 1) {
    // This build of the add-on gives no reasons: both options say so, and fail.
    assert.equal(explained.stdout, '');
    assert.equal(explained.stderr, 'talvek: --explain needs a build of the add-on that explains its answers (this one returned no reasons)\n');
    const why = run(['affected', '--why', 'a'], { cwd: repo.dir });
    assert.equal(why.status, 1);
    assert.match(why.stderr, /^talvek: --why needs a build of the add-on that explains its answers/);
    return;
  }
  assert.equal(explained.status, 0, explained.stderr);
  const record = JSON.parse(explained.stdout);
  assert.deepEqual(Object.keys(record), ['affectedProjects', 'reasons', 'notAffected']);
  assert.deepEqual(record.affectedProjects, ['a']);
  assert.deepEqual(record.reasons.a, { kind: 'changedFile', file: 'packages/a/src/a.ts' });
  const lines = run(['affected', '--explain'], { cwd: repo.dir });
  assert.equal(lines.stdout, 'a  ← packages/a/src/a.ts changed\n');
  const why = run(['affected', '--why', 'b'], { cwd: repo.dir });
  assert.equal(why.stdout, 'b is not affected: none of its files imports from a changed file.\n');
});
