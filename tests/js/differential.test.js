'use strict';
// The default analysis (files parsed as the trace reaches them) against the full one
// (fullAnalysis: true, every file parsed first) on the generated exactness workspace, one change
// at a time; and the wrapper of tests/fixtures/differential.js, which asks every call of a test
// run both ways, on made-up answers.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { after, before, test } = require('node:test');
const { TempRepo } = require('../fixtures/repo');
const { generate } = require('../fixtures/generated_monorepo');
const { differential } = require('../fixtures/differential');
const { discoverProjects, findAffected } = require('../..');

const answer = (affectedProjects, warnings = []) => ({ affectedProjects, warnings });
const thrower = (code, message) => () => {
  throw Object.assign(new Error(message), { code });
};

/** A findAffected that answers `lazy` or `full` (a value, or a function that throws) and records its calls' options, inherited ones too. */
function fake(lazy, full) {
  const calls = [];
  const fn = (options) => {
    const seen = options === null || typeof options !== 'object' || Array.isArray(options) ? options : {};
    if (seen !== options) for (const key in options) seen[key] = options[key];
    calls.push(seen);
    const r = options?.fullAnalysis ? full : lazy;
    return typeof r === 'function' ? r() : r;
  };
  return { fn, calls };
}

test('the differential wrapper passes equal answers and equal errors on, and fails on any difference', () => {
  const options = { cwd: '/w', base: 'main', projects: [] };
  const differ = /the lazy and the full analysis differ for \{"cwd":"\/w","base":"main"\}/;
  const cases = [
    // [what, lazy, full, the wrapped call's error (null: it returns the lazy answer)]
    ['equal answers', answer(['a', 'b'], ['w']), answer(['a', 'b'], ['w']), null],
    ['a project more', answer(['a']), answer(['a', 'b']), /lazy: \{"affectedProjects":\["a"\],"warnings":\[\]\}\n {2}full: \{"affectedProjects":\["a","b"\]/],
    ['a project fewer', answer(['a', 'b']), answer(['b']), differ],
    ['a warning more', answer(['a']), answer(['a'], ['w']), differ],
    ['warnings in another order', answer(['a'], ['x', 'y']), answer(['a'], ['y', 'x']), differ],
    ['the same error', thrower('InvalidArg', 'no base'), thrower('InvalidArg', 'no base'), { code: 'InvalidArg', message: 'no base' }],
    ['another message', thrower('GenericFailure', 'a'), thrower('GenericFailure', 'b'), /lazy: threw GenericFailure: a\n {2}full: threw GenericFailure: b/],
    ['another code', thrower('GenericFailure', 'a'), thrower('InvalidArg', 'a'), differ],
    ['only the full one throws', answer(['a']), thrower('GenericFailure', 'x'), /full: threw GenericFailure: x/],
    ['only the lazy one throws', thrower('GenericFailure', 'x'), answer(['a']), /lazy: threw GenericFailure: x/],
  ];
  for (const [what, lazy, full, error] of cases) {
    const { fn, calls } = fake(lazy, full);
    const wrapped = differential(fn);
    if (error) assert.throws(() => wrapped(options), error, what);
    else assert.deepEqual(wrapped(options), lazy, what);
    assert.deepEqual(calls, [options, { ...options, fullAnalysis: true, explain: true }], what);
  }
  // The full call's reasons are left out of the comparison; a call that asks for them itself
  // gets them compared.
  const explained = (reasons) => ({ ...answer(['a']), reasons, notAffected: [] });
  assert.deepEqual(differential(fake(answer(['a']), explained({ a: {} })).fn)(options), answer(['a']));
  const asked = { ...options, explain: true };
  assert.deepEqual(differential(fake(explained({ a: {} }), explained({ a: {} })).fn)(asked), explained({ a: {} }));
  assert.throws(() => differential(fake(explained({ a: {} }), explained({})).fn)(asked), /differ/);
});

test('the differential wrapper asks once when the call names fullAnalysis or has no options object', () => {
  for (const options of [{ cwd: '/w', fullAnalysis: false }, { cwd: '/w', fullAnalysis: true }, undefined, 'x', [1]]) {
    const { fn, calls } = fake(answer(['a']), answer(['b']));
    differential(fn)(options);
    assert.deepEqual(calls, [options]);
  }
});

const generated = generate({ packages: 50, seed: 7 });
let repo;

before(() => {
  repo = TempRepo.create({ files: generated.files, prefix: 'talvek-differential-' });
  repo.commit('base');
});
after(() => repo?.destroy());

test('the default and the full analysis give the same answer for each generated change, in the working tree and committed', async (t) => {
  const projects = discoverProjects(repo.dir);
  const both = (options) => [findAffected(options), findAffected({ ...options, fullAnalysis: true })];
  for (const change of generated.changes) {
    await t.test(change.description, () => {
      repo.git('checkout', '-q', '-f', 'main');
      for (const [rel, text] of Object.entries(change.edit)) {
        if (text === null) fs.rmSync(repo.path(rel));
        else repo.write({ [rel]: text });
      }
      const [lazy, full] = both({ cwd: repo.dir, base: 'HEAD', projects });
      assert.deepEqual(lazy, full, 'working tree');
      // Committed, and checked out detached.
      repo.git('checkout', '-q', '--detach');
      const head = repo.commit(change.description);
      const [lazyCommitted, fullCommitted] = both({ cwd: repo.dir, base: 'main', head, projects });
      assert.deepEqual(lazyCommitted, fullCommitted, 'committed');
      assert.deepEqual(lazyCommitted, lazy, 'committed and in the working tree');
    });
  }
});
