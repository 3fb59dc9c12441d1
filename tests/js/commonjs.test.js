'use strict';
// CommonJS modules and the TypeScript declarations that have no plain name (namespaces, enums,
// destructured and default-exported values), through the real add-on and real git: a change
// reaches the projects that use what changed, and only those.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { TempRepo, filesOf } = require('../fixtures/repo');
const { discoverProjects, findAffected } = require('../..');
const { workspace, pkg, affected } = require('../fixtures/workspace');

// Applies each edit (a replacement in one file) to a clean working tree and compares the answer.
function expectAnswers(repo, cases) {
  for (const { file, from, to, expected, why } of cases) {
    repo.git('checkout', '--', '.');
    const text = fs.readFileSync(path.join(repo.dir, file), 'utf8');
    assert.ok(text.includes(from), `${why}: the fixture holds ${from}`);
    repo.write({ [file]: text.replace(from, to) });
    assert.deepEqual(affected(repo), expected, why);
  }
}

const LIB = `function add(a, b) {
  return a + b;
}

function sub(a, b) {
  return a - b;
}

exports.mul = function (a, b) {
  return a * b;
};

module.exports.add = add;
module.exports.sub = sub;
`;

const CONFIG = `function port() {
  return 80;
}

function host() {
  return 'localhost';
}

module.exports = { port, host };
`;

const API = `const api = {
  ping: () => 'pong',
};

api.time = function () {
  return 1;
};

module.exports = api;
`;

test('CommonJS: require and module.exports are followed like imports and exports', (t) => {
  const repo = workspace(t, {
    ...pkg('lib'),
    'packages/lib/src/index.js': LIB,
    ...pkg('config'),
    'packages/config/src/index.cjs': CONFIG,
    // Destructured, then passed on through exports.three to `chain`.
    ...pkg('destr'),
    'packages/destr/src/index.cjs': "const { add } = require('@w/lib');\nexports.three = () => add(1, 2);\n",
    ...pkg('chain'),
    'packages/chain/src/index.js': "const { three } = require('@w/destr');\nmodule.exports = { nine: () => three() * 3 };\n",
    // A namespace used through one member.
    ...pkg('ns'),
    'packages/ns/src/index.js': "const lib = require('@w/lib');\nmodule.exports = function twice(x) {\n  return lib.sub(x, x);\n};\n",
    // TypeScript's import-equals.
    ...pkg('ts'),
    'packages/ts/src/index.ts': "import lib = require('@w/lib');\nexport const six = lib.mul(2, 3);\n",
    // A member read off an unbound require inside a function.
    ...pkg('inline'),
    'packages/inline/src/index.js': "function later() {\n  return require('@w/lib').add(1, 1);\n}\nmodule.exports = { later };\n",
    // The module value itself escapes: every export counts.
    ...pkg('whole'),
    'packages/whole/src/index.js': "const lib = require('@w/lib');\nmodule.exports = (f) => f(lib);\n",
    ...pkg('escape'),
    'packages/escape/src/index.js': "exports.run = (f) => f(require('@w/lib'));\n",
    // An ES default import of a CommonJS module is its module value.
    ...pkg('esm'),
    'packages/esm/src/index.ts': "import lib from '@w/lib';\nexport const s = lib.sub(1, 2);\n",
    // Members of an exported object literal.
    ...pkg('port'),
    'packages/port/src/index.js': "const { port } = require('@w/config');\nexports.url = () => `http://x:${port()}`;\n",
    ...pkg('host'),
    'packages/host/src/index.js': "const config = require('@w/config');\nexports.name = () => config.host();\n",
    // module.exports assigned from a local object and its members.
    ...pkg('api'),
    'packages/api/src/index.js': API,
    ...pkg('pinger'),
    'packages/pinger/src/index.js': "const { ping } = require('@w/api');\nexports.p = () => ping();\n",
    ...pkg('timer'),
    'packages/timer/src/index.js': "const api = require('@w/api');\nexports.t = () => api.time();\n",
    // An ES module required without a binding: its member read, or its value passed on.
    ...pkg('esmlib'),
    'packages/esmlib/src/index.ts': 'export function foo() {\n  return 1;\n}\n\nexport function bar() {\n  return 2;\n}\n',
    ...pkg('esmmember'),
    'packages/esmmember/src/index.js': "exports.x = () => require('@w/esmlib').foo();\n",
    ...pkg('esmescape'),
    'packages/esmescape/src/index.js': "exports.run = (f) => f(require('@w/esmlib'));\n",
  });
  const lib = (from, to) => ({ file: 'packages/lib/src/index.js', from, to });
  const config = (from, to) => ({ file: 'packages/config/src/index.cjs', from, to });
  expectAnswers(repo, [
    { why: 'add: destructured, inline, and through destr to chain', ...lib('a + b', 'b + a'),
      expected: ['@w/chain', '@w/destr', '@w/escape', '@w/esm', '@w/inline', '@w/lib', '@w/whole'] },
    { why: 'sub: through the namespace member', ...lib('a - b', '-(b - a)'),
      expected: ['@w/escape', '@w/esm', '@w/lib', '@w/ns', '@w/whole'] },
    { why: 'mul: an exports.name function, through import-equals', ...lib('a * b', 'b * a'),
      expected: ['@w/escape', '@w/esm', '@w/lib', '@w/ts', '@w/whole'] },
    { why: 'mul deleted: found in the base revision', ...lib('exports.mul = function (a, b) {\n  return a * b;\n};\n', ''),
      expected: ['@w/escape', '@w/esm', '@w/lib', '@w/ts', '@w/whole'] },
    { why: 'port: one property of module.exports = { ... }', ...config('return 80;', 'return 81;'),
      expected: ['@w/config', '@w/port'] },
    { why: 'host: read through the namespace', ...config("'localhost'", "'127.0.0.1'"),
      expected: ['@w/config', '@w/host'] },
    { why: 'a property of the object module.exports is assigned from', file: 'packages/api/src/index.js',
      from: "'pong'", to: "'PONG'", expected: ['@w/api', '@w/pinger'] },
    { why: 'a member assigned to that object', file: 'packages/api/src/index.js', from: 'return 1;', to: 'return 2;',
      expected: ['@w/api', '@w/timer'] },
    { why: 'an ES module required inline: the member read, and the value passed on', file: 'packages/esmlib/src/index.ts',
      from: 'return 1;', to: 'return 3;', expected: ['@w/esmescape', '@w/esmlib', '@w/esmmember'] },
    { why: 'another export of it: only where the value is passed on', file: 'packages/esmlib/src/index.ts',
      from: 'return 2;', to: 'return 4;', expected: ['@w/esmescape', '@w/esmlib'] },
  ]);
});

const TYPES = `export namespace Shapes {
  export function area(r: number) {
    return r * r;
  }
}

export function make() {
  return 1;
}
export namespace make {
  export const version = 1;
}

export enum Color {
  Red = 1,
  Blue = 2,
}

const settings = { host: 'a', port: 1 };
export const { host, port } = settings;

const base = 10;
export default { base, twice: () => base * 2 };
`;

test('namespaces, merged namespaces, enums, destructured exports and default expressions have symbols', (t) => {
  const repo = workspace(t, {
    ...pkg('types'),
    'packages/types/src/index.ts': TYPES,
    ...pkg('shapes'),
    'packages/shapes/src/index.ts': "import { Shapes } from '@w/types';\nexport const a = Shapes.area(2);\n",
    ...pkg('merged'),
    'packages/merged/src/index.ts': "import { make } from '@w/types';\nexport const v = make.version;\n",
    ...pkg('color'),
    'packages/color/src/index.ts': "import { Color } from '@w/types';\nexport const c = Color.Blue;\n",
    ...pkg('host'),
    'packages/host/src/index.ts': "import { host } from '@w/types';\nexport const h = host;\n",
    ...pkg('def'),
    'packages/def/src/index.ts': "import d from '@w/types';\nexport const b = d.twice();\n",
  });
  const types = (from, to) => ({ file: 'packages/types/src/index.ts', from, to });
  expectAnswers(repo, [
    { why: 'a function inside an exported namespace', ...types('r * r', 'r * r * 3'), expected: ['@w/shapes', '@w/types'] },
    { why: 'a member of a namespace merged with a function', ...types('version = 1', 'version = 2'),
      expected: ['@w/merged', '@w/types'] },
    { why: 'an enum member', ...types('Blue = 2', 'Blue = 3'), expected: ['@w/color', '@w/types'] },
    { why: 'the object a destructured export comes from', ...types("host: 'a'", "host: 'b'"),
      expected: ['@w/host', '@w/types'] },
    { why: 'a constant used in export default', ...types('base = 10', 'base = 11'), expected: ['@w/def', '@w/types'] },
  ]);
});

// The npm lockfile fixture of tests/js/lockfile.test.js, with app-a loading debug by require:
// only the transitive ms moved, below debug.
test('the lockfile phase sees packages loaded with require', (t) => {
  const fixtures = path.join(__dirname, '..', 'fixtures', 'lockfiles', 'npm');
  const files = filesOf(path.join(fixtures, 'base'));
  const repo = TempRepo.create({
    files: {
      ...files,
      'packages/app-a/src/index.js':
        "const createDebug = require('debug');\n\nfunction log(text) {\n  createDebug('app-a')(text);\n}\n\nmodule.exports = { log, version: 1 };\n",
      'packages/app-c/package.json': JSON.stringify({ name: 'app-c', dependencies: { 'app-a': '*' } }),
      'packages/app-c/src/index.js': "const { log } = require('app-a');\nexports.run = () => log('run');\n",
      'packages/app-d/package.json': JSON.stringify({ name: 'app-d', dependencies: { 'app-a': '*' } }),
      'packages/app-d/src/index.js': "const { version } = require('app-a');\nexports.v = version;\n",
    },
  });
  repo.commit('base');
  t.after(() => repo.destroy());
  repo.write({ 'package-lock.json': fs.readFileSync(path.join(fixtures, 'head', 'package-lock.json'), 'utf8') });
  const run = (lockfileStrategy) =>
    findAffected({ cwd: repo.dir, base: 'main', projects: discoverProjects(repo.dir), lockfileStrategy }).affectedProjects;
  assert.deepEqual(run('direct'), ['app-a']);
  assert.deepEqual(run('full'), ['app-a', 'app-c']);
});
