'use strict';
// A changed root tsconfig (tsconfig.base.json) through the real add-on and real git: every
// project, only the users of the path aliases that changed, or nothing, by strategy and by what
// changed in the file.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { TempRepo } = require('../fixtures/repo');
const { discoverProjects, findAffected } = require('../..');

const tsconfig = (paths, extra = '') => `{
  // shared settings
  "compilerOptions": {
    "target": "es2022",${extra}
    "paths": {
${Object.entries(paths)
  .map(([key, value]) => `      "${key}": ${JSON.stringify(value)},`)
  .join('\n')}
    },
  },
}
`;

const BASE_PATHS = {
  '@app/utils': ['packages/utils/src/index.ts'],
  '@app/ui': ['packages/ui/src/index.ts'],
  '@app/lib/*': ['packages/lib/src/*'],
};

function workspace(t, files = {}) {
  const repo = TempRepo.create({
    files: {
      'package.json': { name: 'root', private: true, workspaces: ['packages/*'] },
      'tsconfig.base.json': tsconfig(BASE_PATHS),
      'packages/utils/package.json': { name: 'utils' },
      'packages/utils/src/index.ts': 'export function fmt(n: number) {\n  return String(n);\n}\n',
      'packages/utils/src/main.ts': 'export function fmt(n: number) {\n  return `${n}`;\n}\n',
      'packages/ui/package.json': { name: 'ui' },
      'packages/ui/src/index.ts': 'export const button = 1;\n',
      'packages/lib/package.json': { name: 'lib' },
      'packages/lib/src/date.ts': 'export const today = 0;\n',
      'packages/web/package.json': { name: 'web' },
      'packages/web/src/index.ts': "import { fmt } from '@app/utils';\nexport const label = fmt(1);\nexport const other = 2;\n",
      'packages/site/package.json': { name: 'site' },
      'packages/site/src/index.ts': "import { label } from 'web';\nexport const title = label;\n",
      'packages/blog/package.json': { name: 'blog' },
      'packages/blog/src/index.ts': "import { other } from 'web';\nexport const o = other;\n",
      'packages/admin/package.json': { name: 'admin' },
      'packages/admin/src/index.ts': "import { button } from '@app/ui';\nexport const b = button;\n",
      'packages/cal/package.json': { name: 'cal' },
      'packages/cal/src/index.ts': "import { today } from '@app/lib/date';\nexport const t = today;\n",
      'packages/side/package.json': { name: 'side' },
      'packages/side/src/index.ts': "import '@app/utils';\nexport const loaded = true;\n",
      // A star re-export passes on what importers can only get through it.
      'packages/hub/package.json': { name: 'hub' },
      'packages/hub/src/index.ts': "export * from '@app/utils';\nexport const own = 1;\n",
      'packages/feed/package.json': { name: 'feed' },
      'packages/feed/src/index.ts': "import { fmt } from 'hub';\nexport const f = fmt(2);\n",
      'packages/mine/package.json': { name: 'mine' },
      'packages/mine/src/index.ts': "import { own } from 'hub';\nexport const m = own;\n",
      'packages/boot/package.json': { name: 'boot' },
      'packages/boot/src/index.ts': "import { loaded } from 'side';\nexport const ready = loaded;\n",
      ...files,
    },
  });
  repo.commit('base');
  t.after(() => repo.destroy());
  return repo;
}

const ALL = ['admin', 'blog', 'boot', 'cal', 'feed', 'hub', 'lib', 'mine', 'side', 'site', 'ui', 'utils', 'web'];
const affected = (repo, rootTsconfigStrategy) =>
  findAffected({ cwd: repo.dir, base: 'main', projects: discoverProjects(repo.dir), rootTsconfigStrategy })
    .affectedProjects;

test('a paths-only change: everything, the users of the changed alias, or nothing, by strategy', (t) => {
  const repo = workspace(t);
  repo.write({ 'tsconfig.base.json': tsconfig({ ...BASE_PATHS, '@app/utils': ['packages/utils/src/main.ts'] }) });
  assert.deepEqual(affected(repo, 'all'), ALL);
  // web imports fmt through the alias (site uses what fmt reaches, blog does not); side imports
  // the alias for its effects only, so all of side is traced (boot uses it).
  assert.deepEqual(affected(repo, 'aliases'), ['boot', 'feed', 'hub', 'side', 'site', 'web']);
  assert.deepEqual(affected(repo), ['boot', 'feed', 'hub', 'side', 'site', 'web'], 'aliases is the default');
  assert.deepEqual(affected(repo, 'none'), [], 'an ordinary file that no project owns');
});

test('what can and cannot be narrowed', (t) => {
  const cases = [
    { why: 'a new wildcard alias', head: tsconfig({ ...BASE_PATHS, '@app/new/*': ['packages/new/*'] }), expected: [] },
    {
      why: 'a changed wildcard alias',
      head: tsconfig({ ...BASE_PATHS, '@app/lib/*': ['packages/lib/src/*', 'packages/lib/extra/*'] }),
      expected: ['cal'],
    },
    { why: 'members reordered only', head: tsconfig(Object.fromEntries(Object.entries(BASE_PATHS).reverse())), expected: [] },
    { why: 'target changed beside paths', head: tsconfig({ ...BASE_PATHS, '@app/ui': ['x'] }).replace('es2022', 'es2020'), expected: ALL },
    { why: 'a key with an inner asterisk', head: tsconfig({ ...BASE_PATHS, '@app/*/ui': ['packages/*/ui'] }), expected: ALL },
    { why: 'not JSON at head', head: '{ "compilerOptions": ', expected: ALL },
    { why: 'comments, a BOM and trailing commas', head: `\ufeff${tsconfig({ ...BASE_PATHS, '@app/ui': ['packages/ui/src/main.ts'] })}`, expected: ['admin'] },
  ];
  const repo = workspace(t);
  for (const { why, head, expected } of cases) {
    repo.git('checkout', '--', '.');
    repo.write({ 'tsconfig.base.json': head });
    assert.deepEqual(affected(repo, 'aliases'), expected, why);
  }
});

test('a root tsconfig missing or broken at the base is not narrowed', (t) => {
  const missing = workspace(t);
  missing.remove('tsconfig.base.json');
  missing.commit('no root tsconfig');
  missing.branch('feature');
  missing.write({ 'tsconfig.base.json': tsconfig(BASE_PATHS) });
  missing.commit('root tsconfig');
  assert.deepEqual(affected(missing, 'aliases'), ALL, 'absent at the base');

  const broken = workspace(t, { 'tsconfig.base.json': '{ not json' });
  broken.write({ 'tsconfig.base.json': tsconfig(BASE_PATHS) });
  assert.deepEqual(affected(broken, 'aliases'), ALL, 'not JSON at the base');
});

test('files outside the index that use a changed alias, up to 2 MiB', (t) => {
  const repo = workspace(t, {
    'packages/ui/docs/usage.md': "Import it with `import { button } from '@app/utils'`.\n",
    'packages/lib/docs/big.md': `${'x'.repeat(3 * 1024 * 1024)}\nimport '@app/utils';\n`,
  });
  repo.write({ 'tsconfig.base.json': tsconfig({ ...BASE_PATHS, '@app/utils': ['packages/utils/src/main.ts'] }) });
  assert.deepEqual(affected(repo, 'aliases'), ['boot', 'feed', 'hub', 'side', 'site', 'ui', 'web']);
});
