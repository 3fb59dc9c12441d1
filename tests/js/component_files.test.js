'use strict';
// Component files (.vue, .svelte, .astro, .mdx) as importers and as modules: their scripts,
// frontmatter and ESM lines take part in the trace, and their templates may use any name the
// scripts bring in.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { workspace, pkg, affected } = require('../fixtures/workspace');

const UTILS = `export function fmt(n: number) {
  return String(n);
}

export function other() {
  return 1;
}
`;

const BUTTON = `<template>
  <button>{{ fmt(count) }}</button>
  <img src="./logo.svg" />
</template>

<script setup lang="ts">
import { ref } from 'vue'
import { fmt } from '@w/utils'
const count = ref(0)
</script>

<style>
button { color: red; } /* a comment */
</style>
`;

const files = {
  ...pkg('utils'),
  'packages/utils/src/index.ts': UTILS,
  // A component library: its .ts entry re-exports a .vue file.
  'packages/ui/package.json': { name: '@w/ui', exports: { '.': './src/index.ts', './Button.vue': './src/Button.vue' } },
  'packages/ui/src/Button.vue': BUTTON,
  'packages/ui/src/logo.svg': '<svg/>\n',
  'packages/ui/src/index.ts': "export { default as Button } from './Button.vue';\n",
  // Uses Button in its template only.
  ...pkg('app'),
  'packages/app/src/App.vue':
    "<script setup>\nimport { Button } from '@w/ui'\n</script>\n\n<template>\n  <Button />\n</template>\n",
  // A .ts file that imports a .vue file by its package subpath.
  ...pkg('tsuser'),
  'packages/tsuser/src/index.ts': "import Button from '@w/ui/Button.vue';\nexport const components = [Button];\n",
  'packages/svelte/package.json': { name: '@w/svelte', exports: { './Counter.svelte': './src/Counter.svelte' } },
  'packages/svelte/src/Counter.svelte':
    "<script context=\"module\" lang=\"ts\">\n  export const size = 2;\n</script>\n\n<script lang=\"ts\">\n" +
    "  import * as u from '@w/utils';\n</script>\n\n<p>{u.fmt(size)}</p>\n",
  // A named export of a Svelte module script, imported by a .ts file.
  ...pkg('sizes'),
  'packages/sizes/src/index.ts': "import { size } from '@w/svelte/Counter.svelte';\nexport const double = size * 2;\n",
  ...pkg('site'),
  'packages/site/src/pages/index.astro':
    "---\nimport { other } from '@w/utils';\nconst n = other();\n---\n<h1>{n}</h1>\n",
  ...pkg('charts'),
  'packages/charts/src/index.ts': 'export function Chart() {\n  return null;\n}\n\nexport function Pie() {\n  return null;\n}\n',
  ...pkg('docs'),
  'packages/docs/src/intro.mdx': "import { Chart } from '@w/charts'\n\n# Intro\n\n<Chart />\n",
  // A component whose script does not parse: whatever it imports counts as used in full.
  ...pkg('broken'),
  'packages/broken/src/Broken.vue':
    "<script setup>\nimport { Pie } from '@w/charts'\nconst = ;\n</script>\n<template><Pie /></template>\n",
};

test('component files import and are imported like any other module', (t) => {
  const repo = workspace(t, files);
  const cases = [
    { why: 'fmt: used in a Vue template (through ui to app) and as a namespace member in Svelte markup',
      edit: { 'packages/utils/src/index.ts': UTILS.replace('String(n)', 'n.toFixed(0)') },
      expected: ['@w/app', '@w/svelte', '@w/tsuser', '@w/ui', '@w/utils'] },
    { why: 'other: used in Astro frontmatter; the Svelte namespace import may name any member',
      edit: { 'packages/utils/src/index.ts': UTILS.replace('return 1;', 'return 2;') },
      expected: ['@w/site', '@w/svelte', '@w/utils'] },
    { why: 'a template line is the component itself, which app renders',
      edit: { 'packages/ui/src/Button.vue': BUTTON.replace('<button>', '<button class="b">') },
      expected: ['@w/app', '@w/tsuser', '@w/ui'] },
    { why: 'a script line of the component',
      edit: { 'packages/ui/src/Button.vue': BUTTON.replace('ref(0)', 'ref(1)') },
      expected: ['@w/app', '@w/tsuser', '@w/ui'] },
    { why: 'a style line is part of the component too',
      edit: { 'packages/ui/src/Button.vue': BUTTON.replace('color: red', 'color: blue') },
      expected: ['@w/app', '@w/tsuser', '@w/ui'] },
    { why: 'an asset that the template names: the component, imported or not',
      edit: { 'packages/ui/src/logo.svg': '<svg id="new"/>\n' }, expected: ['@w/app', '@w/tsuser', '@w/ui'] },
    { why: 'a named export of a Svelte module script reaches its importer',
      edit: { 'packages/svelte/src/Counter.svelte': files['packages/svelte/src/Counter.svelte'].replace('size = 2', 'size = 3') },
      expected: ['@w/sizes', '@w/svelte'] },
    { why: 'the Svelte markup is the default export, which sizes does not import',
      edit: { 'packages/svelte/src/Counter.svelte': files['packages/svelte/src/Counter.svelte'].replace('<p>', '<p class="c">') },
      expected: ['@w/svelte'] },
    { why: 'a component that nothing imports: its owner only',
      edit: { 'packages/app/src/App.vue': files['packages/app/src/App.vue'].replace('<Button />', '<Button x />') },
      expected: ['@w/app'] },
    { why: 'Chart: used in MDX content; the unparseable component counts every name of charts',
      edit: { 'packages/charts/src/index.ts': files['packages/charts/src/index.ts'].replace('return null;\n}\n\n', 'return 0;\n}\n\n') },
      expected: ['@w/broken', '@w/charts', '@w/docs'] },
    { why: 'Pie: only the unparseable component',
      edit: { 'packages/charts/src/index.ts': files['packages/charts/src/index.ts'].replace(/return null;\n}\n$/, 'return 0;\n}\n') },
      expected: ['@w/broken', '@w/charts'] },
  ];
  for (const { edit, expected, why } of cases) {
    repo.git('checkout', '--', '.');
    repo.write(edit);
    assert.deepEqual(affected(repo), expected, why);
  }
});
