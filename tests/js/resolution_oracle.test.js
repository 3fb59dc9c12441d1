'use strict';
// Our module resolver against oxc-resolver on the fixture workspace of tests/oracle/resolution.js
// (the full report: node tests/oracle/resolution.js).

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { CASES, DEFAULT_RESOLVE, buildFixture, compare, resolveWithOurs, settingsFor } = require('../oracle/resolution');

const skip = fs.existsSync(DEFAULT_RESOLVE) ? false : `${DEFAULT_RESOLVE} is not built`;

// Where we answer otherwise on purpose: "directory specifier" → why.
const DELIBERATE = new Map([
  ['src @scope/core/arr',
    'an array of exports targets falls back past a target whose file is missing, as TypeScript does; Node stops at the first valid target'],
]);

// Faults of ours that the resolver still has; each is listed by the todo test below until fixed.
const KNOWN_FAULTS = new Map([]);

const keyOf = (d) => `${d.directory} ${d.specifier}`;

test('our resolver agrees with oxc-resolver except for the listed differences', { skip }, () => {
  const { differences } = compare();
  const unexpected = differences.filter((d) => !DELIBERATE.has(keyOf(d)) && !KNOWN_FAULTS.has(keyOf(d)));
  assert.deepEqual(unexpected, []);
  // A listed difference that has gone away should leave the list.
  const seen = new Set(differences.map(keyOf));
  assert.deepEqual([...DELIBERATE.keys()].filter((k) => !seen.has(k)), []);
});

test('known faults are fixed', { skip, todo: skip ? false : [...KNOWN_FAULTS.values()].join('; ') || false }, () => {
  const seen = new Set(compare().differences.map(keyOf));
  assert.deepEqual([...KNOWN_FAULTS.keys()].filter((k) => seen.has(k)), []);
});

test('talvek-resolve answers alike on many threads and over repeats, in input order', { skip }, () => {
  const root = buildFixture();
  try {
    const settings = settingsFor(root);
    const queries = CASES.map(([directory, specifier]) => [path.join(root, directory), specifier]);
    const single = resolveWithOurs(DEFAULT_RESOLVE, settings, queries);
    const parallel = resolveWithOurs(DEFAULT_RESOLVE, settings, queries, ['--threads', '4', '--repeat', '2', '--time']);
    assert.deepEqual(parallel.slice(0, -1), single);
    assert.equal(typeof parallel.at(-1).seconds, 'number');
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});

test('talvek-resolve escapes paths in its output and rejects malformed input', { skip }, () => {
  const root = buildFixture();
  try {
    const odd = path.join(root, 'src', 'quo"te\\back\tslash.ts');
    fs.writeFileSync(odd, '');
    const [answer] = resolveWithOurs(DEFAULT_RESOLVE, settingsFor(root), [[path.join(root, 'src'), './quo"te\\back\tslash']]);
    assert.deepEqual(answer, { path: odd });
    assert.throws(() => resolveWithOurs(DEFAULT_RESOLVE, {}, 5), /invalid type: integer `5`, expected a sequence/);
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});
