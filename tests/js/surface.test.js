'use strict';
// The module-surface scan against the tree-based extraction, file by file, through the developer
// program build/talvek-surface: on the generated monorepo, the oracle corpus and this repository's
// own JavaScript (tests, fixtures, benchmarks, examples). Every file must give the tree's import
// and export records exactly, or be one the scan declares itself unsure of.
const { test } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const { generate } = require('../fixtures/generated_monorepo');
const { writeGeneratedCorpus } = require('../oracle/corpus');

const ROOT = path.resolve(__dirname, '..', '..');
const TOOL = process.env.TALVEK_SURFACE || path.join(ROOT, 'build', 'talvek-surface');

function scan(dir) {
  const run = spawnSync(TOOL, [dir, '--rounds', '1'], { encoding: 'utf8', maxBuffer: 64 << 20 });
  const summary = /^mismatches (\d+) \(and (\d+) in files with parse errors\)\s+unsure (\d+)/m.exec(run.stdout);
  assert.ok(summary, `${run.stdout}\n${run.stderr}`);
  const files = Number(/^files (\d+)/m.exec(run.stdout)[1]);
  return { status: run.status, output: run.stdout, files, mismatches: Number(summary[1]), unsure: Number(summary[3]) };
}

test('the scan reads what the tree reads on the fixtures and the repository', (t) => {
  if (!fs.existsSync(TOOL)) {
    t.skip(`${TOOL} is not built`);
    return;
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'talvek-surface-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const { files } = generate({ packages: 50, seed: 7 });
  for (const [name, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, 'generated', name)), { recursive: true });
    fs.writeFileSync(path.join(dir, 'generated', name), text);
  }
  writeGeneratedCorpus(path.join(dir, 'corpus'));

  const generated = scan(dir);
  assert.equal(generated.mismatches, 0, generated.output);
  assert.equal(generated.status, 0, generated.output);
  assert.ok(generated.files > 300, generated.output);
  // The generated sources use only plain ES module forms: the scan reads all of them.
  const unsureGenerated = generated.output.split('\n').filter((l) => l.startsWith('unsure generated/'));
  assert.deepEqual(unsureGenerated, []);

  for (const sub of ['tests', 'bench', 'examples', 'bin']) {
    const own = scan(path.join(ROOT, sub));
    assert.equal(own.mismatches, 0, own.output);
    assert.equal(own.status, 0, own.output);
  }
});
