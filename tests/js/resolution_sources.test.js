'use strict';
// Imports that reach a workspace package's sources although its package.json points at build
// output, tsconfig `paths` and `baseUrl` beyond the root tsconfig.base.json, and `#` imports:
// each case is a small npm workspace, one change, and the projects that really use it.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { workspace, affected } = require('../fixtures/workspace');

const member = (name, extra = {}) => ({ [`packages/${name}/package.json`]: { name: `@w/${name}`, ...extra } });
const FN = (name, value) => `export function ${name}() {\n  return ${value};\n}\n`;

const CASES = [
  {
    why: 'exports into dist/, sources in src/node/ and no src/index',
    files: {
      ...member('vite', { exports: { '.': './dist/node/index.js', './client': { types: './dist/client.d.ts', import: './dist/client.mjs' } } }),
      'packages/vite/src/node/index.ts': FN('defineConfig', 1),
      'packages/vite/src/client.ts': FN('hello', 1),
      ...member('app'),
      'packages/app/src/index.ts': "import { defineConfig } from '@w/vite';\nexport const config = defineConfig();\n",
      ...member('web'),
      'packages/web/src/index.ts': "import { hello } from '@w/vite/client';\nexport const h = hello();\n",
    },
    edits: [
      { file: 'packages/vite/src/node/index.ts', text: FN('defineConfig', 2), expected: ['@w/app', '@w/vite'] },
      { file: 'packages/vite/src/client.ts', text: FN('hello', 2), expected: ['@w/vite', '@w/web'] },
    ],
  },
  {
    why: 'main and types under the tsconfig outDir, sources under its rootDir',
    files: {
      ...member('lib', { main: './out/index.js', types: './out/index.d.ts' }),
      'packages/lib/tsconfig.json': { compilerOptions: { outDir: './out', rootDir: './source' } },
      'packages/lib/source/index.ts': FN('f', 1),
      ...member('app'),
      'packages/app/index.ts': "import { f } from '@w/lib';\nexport const x = f();\n",
    },
    edits: [{ file: 'packages/lib/source/index.ts', text: FN('f', 2), expected: ['@w/app', '@w/lib'] }],
  },
  {
    why: "a root tsconfig.json's paths",
    files: {
      'tsconfig.json': { compilerOptions: { paths: { 'pkg/private/*': ['./packages/pkg/types/*'] } } },
      ...member('pkg'),
      'packages/pkg/types/thing.ts': FN('thing', 1),
      ...member('app'),
      'packages/app/src/index.ts': "import { thing } from 'pkg/private/thing';\nexport const t = thing();\n",
    },
    edits: [{ file: 'packages/pkg/types/thing.ts', text: FN('thing', 2), expected: ['@w/app', '@w/pkg'] }],
  },
  {
    why: "a project tsconfig's own paths, relative to its baseUrl, beside the root tsconfig.base.json",
    files: {
      'tsconfig.base.json': { compilerOptions: { paths: { '@other/*': ['packages/none/*'] } } },
      ...member('lib'),
      'packages/lib/src/util.ts': FN('u', 1),
      ...member('app'),
      'packages/app/tsconfig.json': { extends: '../../tsconfig.base.json', compilerOptions: { baseUrl: '.', paths: { '@lib/*': ['../lib/src/*'] } } },
      'packages/app/src/index.ts': "import { u } from '@lib/util';\nexport const x = u();\n",
    },
    edits: [{ file: 'packages/lib/src/util.ts', text: FN('u', 2), expected: ['@w/app', '@w/lib'] }],
  },
  {
    why: 'a baseUrl-rooted specifier',
    files: {
      'tsconfig.json': { compilerOptions: { baseUrl: '.' } },
      ...member('lib'),
      'packages/lib/src/util.ts': FN('u', 1),
      ...member('app'),
      'packages/app/src/index.ts': "import { u } from 'packages/lib/src/util';\nexport const x = u();\n",
    },
    edits: [{ file: 'packages/lib/src/util.ts', text: FN('u', 2), expected: ['@w/app', '@w/lib'] }],
  },
  {
    why: "a '#' import whose target is another workspace package",
    files: {
      ...member('lib'),
      'packages/lib/src/index.ts': FN('f', 1),
      ...member('app', { imports: { '#lib': '@w/lib' } }),
      'packages/app/src/index.ts': "import { f } from '#lib';\nexport const x = f();\n",
    },
    edits: [{ file: 'packages/lib/src/index.ts', text: FN('f', 2), expected: ['@w/app', '@w/lib'] }],
  },
  {
    why: "a package's re-export through its own '#' import into dist/",
    files: {
      ...member('lib', { main: './dist/index.js', imports: { '#impl': { types: './dist/impl.d.ts', default: './dist/impl.js' } } }),
      'packages/lib/src/index.ts': "export { f } from '#impl';\n",
      'packages/lib/src/impl.ts': FN('f', 1),
      ...member('app'),
      'packages/app/src/index.ts': "import { f } from '@w/lib';\nexport const x = f();\n",
      ...member('idle'),
      'packages/idle/src/index.ts': "import { other } from '@w/lib';\nexport const y = other;\n",
    },
    edits: [{ file: 'packages/lib/src/impl.ts', text: FN('f', 2), expected: ['@w/app', '@w/lib'] }],
  },
];

for (const { why, files, edits } of CASES) {
  test(`followed: ${why}`, (t) => {
    const repo = workspace(t, files);
    for (const { file, text, expected } of edits) {
      repo.git('checkout', '--', '.');
      repo.write({ [file]: text });
      assert.deepEqual(affected(repo), expected, file);
    }
  });
}
