'use strict';
// A soak of the add-on in one process: N calls of each export (1,000 by default) with the
// process's RSS sampled every 100 calls, then worker threads (8 by default) calling on the same and
// on different repositories while the main thread calls too and keeps writing process.env. Every
// answer is checked against the first one of its repository. Not a test: it prints the RSS curve,
// and exits 1 when an answer differs or a call fails.
//
// Usage: node bench/soak.js [--calls N] [--workers N]

const assert = require('node:assert/strict');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { TempRepo } = require('../tests/fixtures/repo');
const talvek = require('..');

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i >= 0 ? Number(process.argv[i + 1]) : fallback;
};
const CALLS = arg('--calls', 1000);
const WORKERS = arg('--workers', 8);

// A small workspace with a change that reaches two of its three projects.
function workspace(n) {
  const repo = TempRepo.create({
    prefix: `talvek-soak-${n}-`,
    files: {
      'package.json': { name: 'root', private: true, workspaces: ['packages/*'] },
      'packages/a/package.json': { name: 'a' },
      'packages/a/src/index.ts': 'export const a = 1;\nexport const other = 2;\n',
      'packages/b/package.json': { name: 'b' },
      'packages/b/src/index.ts': "import { a } from 'a';\nexport const b = a;\n",
      'packages/c/package.json': { name: 'c' },
      'packages/c/src/index.ts': "import { other } from 'a';\nexport const c = other;\n",
    },
  });
  repo.commit('base');
  repo.write({ 'packages/a/src/index.ts': `export const a = ${n + 10};\nexport const other = 2;\n` });
  return repo;
}

const rssMB = () => Math.round(process.memoryUsage().rss / 1048576);
const repos = Array.from({ length: 4 }, (_, i) => workspace(i));
const options = (repo, extra = {}) => ({ cwd: repo.dir, base: 'main', projects: talvek.discoverProjects(repo.dir), ...extra });

async function soakExports() {
  const repo = repos[0];
  const runs = {
    discoverProjects: () => talvek.discoverProjects(repo.dir).length,
    findAffected: () => talvek.findAffected(options(repo)).affectedProjects.join(','),
    discoverProjectsAsync: async () => (await talvek.discoverProjectsAsync(repo.dir)).length,
    findAffectedAsync: async () => (await talvek.findAffectedAsync(options(repo, { explain: true }))).affectedProjects.join(','),
  };
  for (const [name, run] of Object.entries(runs)) {
    const first = await run();
    const curve = [rssMB()];
    const started = Date.now();
    for (let i = 1; i <= CALLS; i++) {
      assert.deepEqual(await run(), first, `${name} call ${i}`);
      if (i % 100 === 0) curve.push(rssMB());
    }
    console.log(`${name.padEnd(22)} ${CALLS} calls in ${((Date.now() - started) / 1000).toFixed(1)} s; RSS MB every 100: ${curve.join(' ')}`);
  }
}

const WORKER = `
const { parentPort, workerData } = require('node:worker_threads');
const talvek = require(workerData.addon);
(async () => {
  const answers = [];
  for (let i = 0; i < workerData.calls; i++) {
    const options = { cwd: workerData.dir, base: 'main', projects: talvek.discoverProjects(workerData.dir) };
    try {
      const r = i % 2 ? await talvek.findAffectedAsync(options) : talvek.findAffected(options);
      answers.push(r.affectedProjects.join(','));
    } catch (error) {
      answers.push('threw ' + error.message);
    }
  }
  parentPort.postMessage(answers);
})();`;

async function soakWorkers() {
  const expected = repos.map((repo) => talvek.findAffected(options(repo)).affectedProjects.join(','));
  const calls = Math.max(10, Math.round(CALLS / 20));
  let running = WORKERS;
  const results = Array.from({ length: WORKERS }, (_, w) => {
    // Half the workers on the first repository, the others each on one of the rest.
    const index = w % 2 === 0 ? 0 : 1 + (w % (repos.length - 1));
    const worker = new Worker(WORKER, {
      eval: true,
      workerData: { addon: path.join(__dirname, '..'), dir: repos[index].dir, calls },
    });
    return new Promise((resolve, reject) => {
      worker.on('message', (answers) => {
        running--;
        resolve({ index, answers });
      });
      worker.on('error', reject);
    });
  });
  const keys = Array.from({ length: 32 }, (_, i) => `TALVEK_SOAK_${i}`);
  let mainCalls = 0;
  const curve = [rssMB()];
  while (running > 0) {
    for (let i = 0; i < 500; i++) {
      const key = keys[i % keys.length];
      if (i % 3 === 0) delete process.env[key];
      else process.env[key] = String(i).repeat(i % 50);
    }
    assert.equal(talvek.findAffected(options(repos[mainCalls % repos.length])).affectedProjects.join(','),
      expected[mainCalls % repos.length]);
    if (++mainCalls % 100 === 0) curve.push(rssMB());
    await new Promise((resolve) => setImmediate(resolve));
  }
  keys.forEach((key) => delete process.env[key]);
  let failures = 0;
  for (const { index, answers } of await Promise.all(results)) {
    failures += answers.filter((answer) => answer !== expected[index]).length;
  }
  console.log(`${WORKERS} workers × ${calls} calls, ${mainCalls} calls on the main thread writing process.env: ` +
    `${failures} wrong or failed; RSS MB every 100 main calls: ${curve.join(' ')}`);
  return failures;
}

(async () => {
  let failures = 0;
  try {
    await soakExports();
    failures = await soakWorkers();
  } finally {
    repos.forEach((repo) => repo.destroy());
  }
  process.exitCode = failures === 0 ? 0 : 1;
})();
