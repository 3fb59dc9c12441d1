'use strict';
// Changed assets through the real add-on and real git: the owners of the asset, the files that
// spell its path, and what reaches the binding that imports it.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { workspace, pkg, affected } = require('../fixtures/workspace');

// Changes each asset of a clean working tree in turn and compares the answer.
function expectAnswers(repo, cases) {
  for (const { asset, expected, why } of cases) {
    repo.git('checkout', '--', '.');
    repo.write({ [asset]: `changed ${asset}\n` });
    assert.deepEqual(affected(repo), expected, why);
  }
}

test('a changed asset reaches its owner, the files that spell its path and what uses their exports', (t) => {
  const repo = workspace(t, {
    ...pkg('ui'),
    'packages/ui/src/logo.svg': '<svg/>\n',
    'packages/ui/src/Logo.tsx': "import logo from './logo.svg';\n\nexport function Logo() {\n  return logo;\n}\n\nexport const size = 3;\n",
    'packages/ui/src/index.ts': "export * from './Logo';\n",
    ...pkg('app'),
    'packages/app/src/index.ts': "import { Logo } from '@w/ui';\nexport const page = Logo();\n",
    ...pkg('admin'),
    'packages/admin/src/index.ts': "import { size } from '@w/ui';\nexport const s = size;\n",
    // Named only in a string: its owner is affected, nothing is traced.
    ...pkg('shared'),
    'packages/shared/assets/icon.png': 'png\n',
    ...pkg('web'),
    'packages/web/src/config.ts': "export const iconPath = '../../shared/assets/icon.png';\n",
    ...pkg('site'),
    'packages/site/src/index.ts': "import { iconPath } from '@w/web';\nexport const p = iconPath;\n",
    // Nothing refers to it.
    'packages/shared/assets/unused.css': 'a {}\n',
    // Same file name in two directories: each has only its own references.
    'packages/shared/a/same.json': '{}\n',
    'packages/shared/b/same.json': '{}\n',
    ...pkg('left'),
    'packages/left/src/index.ts': "import data from '../../shared/a/same.json';\nexport const left = data;\n",
    ...pkg('right'),
    'packages/right/src/index.ts': "import data from '../../shared/b/same.json';\nexport const right = data;\n",
    // Regular-expression characters are literal: a+b.(1).png is not aab_(1)xpng.
    'packages/shared/img/a+b.(1).png': 'png\n',
    'packages/shared/img/aab_(1)xpng': 'png\n',
    ...pkg('gallery'),
    'packages/gallery/src/index.ts': "export const image = `../../shared/img/a+b.(1).png`;\n",
    ...pkg('lookalike'),
    'packages/lookalike/src/index.ts': "export const image = '../../shared/img/aab_(1)xpng';\n",
  });
  expectAnswers(repo, [
    { asset: 'packages/ui/src/logo.svg', expected: ['@w/app', '@w/ui'], why: 'imported by Logo, which app uses' },
    { asset: 'packages/shared/assets/icon.png', expected: ['@w/shared', '@w/web'], why: 'a string, not an import' },
    { asset: 'packages/shared/assets/unused.css', expected: ['@w/shared'], why: 'nothing refers to it' },
    { asset: 'packages/shared/a/same.json', expected: ['@w/left', '@w/shared'], why: 'only its own directory' },
    { asset: 'packages/shared/b/same.json', expected: ['@w/right', '@w/shared'], why: 'only its own directory' },
    { asset: 'packages/shared/img/a+b.(1).png', expected: ['@w/gallery', '@w/shared'], why: 'matched literally' },
  ]);
});

test('a file that its project excludes does not make the project affected', (t) => {
  const repo = workspace(t, {
    'nx.json': '{}\n',
    'packages/ui/project.json': { name: 'ui', sourceRoot: 'packages/ui/src' },
    'packages/ui/src/logo.svg': '<svg/>\n',
    'packages/lib/project.json': { name: 'lib', sourceRoot: 'packages/lib/src' },
    'packages/lib/tsconfig.json': { exclude: ['src/**/*.stories.ts'] },
    'packages/lib/src/Logo.stories.ts': "import logo from '../../ui/src/logo.svg';\nexport const story = logo;\n",
    'packages/docs/project.json': { name: 'docs', sourceRoot: 'packages/docs/src' },
    'packages/docs/src/index.ts': "import logo from '../../ui/src/logo.svg';\nexport const page = logo;\n",
  });
  repo.write({ 'packages/ui/src/logo.svg': '<svg></svg>\n' });
  assert.deepEqual(affected(repo), ['docs', 'ui']);
});

test('the imports traced for an asset are those that designate it, not those that contain its name', (t) => {
  const uses = (name, binding) => ({
    ...pkg(name),
    [`packages/${name}/src/index.ts`]: `import { ${binding} } from '@w/icons';\nexport const x = ${binding};\n`,
  });
  const repo = workspace(t, {
    ...pkg('icons'),
    'packages/icons/src/a.svg': '<svg/>\n',
    'packages/icons/src/data.svg': '<svg/>\n',
    'packages/icons/src/b.svg': '<svg/>\n',
    'packages/icons/src/c.svg': '<svg/>\n',
    'packages/icons/src/d.svg': '<svg/>\n',
    'packages/icons/src/index.ts': [
      "import data from './data.svg';",
      "import a from './a.svg';",
      "import bUrl from './b.svg';",
      "import { ReactComponent as BIcon } from './b.svg';",
      // The path spelled in a string makes this file a reference; the imports are ones the resolver cannot follow.
      "import cRaw from './c.svg?raw';",
      "import dIcon from '@icons/d.svg';",
      "export const paths = ['./c.svg', './d.svg'];",
      'export const Data = data;',
      'export const A = a;',
      'export const BUrl = bUrl;',
      'export const B = BIcon;',
      'export const C = cRaw;',
      'export const D = dIcon;',
      '',
    ].join('\n'),
    ...uses('uses-data', 'Data'),
    ...uses('uses-a', 'A'),
    ...uses('uses-b-url', 'BUrl'),
    ...uses('uses-b', 'B'),
    ...uses('uses-c', 'C'),
    ...uses('uses-d', 'D'),
  });
  expectAnswers(repo, [
    { asset: 'packages/icons/src/a.svg', expected: ['@w/icons', '@w/uses-a'], why: './data.svg is not a.svg' },
    { asset: 'packages/icons/src/data.svg', expected: ['@w/icons', '@w/uses-data'], why: 'its own import only' },
    { asset: 'packages/icons/src/b.svg', expected: ['@w/icons', '@w/uses-b', '@w/uses-b-url'], why: 'both of its imports' },
    { asset: 'packages/icons/src/c.svg', expected: ['@w/icons', '@w/uses-c'], why: 'named, a loader query aside' },
    { asset: 'packages/icons/src/d.svg', expected: ['@w/icons', '@w/uses-d'], why: 'named through an alias' },
  ]);
});
