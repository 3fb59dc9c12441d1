'use strict';
// The errors of every function: `code` (the Node-API status name), `kind` (what the error is
// about) and the message, the same whether thrown by the sync form or rejected by the async one.

const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const { TempRepo, GIT_ENV } = require('../fixtures/repo');
const { workspace, pkg } = require('../fixtures/workspace');
const talvek = require('../..');

const project = { name: 'a', sourceRoot: 'packages/a', implicitDependencies: [], targets: [] };

// What the sync form throws, or null; and what the async form rejects with (it never throws).
function thrown(name, argument) {
  try {
    talvek[name](argument);
    return null;
  } catch (error) {
    return error;
  }
}
async function rejected(name, argument) {
  let promise;
  assert.doesNotThrow(() => { promise = talvek[`${name}Async`](argument); });
  return promise.then(() => null, (error) => error);
}
const shape = (error) => error && { isError: error instanceof Error, code: error.code, kind: error.kind, message: error.message };

test('errors of the sync and the async forms: code, kind and message, by case', async (t) => {
  const repo = workspace(t, { ...pkg('a') });
  const plain = TempRepo.create({ init: false, files: { 'package.json': { name: 'plain' } } });
  const brokenYaml = TempRepo.create({ init: false, files: { 'package.json': { name: 'r' }, 'pnpm-workspace.yaml': 'packages: [\n' } });
  t.after(() => [plain, brokenYaml].forEach((r) => r.destroy()));
  // A bare clone has every commit and no work tree to read the sources from.
  const bare = path.join(os.tmpdir(), `talvek-bare-${process.pid}.git`);
  execFileSync('git', ['clone', '-q', '--bare', repo.dir, bare], { env: GIT_ENV });
  t.after(() => fs.rmSync(bare, { recursive: true, force: true }));
  const missing = path.join(os.tmpdir(), 'talvek-no-such-dir', 'x');
  const options = (overrides) => ({ cwd: repo.dir, base: 'main', projects: [project], ...overrides });

  const cases = [
    ['an option of the wrong type', 'findAffected', options({ cwd: 5 }), 'StringExpected', 'InvalidArgument',
      'Failed to convert JavaScript value `5` into a string on FindAffectedOptions.cwd'],
    ['a project field of the wrong type', 'findAffected', options({ projects: [{ ...project, targets: [7] }] }),
      'StringExpected', 'InvalidArgument',
      'Failed to convert JavaScript value `7` into a string on NapiProject.targets on FindAffectedOptions.projects'],
    ['a missing option', 'findAffected', { cwd: repo.dir, base: 'main' }, 'InvalidArg', 'InvalidArgument',
      'Missing field `projects`'],
    ['an unknown strategy', 'findAffected', options({ lockfileStrategy: 'some' }), 'GenericFailure', 'InvalidArgument',
      "Invalid lockfile strategy 'some'. Expected: none, direct, full"],
    ['an unknown revision', 'findAffected', options({ base: 'no-such-branch' }), 'GenericFailure', 'UnknownRevision',
      "'no-such-branch' is not a revision"],
    ['a directory that is not a git repository', 'findAffected', options({ cwd: plain.dir }), 'GenericFailure', 'NotAGitRepository',
      /^Git rev-parse failed for 'main': fatal: not a git repository/],
    ['a missing cwd', 'findAffected', options({ cwd: missing }), 'GenericFailure', 'InvalidConfiguration',
      `Invalid configuration: cannot resolve workspace root ${missing}: No such file or directory (os error 2)`],
    ['no options', 'findAffected', undefined, 'ObjectExpected', 'InvalidArgument',
      'Failed to convert JavaScript value `undefined` into an object'],
    ['null options', 'findAffected', null, 'ObjectExpected', 'InvalidArgument', 'Failed to convert JavaScript value `null` into an object'],
    ['options that are a string', 'findAffected', 'x', 'ObjectExpected', 'InvalidArgument', 'Failed to convert JavaScript value `"x"` into an object'],
    ['a bare repository, with a head', 'findAffected', options({ cwd: bare, head: 'main' }), 'GenericFailure', 'InvalidConfiguration',
      `Invalid configuration: ${fs.realpathSync(bare)} is not in the work tree of a repository (a bare repository?): the sources cannot be read`],
    ['a root that is a file', 'discoverProjects', '/dev/null', 'GenericFailure', 'InvalidConfiguration',
      'Invalid configuration: cannot resolve workspace root /dev/null: Not a directory (os error 20)'],
    ['a cwd that is a file', 'findAffected', options({ cwd: '/dev/null' }), 'GenericFailure', 'InvalidConfiguration',
      'Invalid configuration: cannot resolve workspace root /dev/null: Not a directory (os error 20)'],
    ['a root that is no string', 'discoverProjects', 5, 'StringExpected', 'InvalidArgument',
      'Failed to convert JavaScript value `5` into a string'],
    ['a missing root', 'discoverProjects', missing, 'GenericFailure', 'InvalidConfiguration',
      `Invalid configuration: cannot resolve workspace root ${missing}: No such file or directory (os error 2)`],
    ['a workspace file that does not parse', 'discoverProjects', brokenYaml.dir, 'GenericFailure', 'Parse',
      /^Parse error: Failed to parse pnpm-workspace\.yaml: /],
  ];
  for (const [what, name, argument, code, kind, message] of cases) {
    const sync = thrown(name, argument);
    assert.ok(sync instanceof Error, `${what}: ${name} did not throw an Error`);
    assert.deepEqual([sync.code, sync.kind], [code, kind], what);
    if (typeof message === 'string') assert.equal(sync.message, message, what);
    else assert.match(sync.message, message, what);
    assert.deepEqual(shape(await rejected(name, argument)), shape(sync), `${what}: ${name}Async`);
  }

  // setLogLevel has no async form.
  for (const [level, code, message] of [
    ['loud', 'InvalidArg', 'Invalid log level "loud". Expected: off, warn, debug'],
    ['', 'InvalidArg', 'Invalid log level "". Expected: off, warn, debug'],
    [2, 'StringExpected', 'Failed to convert JavaScript value `2` into a string'],
  ]) {
    assert.deepEqual(shape(thrown('setLogLevel', level)), { isError: true, code, kind: 'InvalidArgument', message });
  }
});

test('a JavaScript exception raised while the options are read reaches the caller as it is, in both forms', async (t) => {
  const boom = new Error('getter failed');
  const cases = [
    [{ get cwd() { throw boom; } }, (e) => e === boom],
    [{ cwd: '/tmp', base: 'main', projects: [{ get name() { throw boom; } }] }, (e) => e === boom],
  ];
  for (const [argument, check] of cases) {
    assert.throws(() => talvek.findAffected(argument), check);
    assert.ok(check(await rejected('findAffected', argument)));
  }
  // No exception is left pending behind: the next call answers.
  const empty = TempRepo.create({ init: false });
  t.after(() => empty.destroy());
  assert.deepEqual(await talvek.discoverProjectsAsync(empty.dir), []);
});
