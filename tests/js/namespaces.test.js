'use strict';
// findAffected through namespaces used as values and through dynamic imports: a project is
// affected by the members it really reads, and by every export when the namespace escapes.

const assert = require('node:assert/strict');
const { test } = require('node:test');
const ts = require('typescript');
const { workspace, pkg, affected } = require('../fixtures/workspace');

const LIB = `export function foo() {
  return 1;
}

export function other() {
  return 2;
}
`;

// Each consumer package: its one source file.
const CONSUMERS = {
  jsx: ['src/index.tsx', "import * as L from '@w/lib';\nexport const View = () => <L.foo />;\n"],
  destructured: ['src/index.ts', "import * as L from '@w/lib';\nconst { foo } = L;\nexport const d = () => foo();\n"],
  indexed: ['src/index.ts', "import * as L from '@w/lib';\nexport const i = () => L['foo']();\n"],
  escapes: ['src/index.ts', "import * as L from '@w/lib';\nexport const e = () => Object.keys(L);\n"],
  // Passed on as a namespace, then read by the next project.
  api: ['src/index.ts', "import * as L from '@w/lib';\nexport { L as Lib };\n"],
  'api-user': ['src/index.ts', "import { Lib } from '@w/api';\nexport const u = () => Lib.foo();\n"],
  star: ['src/index.ts', "export * as Lib from '@w/lib';\n"],
  'star-user': ['src/index.ts', "import { Lib } from '@w/star';\nexport const s = () => Lib.other();\n"],
  // Dynamic imports bound to a name, taken apart, or escaping.
  lazy: ['src/index.ts', "export async function load() {\n  const m = await import('@w/lib');\n  return m.foo();\n}\n"],
  then: ['src/index.ts', "export const t = () => import('@w/lib').then(({ other }) => other());\n"],
  loader: ['src/index.ts', "export const routes = [() => import('@w/lib')];\n"],
};

// Consumers whose namespace escapes: every export counts for them, where TypeScript sees no
// reference at all.
const ESCAPING = ['@w/escapes', '@w/loader'];

// The projects where TypeScript's findReferences sees a use of `name` of the lib, over the same
// files in memory (`@w/x` resolved to packages/x/src/index.ts).
function typescriptUsers(files, name) {
  const sources = new Map(Object.entries(files).filter(([f]) => /\.tsx?$/.test(f)).map(([f, text]) => [`/w/${f}`, text]));
  const options = {
    jsx: ts.JsxEmit.Preserve, lib: ['lib.es2020.d.ts'], types: [], target: ts.ScriptTarget.ESNext, module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler, baseUrl: '/w', paths: { '@w/*': ['packages/*/src/index.ts'] },
  };
  // The libraries (for the Promise of `import()`) from the compiler's own files.
  const read = (f) => sources.get(f) ?? ts.sys.readFile(f);
  const host = {
    getCompilationSettings: () => options,
    getScriptFileNames: () => [...sources.keys()],
    getScriptVersion: () => '1',
    getScriptSnapshot: (f) => {
      const text = read(f);
      return text === undefined ? undefined : ts.ScriptSnapshot.fromString(text);
    },
    getCurrentDirectory: () => '/w',
    getDefaultLibFileName: (o) => ts.getDefaultLibFilePath(o),
    fileExists: (f) => sources.has(f) || ts.sys.fileExists(f),
    readFile: read,
  };
  const service = ts.createLanguageService(host);
  const lib = '/w/packages/lib/src/index.ts';
  const at = sources.get(lib).indexOf(`function ${name}`) + 'function '.length;
  const users = new Set();
  for (const group of service.findReferences(lib, at) ?? []) {
    for (const ref of group.references) {
      if (!ref.isDefinition) users.add(`@w/${ref.fileName.split('/')[3]}`);
    }
  }
  return users;
}

test('namespaces and dynamic imports: a project is affected by the members it uses', (t) => {
  const files = { ...pkg('lib'), 'packages/lib/src/index.ts': LIB };
  for (const [name, [file, text]] of Object.entries(CONSUMERS)) {
    Object.assign(files, pkg(name), { [`packages/${name}/${file}`]: text });
  }
  const repo = workspace(t, files);
  const cases = [
    { why: 'foo: read through JSX, a pattern, a string index, a re-exported namespace and a bound dynamic import',
      edit: LIB.replace('return 1;', 'return 10;'),
      expected: ['@w/api-user', '@w/destructured', '@w/escapes', '@w/indexed', '@w/jsx', '@w/lazy', '@w/lib',
        '@w/loader', '@w/star'] },
    { why: 'other: through export * as and a destructured then() callback',
      edit: LIB.replace('return 2;', 'return 20;'),
      expected: ['@w/escapes', '@w/lib', '@w/loader', '@w/star', '@w/star-user', '@w/then'] },
  ];
  for (const { why, edit, expected } of cases) {
    repo.git('checkout', '--', '.');
    repo.write({ 'packages/lib/src/index.ts': edit });
    assert.deepEqual(affected(repo), expected, why);
  }
  // The answers hold every project that TypeScript finds, and beyond them only the lib itself,
  // the escaping consumers and `star`, whose exports hand the namespace on.
  for (const [name, { expected }] of [['foo', cases[0]], ['other', cases[1]]]) {
    const users = typescriptUsers(files, name);
    assert.deepEqual([...users, '@w/lib', '@w/star', ...ESCAPING].sort(), expected, `TypeScript's users of ${name}`);
  }
});
