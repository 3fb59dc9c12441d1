'use strict';
// index.d.ts checked by TypeScript itself: tests/types/check.ts uses every export as a caller
// would, and marks with @ts-expect-error the mistakes the types must catch.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { test } = require('node:test');

test('the types accept every export as documented and refuse the mistakes marked in tests/types/check.ts', () => {
  const tsc = path.join(__dirname, '..', 'node_modules', 'typescript', 'bin', 'tsc');
  const check = path.join(__dirname, '..', 'types', 'check.ts');
  const run = spawnSync(process.execPath, [tsc, '--noEmit', '--strict', '--target', 'es2022', '--module', 'commonjs', check], {
    encoding: 'utf8',
  });
  assert.equal(run.status, 0, run.stdout + run.stderr);
});
