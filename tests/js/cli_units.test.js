'use strict';
// The command line's own logic in process, without the add-on: the argument parser, name globs,
// changed-file lists, the choice of base, what reaches findAffected (through a stand-in add-on),
// and the explain formatter over hand-made records.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const cli = require('../../bin/talvek.js');

test('parseArgs: values inline or separate, lists split on commas, choices, and what each command takes', () => {
  const cases = [
    [['affected', '--exclude', 'a,b', '--exclude=c', '--projects', ' x , y '],
      { exclude: ['a', 'b', 'c'], projects: ['x', 'y'] }],
    [['affected', '--files', 'p/a.ts,p/b.ts', '--files=p/c.ts', '--stdin'], { files: ['p/a.ts', 'p/b.ts', 'p/c.ts'], stdin: true }],
    [['affected', '--why', 'web', '--lockfile-strategy', 'FULL', '--root-tsconfig-strategy=none'],
      { why: 'web', lockfileStrategy: 'FULL', rootTsconfigStrategy: 'none' }],
    [['affected', '--base', 'origin/main', '--head=HEAD', '--explain', '--json', '--verbose', '--profile'],
      { base: 'origin/main', head: 'HEAD', explain: true, json: true, verbose: true, profile: true }],
    [['projects', '--cwd', '-'], { cwd: '-' }],
    [['projects', '--projects', '@shop/*', '--exclude', '*-e2e'], { projects: ['@shop/*'], exclude: ['*-e2e'] }],
  ];
  for (const [argv, expected] of cases) {
    const args = cli.parseArgs(argv);
    assert.equal(args.command, argv[0]);
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(args[key], value, `${argv.join(' ')}: ${key}`);
  }
  assert.throws(() => cli.parseArgs(['projects', '--files', 'a.ts']), { message: 'projects does not take --files' });
  assert.throws(() => cli.parseArgs(['affected', '--stdin=yes']), { message: '--stdin takes no value' });
  assert.deepEqual([cli.parseArgs(['--version']).version, cli.parseArgs(['projects', '--bogus', '-h']).help], [true, true]);
});

test('name globs: * is any run of characters, ? one, everything else literal', () => {
  const cases = [
    ['@shop/*', ['@shop/ui', '@shop/a/b', '@shop/'], ['@shop', '@other/ui', 'x@shop/ui']],
    ['*-e2e', ['web-e2e', '@s/web-e2e', '-e2e'], ['web-e2e-x', 'e2e']],
    ['we?', ['web', 'wex'], ['we', 'webs']],
    ['a.b+c(d)[e]{f}|^$\\', ['a.b+c(d)[e]{f}|^$\\'], ['aXb+c(d)[e]{f}|^$\\']],
    ['*', ['', 'anything'], []],
    ['ü?', ['üx'], ['ü']],
  ];
  for (const [glob, matching, others] of cases) {
    const match = cli.compileGlob(glob);
    for (const name of matching) assert.ok(match(name), `${glob} ~ ${name}`);
    for (const name of others) assert.ok(!match(name), `${glob} !~ ${name}`);
  }
  const names = ['api', 'web', 'web-e2e', 'admin'];
  const filtered = (include, exclude) => names.filter(cli.nameFilter(include, exclude));
  assert.deepEqual(filtered([], []), names);
  assert.deepEqual(filtered(['web*', 'api'], ['*-e2e']), ['api', 'web']);
  assert.deepEqual(filtered([], ['a*']), ['web', 'web-e2e']);
});

test('changed files: relative to the root, "/"-separated, each once; outside the root left out', (t) => {
  const dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'talvek-files-')));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const root = path.join(dir, 'ws');
  fs.mkdirSync(path.join(root, 'packages/a'), { recursive: true });
  // The root reached through a symbolic link: absolute paths through the link and the real path are one.
  fs.symlinkSync(root, path.join(dir, 'link'));

  const { files, outside } = cli.normalizeChangedFiles([
    'packages/a/x.ts', './packages/a/x.ts', 'packages//a/./y.ts', 'packages/b/../a/z.ts', 'packages/a/dir/',
    path.join(root, 'packages/a/abs.ts'), path.join(dir, 'link/packages/a/gone.ts'), '.', '../up.ts', 'packages/../../up.ts',
    path.join(dir, 'other.ts'), '/elsewhere/x.ts',
  ], path.join(dir, 'link'));
  assert.deepEqual(files, ['packages/a/x.ts', 'packages/a/y.ts', 'packages/a/z.ts', 'packages/a/dir', 'packages/a/abs.ts',
    'packages/a/gone.ts']);
  assert.deepEqual(outside, ['../up.ts', 'packages/../../up.ts', path.join(dir, 'other.ts'), '/elsewhere/x.ts']);

  // On Windows, backslashes separate too.
  assert.deepEqual(cli.normalizeChangedFiles(['packages\\a\\w.ts'], root, 'win32').files, ['packages/a/w.ts']);
  assert.deepEqual(cli.splitFileList('a.ts\r\nb.ts\n\n  c d.ts  \0e.ts\0'), ['a.ts', 'b.ts', 'c d.ts', 'e.ts']);
});

test('the default base: nx.json first, then main before master, a local branch before origin\'s', (t) => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'talvek-base-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const base = (refs, env = {}) => cli.resolveBase({ env, root: dir, exists: (ref) => refs.includes(ref) });
  const cases = [
    [['refs/heads/main', 'refs/heads/master'], 'main'],
    [['refs/remotes/origin/main', 'refs/heads/master'], 'origin/main'],
    [['refs/heads/main', 'refs/remotes/origin/main'], 'main'],
    [['refs/heads/master', 'refs/remotes/origin/master'], 'master'],
    [['refs/remotes/origin/master'], 'origin/master'],
  ];
  for (const [refs, expected] of cases) assert.equal(base(refs).base, expected, refs.join(' '));
  assert.throws(() => base([]), { name: 'Error', message: /^no base revision: there is no branch main or master/ });

  // nx.json with comments and trailing commas, as Nx reads it; a defaultBase that is no string is none.
  fs.writeFileSync(path.join(dir, 'nx.json'), '{\n  // the trunk\n  "defaultBase": "develop", /* x */\n}\n');
  assert.deepEqual(base(['refs/heads/main']), { base: 'develop', source: "nx.json's defaultBase" });
  assert.deepEqual(base(['refs/heads/main'], { TURBO_SCM_BASE: 'v1' }), { base: 'v1', source: '$TURBO_SCM_BASE' });
  fs.writeFileSync(path.join(dir, 'nx.json'), '{"defaultBase": 3, "affected": {"defaultBase": "old"}}');
  assert.equal(base([]).base, 'old');
  fs.writeFileSync(path.join(dir, 'nx.json'), '{ not json');
  assert.equal(base(['refs/heads/main']).base, 'main');
});

// A stand-in for the add-on: two projects, and the answer and records it is given, with every
// call kept.
function fakeAddon({ answer = ['api', 'web'], reasons, notAffected, logging = true } = {}) {
  const calls = [];
  const addon = {
    calls,
    discoverProjects(root) {
      calls.push(['discoverProjects', root]);
      return ['web', 'api', 'web-e2e'].map((name) => ({ name, root: `apps/${name}`, sourceRoot: `apps/${name}` }));
    },
    findAffected(options) {
      calls.push(['findAffected', options]);
      const result = { affectedProjects: answer, warnings: ['something to know'] };
      if (options.explain && reasons) Object.assign(result, { reasons, notAffected });
      return result;
    },
  };
  if (logging) addon.setLogLevel = (level) => calls.push(['setLogLevel', level]);
  return addon;
}

function runWith(argv, { addon = fakeAddon(), env = {}, stdin, cwd = '/ws' } = {}) {
  let stdout = '';
  let stderr = '';
  const status = cli.run(argv, {
    cwd, env, stdout: (s) => { stdout += s; }, stderr: (s) => { stderr += s; },
    readStdin: () => stdin ?? '', stdinIsTTY: stdin === undefined, loadTalvek: () => addon,
  });
  return { status, stdout, stderr, calls: addon.calls };
}

test('what reaches findAffected: the root, revisions, changed files, strategies; filters act on the answer only', () => {
  const r = runWith(['affected', '--cwd', '/ws', '--files', 'apps/web/a.ts,/ws/apps/api/b.ts', '--stdin',
    '--lockfile-strategy', 'none', '--root-tsconfig-strategy', 'ALL', '--exclude', 'api'],
  { env: { NX_BASE: 'origin/main', TURBO_SCM_HEAD: 'HEAD' }, stdin: 'apps/web/a.ts\napps/web-e2e/c.ts\n' });
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout, 'web\n');
  assert.equal(r.stderr, 'talvek: warning: something to know\n');
  const [[, root], [, { projects, ...options }]] = r.calls;
  assert.equal(root, '/ws');
  assert.deepEqual(options, {
    cwd: '/ws', base: 'origin/main', head: 'HEAD', enableProfiling: false, lockfileStrategy: 'none', rootTsconfigStrategy: 'ALL',
    files: ['apps/web/a.ts', 'apps/api/b.ts', 'apps/web-e2e/c.ts'],
  });
  // Every project is asked about, --exclude notwithstanding.
  assert.deepEqual(projects.map((p) => p.name), ['web', 'api', 'web-e2e']);

  // No file given: findAffected is not asked. No --files: it gets no `files`, nor `explain`.
  const none = runWith(['affected', '--cwd', '/ws', '--base', 'main', '--stdin', '--json'], { stdin: '\n' });
  assert.deepEqual([none.status, none.stdout, none.calls.map(([name]) => name)], [0, '[]\n', ['discoverProjects']]);
  const plain = runWith(['affected', '--cwd', '/ws', '--base', 'main']);
  assert.deepEqual(Object.keys(plain.calls[1][1]).sort(), ['base', 'cwd', 'enableProfiling', 'projects']);

  const tty = runWith(['affected', '--cwd', '/ws', '--base', 'main', '--stdin']);
  assert.equal(tty.status, 2);
  assert.match(tty.stderr, /^talvek: --stdin: standard input is a terminal/);
});

test('--verbose sets the add-on\'s log level before it is asked, where it can; else says it cannot', () => {
  const logged = runWith(['affected', '--cwd', '/ws', '--base', 'main', '--verbose']);
  assert.deepEqual(logged.calls.map(([name]) => name), ['setLogLevel', 'discoverProjects', 'findAffected']);
  assert.equal(logged.calls[0][1], 'debug');
  assert.equal(logged.stderr, ['talvek: workspace root /ws (--cwd)', 'talvek: base main (--base)', 'talvek: head: the working tree',
    'talvek: 3 projects found', 'talvek: warning: something to know', ''].join('\n'));

  const silent = runWith(['projects', '--cwd', '/ws', '--verbose'], { addon: fakeAddon({ logging: false }) });
  assert.equal(silent.status, 0);
  assert.match(silent.stderr, /\ntalvek: note: this build of the add-on has no logging \(no setLogLevel\)/);
  assert.equal(runWith(['projects', '--cwd', '/ws']).calls[0][0], 'discoverProjects');
});

// Hand-made records in the shapes findAffected gives with explain: true.
const CHAIN = {
  kind: 'symbol',
  changed: { file: 'packages/utils/src/money.ts', line: 2, name: 'formatMoney' },
  hops: [
    { file: 'packages/utils/src/money.ts', line: 9, column: 10, name: 'formatMoney', uses: 'formatPrice' },
    { file: 'packages/ui/src/PriceTag.tsx', line: 4, column: 3, name: 'formatPrice', uses: 'PriceTag' },
    { file: 'apps/shop/src/main.tsx', line: 1, column: 10, name: 'PriceTag', uses: 'main', barrels: ['packages/ui/src/index.ts'] },
  ],
};

test('the reason of each kind, as a line for people', () => {
  const cases = [
    [CHAIN, 'apps/shop/src/main.tsx:1 imports PriceTag through packages/ui/src/index.ts ← packages/ui/src/PriceTag.tsx:4 imports ' +
      'formatPrice ← packages/utils/src/money.ts:9 uses formatMoney ← packages/utils/src/money.ts:2 changed'],
    [{ kind: 'symbol', changed: { file: 'a.ts', line: 3, name: 'x' }, hops: [] }, 'a.ts:3 changed x'],
    [{ kind: 'changedFile', file: 'packages/web/src/a.ts' }, 'packages/web/src/a.ts changed'],
    [{ kind: 'globalInput', file: 'tsconfig.base.json', input: '{workspaceRoot}/tsconfig.base.json' },
      'tsconfig.base.json matches global input {workspaceRoot}/tsconfig.base.json'],
    [{ kind: 'lockfile', lockfile: 'pnpm-lock.yaml', package: 'react', from: '18.2.0', to: '18.3.1', file: 'apps/web/src/main.tsx' },
      'apps/web/src/main.tsx imports react ← pnpm-lock.yaml changed react 18.2.0 → 18.3.1'],
    [{ kind: 'lockfile', lockfile: 'yarn.lock', package: 'zod', from: null, to: '3.0.0', file: 'a.ts' }, 'a.ts imports zod ← yarn.lock added zod 3.0.0'],
    [{ kind: 'lockfile', lockfile: 'yarn.lock', package: 'zod', from: '3.0.0', to: null, file: 'a.ts' }, 'a.ts imports zod ← yarn.lock removed zod 3.0.0'],
    [{ kind: 'lockfile', lockfile: 'bun.lock', package: 'zod', from: '3.0.0', to: '3.0.0', file: 'a.ts' },
      'a.ts imports zod ← bun.lock changed what zod 3.0.0 depends on'],
    [{ kind: 'asset', asset: 'apps/web/src/logo.svg', file: 'apps/web/src/App.tsx', line: 3 },
      'apps/web/src/App.tsx:3 refers to apps/web/src/logo.svg, which changed'],
    [{ kind: 'tsconfigAlias', alias: '@shop/ui/*', file: 'apps/web/src/main.ts', line: 2 },
      'apps/web/src/main.ts:2 uses the path alias @shop/ui/*, which changed in tsconfig.base.json'],
    // A trace that starts at an asset, a lockfile import or a removal carries its hops too.
    [{ kind: 'asset', asset: 'a/logo.svg', file: 'a/Logo.ts', line: 1, hops: [{ file: 'b/page.ts', line: 7, column: 3, name: 'Logo', uses: 'page' }] },
      'b/page.ts:7 imports Logo ← a/Logo.ts:1 refers to a/logo.svg, which changed'],
    [{ kind: 'removed', file: 'a/use.ts', name: 'gone' }, 'a/use.ts imported gone from a module that was deleted or no longer re-exports it'],
    [{ kind: 'removed', file: 'a/use.ts' }, 'a/use.ts imports a module that was deleted or no longer re-exports what it took'],
    [{ kind: 'symbol', changed: { file: 'a.ts', line: 0, name: 'x' }, hops: [{ file: 'b.ts', line: 0, column: 0, name: 'x', uses: '' }] },
      'b.ts imports x ← a.ts changed'],
    [{ kind: 'dependency', project: 'core' }, 'depends on core'],
    [{ kind: 'widened', file: 'packages/web/src/broken.ts', why: '2 syntax errors' },
      'packages/web/src/broken.ts: 2 syntax errors (counted as affected)'],
    [{ kind: 'someday', file: 'x' }, '{"kind":"someday","file":"x"}'],
    [undefined, '(no reason given)'],
  ];
  for (const [reason, expected] of cases) assert.equal(cli.describeReason(reason), expected, reason?.kind);

  assert.equal(cli.formatExplain(['shop', 'all', 'api'], {
    shop: CHAIN, all: { kind: 'globalInput', file: 'nx.json', input: 'sharedGlobals' }, api: { kind: 'dependency', project: 'core' },
  }), `shop  ← ${cli.describeReason(CHAIN)}\nall   ← nx.json matches global input sharedGlobals\napi   ← depends on core\n`);
  assert.equal(cli.formatExplain([], {}), '');
});

test('--why: the chain of an affected project; for one that is not, what its files import from changed files', () => {
  const result = {
    affectedProjects: ['shop'],
    reasons: { shop: CHAIN },
    notAffected: [
      { project: 'admin', file: 'apps/admin/src/main.ts', line: 1, from: 'packages/utils/src/money.ts', names: ['formatDate', 'parseDate'] },
      { project: 'admin', file: 'apps/admin/src/setup.ts', line: 3, from: 'packages/utils/src/polyfill.ts', names: [] },
      { project: 'blog', file: 'apps/blog/src/a.ts', line: 2, from: 'packages/utils/src/money.ts', names: ['formatDate'] },
    ],
  };
  assert.equal(cli.formatWhy('shop', result), `shop  ← ${cli.describeReason(CHAIN)}\n`);
  assert.equal(cli.formatWhy('admin', result), [
    'admin is not affected. Its files import from changed files:',
    '  apps/admin/src/main.ts:1 imports formatDate, parseDate from packages/utils/src/money.ts, which changed',
    '  apps/admin/src/setup.ts:3 imports nothing by name from packages/utils/src/polyfill.ts, which changed',
    'None of them reaches a change.', ''].join('\n'));
  assert.equal(cli.formatWhy('blog', result), 'blog is not affected. Its files import from changed files:\n' +
    '  apps/blog/src/a.ts:2 imports formatDate from packages/utils/src/money.ts, which changed\nIt does not reach a change.\n');
  assert.equal(cli.formatWhy('web', result), 'web is not affected: none of its files imports from a changed file.\n');
  assert.deepEqual(cli.whyRecord('blog', result), { project: 'blog', affected: false, notAffected: [result.notAffected[2]] });
  assert.deepEqual(cli.whyRecord('shop', result), { project: 'shop', affected: true, reason: CHAIN });
});

test('--explain and --why through run: JSON records filtered like the names, and a build without reasons fails', () => {
  const reasons = { api: { kind: 'changedFile', file: 'apps/api/a.ts' }, web: { kind: 'dependency', project: 'api' } };
  const notAffected = [{ project: 'web-e2e', file: 'apps/web-e2e/t.ts', line: 1, from: 'apps/api/a.ts', names: ['x'] }];
  const addon = () => fakeAddon({ reasons, notAffected });
  const argv = ['affected', '--cwd', '/ws', '--base', 'main'];

  const json = runWith([...argv, '--explain', '--json', '--exclude', 'web'], { addon: addon() });
  assert.equal(json.status, 0, json.stderr);
  assert.equal(json.calls[1][1].explain, true);
  assert.deepEqual(JSON.parse(json.stdout), { affectedProjects: ['api'], reasons: { api: reasons.api }, notAffected });
  const filtered = runWith([...argv, '--explain', '--json', '--exclude', '*-e2e'], { addon: addon() });
  assert.deepEqual(JSON.parse(filtered.stdout).notAffected, []);

  assert.equal(runWith([...argv, '--explain'], { addon: addon() }).stdout, 'api  ← apps/api/a.ts changed\nweb  ← depends on api\n');
  const why = runWith([...argv, '--why', 'web-e2e', '--exclude', 'web-e2e'], { addon: addon() });
  assert.match(why.stdout, /^web-e2e is not affected\. Its files import from changed files:\n {2}apps\/web-e2e\/t\.ts:1 imports x/);
  assert.deepEqual(JSON.parse(runWith([...argv, '--why', 'web', '--json'], { addon: addon() }).stdout),
    { project: 'web', affected: true, reason: reasons.web });
  const unknown = runWith([...argv, '--why', 'nope'], { addon: addon() });
  assert.deepEqual([unknown.status, unknown.calls.length], [2, 1]);

  const old = runWith([...argv, '--explain'], { addon: fakeAddon() });
  assert.deepEqual([old.status, old.stdout], [1, '']);
  assert.match(old.stderr, /talvek: --explain needs a build of the add-on that explains its answers \(this one returned no reasons\)\n$/);
});
