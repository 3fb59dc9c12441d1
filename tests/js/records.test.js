'use strict';
// Reading the FindAffectedOptions and NapiProject records: order, reasons, suffixes and statuses.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const { findAffected } = require('../..');

const project = (overrides = {}) => ({ name: 'a', sourceRoot: 'a', implicitDependencies: [], targets: [], ...overrides });
const options = (overrides = {}) => ({ cwd: '/tmp', base: 'main', projects: [project()], ...overrides });

test('record reading failures: message and code', () => {
  const cases = [
    [{ base: 'main', projects: [] }, 'InvalidArg', 'Missing field `cwd`'],
    [{ cwd: '/tmp', projects: [] }, 'InvalidArg', 'Missing field `base`'],
    [{ cwd: '/tmp', base: 'main' }, 'InvalidArg', 'Missing field `projects`'],
    [options({ cwd: 5 }), 'StringExpected', 'Failed to convert JavaScript value `5` into a string on FindAffectedOptions.cwd'],
    [options({ head: null }), 'StringExpected',
      'Failed to convert JavaScript value `null` into a string on FindAffectedOptions.head'],
    [options({ enableProfiling: 1 }), 'BooleanExpected',
      'Failed to convert JavaScript value `1` into a boolean on FindAffectedOptions.enableProfiling'],
    [options({ cacheDir: false }), 'StringExpected',
      'Failed to convert JavaScript value `false` into a string on FindAffectedOptions.cacheDir'],
    [options({ cache: 'no' }), 'BooleanExpected',
      'Failed to convert JavaScript value `"no"` into a boolean on FindAffectedOptions.cache'],
    [options({ projects: 'x' }), 'ArrayExpected', 'Failed to get Array length on FindAffectedOptions.projects'],
    [options({ projects: [{ sourceRoot: 'a', implicitDependencies: [], targets: [] }] }), 'InvalidArg',
      'Missing field `name` on FindAffectedOptions.projects'],
    [options({ projects: [project({ sourceRoot: undefined })] }), 'InvalidArg',
      'Missing field `sourceRoot` on FindAffectedOptions.projects'],
    [options({ projects: [project({ sourceRoot: true })] }), 'StringExpected',
      'Failed to convert JavaScript value `true` into a string on NapiProject.sourceRoot on FindAffectedOptions.projects'],
    [options({ projects: [project({ targets: ['build', 7] })] }), 'StringExpected',
      'Failed to convert JavaScript value `7` into a string on NapiProject.targets on FindAffectedOptions.projects'],
    [options({ projects: [project({ configDependencies: {} })] }), 'ArrayExpected',
      'Failed to get Array length on NapiProject.configDependencies on FindAffectedOptions.projects'],
    [options({ projects: [7] }), 'InvalidArg', 'Missing field `name` on FindAffectedOptions.projects'],
  ];
  for (const [value, code, message] of cases) {
    assert.throws(() => findAffected(value), (e) => {
      assert.equal(e.message, message);
      assert.equal(e.code, code);
      return true;
    });
  }
});

test('the first failure ends the reading: later properties are not read', () => {
  let readProjects = false;
  const value = {
    cwd: '/tmp',
    head: 1,
    get projects() {
      readProjects = true;
      return [];
    },
    base: 'main',
  };
  assert.throws(() => findAffected(value), { code: 'StringExpected' });
  assert.equal(readProjects, false);
});

test('a JavaScript exception raised while reading is what the caller receives', () => {
  // No options at all is an error of the add-on's own shape, not the TypeError of reading them.
  for (const call of [() => findAffected(undefined), () => findAffected(null), () => findAffected()]) {
    assert.throws(call, { code: 'ObjectExpected', kind: 'InvalidArgument' });
  }
  const boom = new Error('getter failed');
  assert.throws(
    () => findAffected({ get cwd() { throw boom; } }),
    (e) => e === boom,
  );
  assert.throws(
    () => findAffected(options({ projects: [{ get name() { throw boom; } }] })),
    (e) => e === boom,
  );
});

test('undefined counts as absent, only the first argument is read', () => {
  // A complete record passes the reading; the analysis answers (or fails) after it, never with a reading error.
  const read = (value, ...rest) => {
    try {
      findAffected(value, ...rest);
      return 'ok';
    } catch (e) {
      return e.message;
    }
  };
  const plain = read(options());
  assert.equal(read(options({ head: undefined, enableProfiling: undefined })), plain);
  assert.equal(read(options(), 'ignored', 42), plain);
  assert.doesNotMatch(plain, /Missing field|on FindAffectedOptions/);
});

test('a huge sparse array fails on its first element, not on memory', () => {
  // Element 0 is undefined: reading its `name` raises the engine's own TypeError.
  assert.throws(() => findAffected(options({ projects: new Array(2 ** 32 - 1) })), TypeError);
  assert.throws(() => findAffected(options({ projects: [project({ implicitDependencies: new Array(2 ** 32 - 1) })] })), {
    code: 'StringExpected',
    message:
      'Failed to convert JavaScript value `undefined` into a string on NapiProject.implicitDependencies on FindAffectedOptions.projects',
  });
});

