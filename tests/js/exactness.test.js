'use strict';
// findAffected against known answers: a generated 50-package workspace whose expected affected
// sets come from the generator's own graph of uses, one change at a time. The generator's graph
// is first checked against TypeScript's view of the same sources, so that a wrong answer here is
// the analysis's and not the fixture's.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { after, before, test } = require('node:test');
const ts = require('typescript');
const { TempRepo } = require('../fixtures/repo');
const { generate } = require('../fixtures/generated_monorepo');
const { discoverProjects, findAffected } = require('../..');

const generated = generate({ packages: 50, seed: 7 });
let repo;

before(() => {
  repo = TempRepo.create({ files: generated.files, prefix: 'talvek-exact-' });
  repo.commit('base');
});
after(() => repo?.destroy());

// Top-level declarations by the generator's ids: "path#name", "default" for the default export.
function declarationId(root, statement) {
  if (!ts.isFunctionDeclaration(statement) && !ts.isInterfaceDeclaration(statement)) return null;
  const rel = path.relative(root, statement.getSourceFile().fileName);
  return `${rel}#${statement.name ? statement.name.text : 'default'}`;
}

function topLevel(node) {
  let n = node;
  while (n.parent && !ts.isSourceFile(n.parent)) n = n.parent;
  return n.parent ? n : null;
}

test('the generated workspace is deterministic, type-checks, and its uses are the compiler\'s', () => {
  assert.deepEqual(generate({ packages: 50, seed: 7 }), generated);
  assert.notDeepEqual(generate({ packages: 50, seed: 8 }).files, generated.files);

  const root = repo.dir;
  const rootNames = Object.keys(generated.files).filter((f) => f.endsWith('.ts')).map((f) => path.join(root, f));
  const program = ts.createProgram(rootNames, {
    target: ts.ScriptTarget.ES2020,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    lib: ['lib.es2020.d.ts'],
    types: [],
    strict: true,
    noEmit: true,
    baseUrl: root,
    paths: { '@gen/*': ['packages/*/src/index.ts'] },
  });
  const diagnostics = ts.getPreEmitDiagnostics(program).map((d) => ts.flattenDiagnosticMessageText(d.messageText, '\n'));
  assert.deepEqual(diagnostics, []);

  // Every identifier inside a top-level declaration that the checker binds to another top-level
  // declaration of the workspace is a use (a dynamic importer's `mod.f` included).
  const checker = program.getTypeChecker();
  const uses = new Set();
  for (const source of program.getSourceFiles()) {
    if (!source.fileName.startsWith(root)) continue;
    for (const statement of source.statements) {
      const user = declarationId(root, statement);
      if (!user) continue;
      const visit = (node) => {
        if (ts.isIdentifier(node)) {
          let symbol = checker.getSymbolAtLocation(node);
          if (symbol && symbol.flags & ts.SymbolFlags.Alias) symbol = checker.getAliasedSymbol(symbol);
          const declaration = symbol?.declarations?.[0];
          const owner = declaration && !ts.isSourceFile(declaration) ? topLevel(declaration) : null;
          const target = owner && owner.getSourceFile().fileName.startsWith(root) ? declarationId(root, owner) : null;
          if (target && target !== user) uses.add(`${user} -> ${target}`);
        }
        ts.forEachChild(node, visit);
      };
      ts.forEachChild(statement, visit);
    }
  }
  // A symbol used twice by one declaration (say, named and through a namespace) is one use.
  const edges = new Set(generated.edges.map(([u, t]) => `${u} -> ${t}`));
  assert.deepEqual([...uses].sort(), [...edges].sort());
});

test('each generated change affects exactly the packages that use the changed symbol', async (t) => {
  const projects = discoverProjects(repo.dir);
  assert.deepEqual(projects.map((p) => p.name).sort(), [...generated.packageNames].sort());
  for (const change of generated.changes) {
    await t.test(change.description, () => {
      repo.git('checkout', '--', '.');
      for (const [rel, text] of Object.entries(change.edit)) {
        if (text === null) fs.rmSync(repo.path(rel));
        else repo.write({ [rel]: text });
      }
      const { affectedProjects } = findAffected({ cwd: repo.dir, base: 'HEAD', projects });
      assert.deepEqual(affectedProjects, change.expected, change.description);
    });
  }
});
