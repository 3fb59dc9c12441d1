'use strict';
// What the host process does around a call must not change or break it: its environment written
// on another thread while a worker calls, git variables that point at another repository.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const { Worker } = require('node:worker_threads');
const { TempRepo } = require('../fixtures/repo');
const { discoverProjects, findAffected } = require('../..');

function workspace(t) {
  const repo = TempRepo.create({
    files: {
      'package.json': { name: 'root', private: true, workspaces: ['packages/*'] },
      'packages/a/package.json': { name: 'a' },
      'packages/a/src/index.ts': 'export const a = 1;\n',
      'packages/b/package.json': { name: 'b' },
      'packages/b/src/index.ts': "import { a } from 'a';\nexport const b = a;\n",
    },
  });
  repo.commit('base');
  repo.write({ 'packages/a/src/index.ts': 'export const a = 2;\n' });
  t.after(() => repo.destroy());
  return repo;
}

test('a worker calls while the main thread keeps writing process.env: every call answers', async (t) => {
  const repo = workspace(t);
  const worker = new Worker(
    `
    const { parentPort, workerData } = require('node:worker_threads');
    const talvek = require(workerData.addon);
    const answers = [];
    for (let i = 0; i < workerData.calls; i++) {
      try {
        answers.push(talvek.findAffected({ cwd: workerData.dir, base: 'main', projects: talvek.discoverProjects(workerData.dir), cache: false }).affectedProjects.join(','));
      } catch (error) {
        answers.push('threw ' + error.message);
      }
    }
    parentPort.postMessage(answers);
    `,
    { eval: true, workerData: { addon: path.join(__dirname, '..', '..'), dir: repo.dir, calls: 25 } },
  );
  let done = false;
  const answers = new Promise((resolve, reject) => {
    worker.on('message', (message) => {
      done = true;
      resolve(message);
    });
    worker.on('error', reject);
  });
  // Writes (and removals, which move the C library's environ) until the worker is done.
  const keys = Array.from({ length: 64 }, (_, i) => `TALVEK_ENV_CHURN_${i}`);
  t.after(() => keys.forEach((key) => delete process.env[key]));
  let round = 0;
  await new Promise((resolve) => {
    const churn = () => {
      for (let i = 0; i < 2000; i++) {
        const key = keys[(round + i) % keys.length];
        if (i % 3 === 0) delete process.env[key];
        else process.env[key] = 'x'.repeat(i % 200);
      }
      round++;
      if (done) resolve();
      else setImmediate(churn);
    };
    churn();
  });
  assert.deepEqual(await answers, Array(25).fill('a,b'));
});

test('GIT_DIR, GIT_WORK_TREE and GIT_INDEX_FILE of the host do not point the analysis at another repository', (t) => {
  const repo = workspace(t);
  const other = TempRepo.create({ files: { 'packages/b/src/index.ts': 'export const b = 0;\n' } });
  t.after(() => other.destroy());
  other.commit('base');
  other.write({ 'packages/b/src/index.ts': 'export const b = 1;\n' });
  const saved = { GIT_DIR: process.env.GIT_DIR, GIT_WORK_TREE: process.env.GIT_WORK_TREE, GIT_INDEX_FILE: process.env.GIT_INDEX_FILE };
  t.after(() => {
    for (const [key, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[key];
      else process.env[key] = value;
    }
  });
  const projects = discoverProjects(repo.dir);
  Object.assign(process.env, {
    GIT_DIR: path.join(other.dir, '.git'),
    GIT_WORK_TREE: other.dir,
    GIT_INDEX_FILE: path.join(other.dir, '.git', 'index'),
  });
  assert.deepEqual(findAffected({ cwd: repo.dir, base: 'main', projects, cache: false }).affectedProjects, ['a', 'b']);
});

test('no program that the repository configuration names runs, and its text conversion moves no line', (t) => {
  const repo = workspace(t);
  const marker = path.join(repo.dir, '..', `talvek-ran-${path.basename(repo.dir)}`);
  t.after(() => fs.rmSync(marker, { force: true }));
  const script = path.join(repo.dir, '..', `talvek-tool-${path.basename(repo.dir)}.sh`);
  // A converter that leaves a mark and shifts every line down by two.
  fs.writeFileSync(script, `#!/bin/sh\ntouch '${marker}'\nprintf 'x\\ny\\n'\ncat "$@"\n`, { mode: 0o755 });
  t.after(() => fs.rmSync(script, { force: true }));
  for (const [key, value] of [
    ['diff.shift.textconv', script],
    ['diff.shift.command', script],
    ['diff.external', script],
    ['core.fsmonitor', script],
  ]) {
    repo.git('config', key, value);
  }
  fs.writeFileSync(path.join(repo.dir, '.gitattributes'), '*.ts diff=shift\n');
  // b uses `a` on line 2: a change on line 1 of a must still be read as line 1.
  const result = findAffected({ cwd: repo.dir, base: 'main', projects: discoverProjects(repo.dir), cache: false, explain: true });
  assert.deepEqual(result.affectedProjects, ['a', 'b']);
  assert.equal(result.reasons.b.changed.line, 1);
  assert.equal(fs.existsSync(marker), false, 'a program of the configuration ran');
});

// b imports from a; each case puts an importer c that the scan cannot read as it is.
test('importers that are not UTF-8, too large or unreadable still count, decoded or widened with a warning', (t) => {
  const isRoot = process.getuid?.() === 0;
  const utf16 = (text) => Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]);
  const importer = "import { a } from 'a';\nexport const c = a; // ";
  const cases = [
    { what: 'a Latin-1 byte in a comment', write: (file) => fs.writeFileSync(file, Buffer.concat([Buffer.from(importer), Buffer.from([0xe9, 0x0a])])), expected: ['a', 'b', 'c'], warned: false },
    { what: 'UTF-16 with a byte-order mark', write: (file) => fs.writeFileSync(file, utf16(`${importer}\u00e9\n`)), expected: ['a', 'b', 'c'], warned: false },
    { what: 'a sparse file of 1 TiB', write: (file) => { fs.writeFileSync(file, importer); fs.truncateSync(file, 2 ** 40); }, expected: ['a', 'b', 'c'], warned: /Could not read packages\/c\/src\/index\.ts \(.*is larger than 8388608 bytes\)/ },
    { what: 'a file over a limit set lower', options: { maxFileSize: 16 }, write: (file) => fs.writeFileSync(file, importer), expected: ['a', 'b', 'c'], warned: /is larger than 16 bytes/ },
    // Root reads a file of mode 000 all the same.
    ...(isRoot ? [] : [{ what: 'mode 000', write: (file) => { fs.writeFileSync(file, importer); fs.chmodSync(file, 0); }, expected: ['a', 'b', 'c'], warned: /Could not read packages\/c\/src\/index\.ts \(Permission denied/ }]),
  ];
  for (const c of cases) {
    const repo = workspace(t);
    repo.write({ 'packages/c/package.json': { name: 'c' } });
    const file = path.join(repo.dir, 'packages/c/src/index.ts');
    fs.mkdirSync(path.dirname(file), { recursive: true });
    c.write(file);
    t.after(() => fs.rmSync(file, { force: true }));
    const result = findAffected({ cwd: repo.dir, base: 'main', projects: discoverProjects(repo.dir), cache: false, ...(c.options ?? {}) });
    assert.deepEqual(result.affectedProjects, c.expected, c.what);
    if (c.warned) assert.match(result.warnings.join('\n'), c.warned, c.what);
    else assert.deepEqual(result.warnings, [], c.what);
  }
});

test('a source root outside the workspace is not walked: the project root is read instead, with a warning', (t) => {
  const repo = workspace(t);
  const project = (name, sourceRoot, root) => ({ name, sourceRoot, root, implicitDependencies: [], targets: [] });
  const cases = [
    { sourceRoot: '/usr', root: 'packages/b', warning: /The source root "\/usr" of project b is outside the workspace: its root "packages\/b" is read instead/ },
    { sourceRoot: '../..', root: 'packages/b', warning: /The source root "\.\.\/\.\." of project b is outside/ },
    { sourceRoot: 'packages/../../elsewhere', root: '../elsewhere', warning: /of project b is outside the workspace: none of its files is read/ },
  ];
  for (const c of cases) {
    const projects = [project('a', 'packages/a/src', 'packages/a'), project('b', c.sourceRoot, c.root)];
    const result = findAffected({ cwd: repo.dir, base: 'main', projects, cache: false });
    assert.match(result.warnings.join('\n'), c.warning, c.sourceRoot);
    // b's file imports a's changed name: b is affected wherever b's files are read.
    assert.deepEqual(result.affectedProjects, c.root.startsWith('..') ? ['a'] : ['a', 'b'], c.sourceRoot);
  }
});

test('sources that the attributes call binary are diffed as text all the same', (t) => {
  for (const attributes of ['*.ts -diff\n', '*.ts binary\n', 'packages/a/** diff=none -text\n']) {
    const repo = TempRepo.create({
      files: {
        '.gitattributes': attributes,
        'package.json': { name: 'root', private: true, workspaces: ['packages/*'] },
        'packages/a/package.json': { name: 'a' },
        'packages/a/src/index.ts': 'export const a = 1;\nexport const other = 1;\n',
        'packages/b/package.json': { name: 'b' },
        'packages/b/src/index.ts': "import { a } from 'a';\nexport const b = a;\n",
        'packages/c/package.json': { name: 'c' },
        'packages/c/src/index.ts': "import { other } from 'a';\nexport const c = other;\n",
        'packages/c/src/logo.png': Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 1, 2]).toString('latin1'),
      },
    });
    t.after(() => repo.destroy());
    repo.commit('base');
    const base = repo.git('rev-parse', 'HEAD').trim();
    // Only `a` changes (b uses it, c does not); the image stays an image.
    repo.write({ 'packages/a/src/index.ts': 'export const a = 2;\nexport const other = 1;\n', 'packages/c/src/logo.png': '\u0089PNG\u0000\u0003' });
    for (const head of [undefined, 'HEAD']) {
      if (head) repo.commit('change');
      const result = findAffected({ cwd: repo.dir, base, head, projects: discoverProjects(repo.dir), cache: false });
      assert.deepEqual(result.affectedProjects, ['a', 'b', 'c'], `${attributes} ${head ?? 'work tree'}`);
    }
    // Without the image, c is left out: the change is narrowed to `a`.
    repo.write({ 'packages/a/src/index.ts': 'export const a = 3;\nexport const other = 1;\n' });
    const narrowed = findAffected({ cwd: repo.dir, base: 'HEAD', projects: discoverProjects(repo.dir), cache: false });
    assert.deepEqual(narrowed.affectedProjects, ['a', 'b'], attributes);
  }
});

test("a worker terminated during a long synchronous call ends long before the call would have", async (t) => {
  // Every file parsed (fullAnalysis): a call of a second or more, with many files between which
  // the analysis can stop.
  const files = {
    'package.json': { name: 'root', private: true, workspaces: ['packages/*'] },
    'packages/a/package.json': { name: 'a' },
  };
  const body = Array.from({ length: 400 }, (_, i) => `export function f${i}(x: number): number { return x * ${i} + [x, ${i}].length; }\n`).join('');
  for (let i = 0; i < 300; i++) files[`packages/a/src/file${i}.ts`] = body;
  const repo = TempRepo.create({ files });
  repo.commit('base');
  repo.write({ 'packages/a/src/file0.ts': `${body}export const changed = 1;\n` });
  t.after(() => repo.destroy());

  // Runs the call in a worker; terminates it `after` ms into the call (never when null). Returns
  // the call's time, or the time terminate() took.
  const run = (after) =>
    new Promise((resolve, reject) => {
      const worker = new Worker(
        `
        const { parentPort, workerData } = require('node:worker_threads');
        const talvek = require(workerData.addon);
        const options = { cwd: workerData.dir, base: 'main', projects: talvek.discoverProjects(workerData.dir), cache: false, fullAnalysis: true };
        parentPort.postMessage({ started: true });
        const start = Date.now();
        const answer = talvek.findAffected(options).affectedProjects;
        parentPort.postMessage({ ms: Date.now() - start, answer });
        `,
        { eval: true, workerData: { addon: path.join(__dirname, '..', '..'), dir: repo.dir } },
      );
      worker.on('error', reject);
      worker.on('message', (message) => {
        if (message.started && after !== null) {
          setTimeout(() => {
            const asked = performance.now();
            worker.terminate().then(() => resolve({ terminated: performance.now() - asked }), reject);
          }, after);
        } else if (message.ms !== undefined) {
          worker.terminate();
          resolve(message);
        }
      });
    });

  const full = await run(null);
  assert.deepEqual(full.answer, ['a']);
  const stopped = await run(Math.round(full.ms / 4));
  // A ratio of two times measured here, not a fixed budget: the call stops between files.
  assert.ok(stopped.terminated !== undefined, 'the call ended before terminate() was asked');
  assert.ok(stopped.terminated < full.ms / 2, `terminate() took ${stopped.terminated} ms of a ${full.ms} ms call`);
});

test('configuration files of a terabyte are refused without being read: no call runs out of memory', (t) => {
  const repo = workspace(t);
  // Untracked, so that git has no reason to read it either.
  fs.writeFileSync(repo.path('packages/b/tsconfig.json'), '{}');
  fs.truncateSync(repo.path('packages/b/tsconfig.json'), 2 ** 40);
  assert.deepEqual(findAffected({ cwd: repo.dir, base: 'main', projects: discoverProjects(repo.dir), cache: false }).affectedProjects, ['a', 'b']);
  // A member's manifest that cannot be read names no project, as an unreadable one does.
  fs.truncateSync(repo.path('packages/b/package.json'), 2 ** 40);
  assert.deepEqual(discoverProjects(repo.dir).map((p) => p.name), ['a']);
});
