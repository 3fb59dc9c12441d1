'use strict';
// One large changed source file (generated TypeScript, 8 MB by default): the findAffected call's
// time and peak RSS in a child process (both versions of the file are parsed), then how long
// worker.terminate() takes when asked at several moments of the same call in a worker thread.
// Not a test: it prints the figures.
//
// Usage: node bench/large_file.js [--mb N]

const { execFileSync } = require('node:child_process');
const path = require('node:path');
const { Worker } = require('node:worker_threads');
const { TempRepo } = require('../tests/fixtures/repo');

const mbAt = process.argv.indexOf('--mb');
const MB = mbAt >= 0 ? Number(process.argv[mbAt + 1]) : 8;
const ROOT = path.join(__dirname, '..');

function workspace() {
  const line = (i) => `export function f${i}(a: number, b: string): number { const x = { k: a, v: [b, a + ${i}] }; return x.k * 2 + x.v.length; }\n`;
  const lines = [];
  for (let i = 0, size = 0; size < MB * 1e6; i++) {
    lines.push(line(i));
    size += lines[i].length;
  }
  const repo = TempRepo.create({
    prefix: 'talvek-large-',
    files: {
      'package.json': { name: 'root', private: true, workspaces: ['packages/*'] },
      'packages/a/package.json': { name: 'a' },
      'packages/a/src/big.ts': lines.join(''),
    },
  });
  repo.commit('base');
  lines[0] = lines[0].replace('f0(', 'g0(');
  repo.write({ 'packages/a/src/big.ts': lines.join('') });
  return repo;
}

const CALL = `
  const talvek = require(ROOT);
  const options = { cwd: DIR, base: 'HEAD', projects: talvek.discoverProjects(DIR), cache: false };`;

// Terminates a worker `after` ms into its call; resolves with the time terminate() took.
function terminateAfter(dir, after) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(
      `const { parentPort, workerData: { ROOT, DIR } } = require('node:worker_threads');${CALL}
      parentPort.postMessage('started');
      const start = performance.now();
      talvek.findAffected(options);
      parentPort.postMessage('done ' + (performance.now() - start));`,
      { eval: true, workerData: { ROOT, DIR: dir } },
    );
    worker.on('error', reject);
    worker.on('message', (message) => {
      if (message.startsWith('done')) {
        console.log(`  (the call ended first, in ${Number(message.slice(5)).toFixed(0)} ms)`);
        resolve(null);
      }
      if (message !== 'started') return;
      setTimeout(() => {
        const asked = performance.now();
        worker.terminate().then(() => resolve(performance.now() - asked), reject);
      }, after);
    });
  });
}

async function main() {
  const repo = workspace();
  try {
    const out = execFileSync(process.execPath, ['-e', `const ROOT = ${JSON.stringify(ROOT)}, DIR = ${JSON.stringify(repo.dir)};${CALL}
      const start = performance.now();
      const answer = talvek.findAffected(options).affectedProjects;
      console.log(JSON.stringify({ ms: performance.now() - start, rssKb: process.resourceUsage().maxRSS, answer }));`],
    { encoding: 'utf8' });
    const call = JSON.parse(out);
    console.log(`${MB} MB changed file: findAffected ${(call.ms / 1000).toFixed(2)} s, peak RSS ${Math.round(call.rssKb / 1024)} MB, answer ${call.answer.join(',')}`);
    for (const share of [0.1, 0.25, 0.5, 0.75]) {
      const after = Math.round(call.ms * share);
      const took = await terminateAfter(repo.dir, after);
      console.log(`terminate() asked ${after} ms into the call: ${took === null ? 'the call ended first' : `${took.toFixed(0)} ms`}`);
    }
  } finally {
    repo.destroy();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
