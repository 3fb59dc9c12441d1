'use strict';
// Our module resolver (through `talvek-resolve`) beside oxc-resolver, configured alike, over a
// table of (importing directory, specifier) queries in a fixture workspace written to a temp dir.
// Two answers agree when both name the same path or both fail (error texts differ by design).
//
// Usage: node tests/oracle/resolution.js [--resolve PATH]   (default build/talvek-resolve,
//        or $TALVEK_RESOLVE)

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
const DEFAULT_RESOLVE = process.env.TALVEK_RESOLVE || path.join(ROOT, 'build', 'talvek-resolve');

// The settings the analysis itself resolves with.
const BASE_SETTINGS = {
  extensions: ['.ts', '.tsx', '.mts', '.cts', '.js', '.jsx', '.mjs', '.cjs', '.d.ts', '.d.mts', '.d.cts'],
  extensionAliases: [
    ['.js', ['.ts', '.tsx', '.js']],
    ['.jsx', ['.tsx', '.jsx']],
    ['.mjs', ['.mts', '.mjs']],
    ['.cjs', ['.cts', '.cjs']],
  ],
  conditionNames: ['import', 'require', 'types', 'default'],
  mainFields: ['main', 'module', 'types'],
  mainFiles: ['index'],
};

const json = (value) => JSON.stringify(value, null, 2);

// Relative path → contents; a value { link: 'relative target' } is a directory symlink.
const FIXTURE = {
  'tsconfig.base.json': json({
    compilerOptions: {
      baseUrl: '.',
      paths: { '@app/*': ['src/app/*', 'src/fallback/*'], '~lib': ['libs/lib/index.ts'], '@gen/*': ['generated/*'] },
    },
  }),
  'tsconfig.json': json({ extends: './tsconfig.base.json', compilerOptions: { strict: true } }),
  'src/a.ts': '', 'src/b.tsx': '', 'src/c.mts': '', 'src/d.cts': '', 'src/e.js': '', 'src/f.jsx': '',
  'src/g.d.ts': '', 'src/h.ts': '', 'src/h.js': '', 'src/m.mjs': '', 'src/n.cjs': '', 'src/dot.config.ts': '',
  'src/dir/index.ts': '', 'src/dirjs/index.js': '', 'src/dirdts/index.d.ts': '',
  'src/both.ts': '', 'src/both/index.ts': '',
  'src/app/x.ts': '', 'src/fallback/y.ts': '', 'src/fallback/x.ts': '',
  'src/pkgdir/package.json': json({ main: './lib/main.js' }), 'src/pkgdir/lib/main.ts': '',
  'src/pkgdirindex/package.json': json({ main: './lib' }), 'src/pkgdirindex/lib/index.ts': '',
  'libs/lib/index.ts': '', 'libs/other.ts': '',
  'packages/core/package.json': json({
    name: '@scope/core',
    exports: {
      '.': { types: './dist/index.d.ts', import: './src/index.ts', default: './src/index.js' },
      './features/*': './src/features/*.ts',
      './features/special': './src/special.ts',
      './nested/*/deep': './src/nested/*/deep.ts',
      './arr': ['./missing.ts', './src/arr.ts'],
      './cond': { node: './src/node.ts', require: './src/req.cts', default: './src/arr.ts' },
      './internal/*': null,
      './outside': '../outside.ts',
      './package.json': './package.json',
    },
    imports: {
      '#util': './src/util.ts',
      '#deep/*': './src/deep/*.ts',
      '#ext': 'lodashish',
      '#cond': { types: './src/util.ts', default: './src/arr.ts' },
    },
  }),
  'packages/core/src/index.ts': '', 'packages/core/src/features/one.ts': '', 'packages/core/src/special.ts': '',
  'packages/core/src/nested/n1/deep.ts': '', 'packages/core/src/arr.ts': '', 'packages/core/src/req.cts': '',
  'packages/core/src/util.ts': '', 'packages/core/src/deep/z.ts': '', 'packages/outside.ts': '',
  'packages/sugar/package.json': json({ name: 'sugar', exports: './main.ts' }), 'packages/sugar/main.ts': '',
  'packages/plain/package.json': json({ name: 'plain', module: './esm/index.mjs', types: './types/index.d.ts' }),
  'packages/plain/esm/index.mjs': '', 'packages/plain/types/index.d.ts': '', 'packages/plain/extra/file.ts': '',
  'packages/legacy/package.json': json({ name: 'legacy', main: 'lib' }), 'packages/legacy/lib/index.js': '',
  'node_modules/@scope/core': { link: '../../packages/core' },
  'node_modules/plain': { link: '../packages/plain' },
  'node_modules/legacy': { link: '../packages/legacy' },
  'node_modules/sugar': { link: '../packages/sugar' },
  'node_modules/lodashish/index.js': '', 'node_modules/lodashish/fp.js': '',
  'node_modules/types-only/package.json': json({ types: 'index.d.ts' }), 'node_modules/types-only/index.d.ts': '',
  'node_modules/broken/package.json': '{ "name": ',
  'node_modules/noentry/package.json': json({ name: 'noentry', main: './absent.js' }), 'node_modules/noentry/index.js': '',
  'src/node_modules/local/index.ts': '',
};

// [importing directory (relative to the fixture), specifier].
const CASES = [
  // Files by every extension, as written and through the extension aliases.
  ...['./a', './b', './c', './d', './e', './f', './g', './h', './m', './n', './a.ts', './g.d.ts', './h.js', './h.ts',
    './a.js', './b.js', './b.jsx', './c.mjs', './d.cjs', './e.js', './f.jsx', './m.mjs', './n.cjs', './g.js',
    './dot.config', './dot.config.js', './missing', './missing.js', '.', './', '..'].map((s) => ['src', s]),
  // Directories: indexes, package.json main (aliased, as a directory), a file beside a directory.
  ...['./dir', './dir/', './dir/index', './dir/index.js', './dirjs', './dirdts', './both', './both/', './pkgdir',
    './pkgdirindex', '../libs/lib', '../libs/other.js', '../src/app/../a'].map((s) => ['src', s]),
  // tsconfig paths (several targets, exact), baseUrl, aliases.
  ...['@app/x', '@app/y', '@app/nope', '~lib', '@gen/none', 'libs/lib', 'libs/other', 'src/a', 'src/dir',
    '@alias/lib', '@alias/other', '@alias', '@aliasx/lib'].map((s) => ['src/dir', s]),
  // Packages through node_modules symlinks: exports with conditions, patterns, arrays, null.
  ...['@scope/core', '@scope/core/features/one', '@scope/core/features/special', '@scope/core/features/none',
    '@scope/core/nested/n1/deep', '@scope/core/arr', '@scope/core/cond', '@scope/core/internal/x',
    '@scope/core/outside', '@scope/core/nope', '@scope/core/package.json', '@scope/core/src/index.ts', 'sugar',
    'sugar/main.ts', 'plain', 'plain/extra/file', 'plain/extra/file.js', 'legacy', 'legacy/lib', 'lodashish',
    'lodashish/fp', 'lodashish/fp.js', 'types-only', 'broken', 'noentry', 'nonexistent', '@scope/none', 'local',
    'local/index'].map((s) => ['src', s]),
  ['libs', 'local'],
  // Package imports, from inside the package and from outside it.
  ...['#util', '#deep/z', '#deep/none', '#ext', '#cond', '#nope', '#'].map((s) => ['packages/core/src/features', s]),
  ['src', '#util'],
];

/** Writes the fixture into a fresh temp dir; returns its canonical path. */
function buildFixture() {
  const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'talvek-resolution-')));
  for (const [relative, contents] of Object.entries(FIXTURE)) {
    const file = path.join(root, relative);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    if (typeof contents === 'string') fs.writeFileSync(file, contents);
    else fs.symlinkSync(contents.link, file, 'dir');
  }
  return root;
}

function settingsFor(root) {
  return {
    ...BASE_SETTINGS,
    tsconfig: path.join(root, 'tsconfig.json'),
    aliases: [['@alias', path.join(root, 'libs')]],
  };
}

/** Our answers, as { path } or { error }, in query order. */
function resolveWithOurs(binary, settings, queries, extraArgs = []) {
  const run = spawnSync(binary, extraArgs, { input: JSON.stringify({ settings, queries }), encoding: 'utf8', maxBuffer: 1 << 30 });
  if (run.error) throw run.error;
  if (run.status !== 0) throw new Error(`talvek-resolve failed (${run.status}): ${run.stderr}`);
  return run.stdout.trim().split('\n').map((line) => JSON.parse(line));
}

function oracleFactory(settings) {
  const { ResolverFactory } = require('oxc-resolver');
  return new ResolverFactory({
    extensions: settings.extensions,
    extensionAlias: Object.fromEntries(settings.extensionAliases),
    conditionNames: settings.conditionNames,
    mainFields: settings.mainFields,
    mainFiles: settings.mainFiles,
    alias: Object.fromEntries(settings.aliases.map(([name, target]) => [name, [target]])),
    ...(settings.tsconfig ? { tsconfig: { configFile: settings.tsconfig, references: 'auto' } } : {}),
  });
}

/** oxc-resolver's answers, as { path } or { error }, in query order. */
function resolveWithOracle(settings, queries) {
  const factory = oracleFactory(settings);
  return queries.map(([directory, specifier]) => {
    const answer = factory.sync(directory, specifier);
    return answer.path !== undefined ? { path: answer.path } : { error: String(answer.error) };
  });
}

const same = (a, b) => (a.path !== undefined ? a.path === b.path : b.path === undefined);

/** Runs every case through both; returns { root, total, agreed, differences }. */
function compare(binary = DEFAULT_RESOLVE) {
  const root = buildFixture();
  try {
    const settings = settingsFor(root);
    const queries = CASES.map(([directory, specifier]) => [path.join(root, directory), specifier]);
    const ours = resolveWithOurs(binary, settings, queries);
    const oracle = resolveWithOracle(settings, queries);
    const short = (answer) => (answer.path !== undefined ? { path: path.relative(root, answer.path) } : answer);
    const differences = [];
    CASES.forEach(([directory, specifier], i) => {
      if (!same(ours[i], oracle[i])) differences.push({ directory, specifier, ours: short(ours[i]), oracle: short(oracle[i]) });
    });
    return { total: CASES.length, agreed: CASES.length - differences.length, differences };
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
}

function describe(answer) {
  return answer.path !== undefined ? answer.path : `error: ${answer.error}`;
}

function main() {
  const args = process.argv.slice(2);
  const at = args.indexOf('--resolve');
  const binary = at >= 0 ? args[at + 1] : DEFAULT_RESOLVE;
  const { total, agreed, differences } = compare(binary);
  console.log(`resolution: ${agreed}/${total} queries agree with oxc-resolver (${((100 * agreed) / total).toFixed(1)}%)`);
  for (const d of differences) {
    console.log(`  from ${d.directory}: ${JSON.stringify(d.specifier)}\n    ours:   ${describe(d.ours)}\n    oracle: ${describe(d.oracle)}`);
  }
}

module.exports = { BASE_SETTINGS, CASES, DEFAULT_RESOLVE, buildFixture, compare, oracleFactory, resolveWithOracle, resolveWithOurs, settingsFor };

if (require.main === module) main();
