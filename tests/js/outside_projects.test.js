'use strict';
// Modules that belong to no project (a root scripts/ directory, a shared root jest configuration)
// are part of the import graph: a change to one of them reaches the projects that import it,
// though the module itself makes no project affected.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { workspace, pkg, affected } = require('../fixtures/workspace');

const SHARED = `export function helper() {
  return 1;
}

export function other() {
  return 2;
}
`;

const SETUP = `export const config: Record<string, boolean> = {};
config.verbose = false;
`;

const MIXED = `export function flag() {
  return 1;
}

export const state = { on: false };
state.on = true;
// The end.
`;

const BASE_JEST = `export default {
  testEnvironment: 'node',
};
`;

const PRESET = `export default {
  clearMocks: true,
};
`;

test('modules outside every project carry a change to the projects that import them', (t) => {
  const repo = workspace(t, {
    ...pkg('a'), ...pkg('b'), ...pkg('c'), ...pkg('d'), ...pkg('e'), ...pkg('f'), ...pkg('g'), ...pkg('h'), ...pkg('i'),
    'scripts/shared.ts': SHARED,
    // Outside every project too, and passes helper on.
    'scripts/wrap.ts': "import { helper } from './shared';\nexport function wrapped() {\n  return helper();\n}\n",
    'scripts/setup.ts': SETUP,
    'scripts/mixed.ts': MIXED,
    'jest.preset.mjs': PRESET,
    'jest.config.packages.mjs': "import preset from './jest.preset.mjs';\nexport default { ...preset, testEnvironment: 'node' };\n",
    'packages/a/src/index.ts': "import { helper } from '../../../scripts/shared';\nexport const a = () => helper();\n",
    'packages/b/src/index.ts': "import { other } from '../../../scripts/shared';\nexport const b = () => other();\n",
    'packages/c/src/index.ts': "import { wrapped } from '../../../scripts/wrap';\nexport const c = () => wrapped();\n",
    // Through project a.
    'packages/d/src/index.ts': "import { a } from '@w/a';\nexport const d = () => a();\n",
    'packages/e/jest.config.mjs': "import base from '../../jest.config.packages.mjs';\nexport default { ...base };\n",
    'packages/f/jest.config.mjs': "import base from '../../jest.config.packages.mjs';\nexport default base;\n",
    'packages/g/src/index.ts': "import { config } from '../../../scripts/setup';\nexport const g = () => config.verbose;\n",
    'packages/h/src/index.ts': "import { flag } from '../../../scripts/mixed';\nexport const h = () => flag();\n",
    'packages/i/src/index.ts': "import { state } from '../../../scripts/mixed';\nexport const i = () => state.on;\n",
  });
  const cases = [
    { edit: { 'scripts/shared.ts': SHARED.replace('return 1', 'return 10') }, expected: ['@w/a', '@w/c', '@w/d'],
      why: 'helper: used by a (and d through a) and, through wrap.ts, by c' },
    { edit: { 'scripts/shared.ts': SHARED.replace('return 2', 'return 20') }, expected: ['@w/b'],
      why: 'other: used by b only' },
    { edit: { 'scripts/setup.ts': SETUP.replace('= false', '= true') }, expected: ['@w/g'],
      why: 'a top-level statement has no symbol: every importer counts as using the module' },
    { edit: { 'scripts/mixed.ts': MIXED.replace('return 1', 'return 2') }, expected: ['@w/h'],
      why: 'a change inside one symbol of an ownerless module reaches only its users' },
    { edit: { 'scripts/mixed.ts': MIXED.replace('return 1', 'return 2').replace('= true', '= false') },
      expected: ['@w/h', '@w/i'], why: 'beside a changed symbol, a changed top-level statement reaches every importer' },
    { edit: { 'scripts/mixed.ts': MIXED.replace('The end', 'The very end') }, expected: [],
      why: 'a changed comment is no code' },
    { edit: { 'jest.preset.mjs': PRESET.replace('true', 'false') }, expected: ['@w/e', '@w/f'],
      why: 'through the ownerless root configuration that imports the preset' },
    { edit: { 'scripts/new.ts': 'export const unused = 1;\n' }, expected: [],
      why: 'a new module that nothing imports belongs to no project' },
  ];
  for (const { edit, expected, why } of cases) {
    repo.git('checkout', '--', '.');
    repo.git('clean', '-fdq', '--', 'scripts');
    repo.write(edit);
    assert.deepEqual(affected(repo), expected, why);
  }
});
