'use strict';
// Our in-file references against TypeScript's: the comparison itself on a hand-written document,
// and our model on the generated corpus (the full corpora: node tests/oracle/references.js).

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const { compareCorpus, compareFile, corpusFiles, report, DEFAULT_INSPECT } = require('../oracle/references');
const { SingleFileService } = require('../oracle/typescript_references');

// Measured on the generated corpus (92.9%, 99.2% at name positions, 100% binding), less a
// margin of about one reference in a hundred; raise them as the model improves.
const MIN_AGREEMENT = 0.92;
const MIN_NAME_AGREEMENT = 0.98;
const MIN_BINDING_AGREEMENT = 0.99;

/** Byte offset of the `nth` (0-based) occurrence of `needle` in `text`. */
function at(text, needle, nth = 0) {
  let unit = -1;
  for (let i = 0; i <= nth; i++) unit = text.indexOf(needle, unit + 1);
  assert.ok(unit >= 0, `${needle} #${nth} not in the text`);
  return Buffer.byteLength(text.slice(0, unit));
}

test('the comparison reports missed, extra and misbound references at byte offsets', () => {
  // Non-ASCII text before every name, so UTF-16 positions and byte offsets differ.
  const text = "const é = '𝒳';\nconst a = é;\nfunction f(a: string) { return a + b; }\nlet b = a;\nf(a);\n";
  const doc = {
    file: 'x.ts', syntaxErrors: 0, semanticErrors: 0,
    symbols: [
      { name: 'é', declaration: { offset: at(text, 'é') }, references: [{ offset: at(text, 'é', 1) }] },
      // The `a` of `return a` bound to the outer `a`; the last `a` missed (unresolved).
      { name: 'a', declaration: { offset: at(text, 'a =') }, references: [{ offset: at(text, 'a +') }, { offset: at(text, 'a;') }] },
      { name: 'a', declaration: { offset: at(text, 'a:') }, references: [] },
      // An extra reference of `f` on the `let` keyword.
      { name: 'f', declaration: { offset: at(text, 'f(') }, references: [{ offset: at(text, 'f(', 1) }, { offset: at(text, 'let') }] },
      { name: 'b', declaration: { offset: at(text, 'b =') }, references: [{ offset: at(text, 'b;') }] },
    ],
    unresolved: [{ name: 'a', offset: at(text, 'a)') }],
  };
  const r = compareFile(new SingleFileService(), 'x.ts', text, doc);
  const differences = r.differences.map((d) => [d.side, d.name, d.line, d.column]).sort();
  assert.deepEqual(differences, [
    ['TS only (ours unresolved)', 'a', 5, 3],
    ['bound elsewhere', 'a', 3, 32],
    ['ours only', 'f', 4, 1],
  ]);
  // é: 1 common; a: 2 common + 1 missed; f: 1 common + 1 extra; b: 1 common.
  assert.deepEqual([r.common, r.union, r.bound, r.boundAgree], [5, 7, 5, 4]);
});

test('our references agree with TypeScript on the generated corpus', (t) => {
  const inspect = process.env.TALVEK_INSPECT || DEFAULT_INSPECT;
  if (!fs.existsSync(inspect)) {
    t.skip(`${inspect} is not built`);
    return;
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'talvek-oracle-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const totals = compareCorpus(corpusFiles('generated', dir), { inspect });
  const summary = report('generated', totals, { examples: 2, classes: 15 });
  assert.deepEqual(totals.failed, [], summary);
  assert.ok(totals.agreement >= MIN_AGREEMENT, summary);
  assert.ok(totals.nameAgreement >= MIN_NAME_AGREEMENT, summary);
  assert.ok(totals.bindingAgreement >= MIN_BINDING_AGREEMENT, summary);
});
