'use strict';
// The promise forms through the real add-on: the answers of the synchronous forms, several calls
// in flight at once, and calls from worker threads, each with the add-on's own state.

const assert = require('node:assert/strict');
const path = require('node:path');
const { test } = require('node:test');
const { Worker } = require('node:worker_threads');
const { workspace, pkg } = require('../fixtures/workspace');
const talvek = require('../..');

const ROOT = path.join(__dirname, '..', '..');

// Two workspaces with different answers, so that calls that mixed up their states would show:
// in the first, b uses the function of a that changed; in the second only d changed.
function twoWorkspaces(t) {
  const first = workspace(t, {
    ...pkg('a'),
    'packages/a/src/index.ts': 'export function one() { return 1; }\nexport const two = 2;\n',
    ...pkg('b'),
    'packages/b/src/index.ts': "import { one } from '../../a/src/index';\nexport const b = one();\n",
    ...pkg('c'),
    'packages/c/src/index.ts': "import { two } from '../../a/src/index';\nexport const c = two;\n",
  });
  first.write({ 'packages/a/src/index.ts': 'export function one() { return 10; }\nexport const two = 2;\n' });
  const second = workspace(t, { ...pkg('c'), 'packages/c/x.ts': 'export {};\n', ...pkg('d'), 'packages/d/x.ts': 'export {};\n' });
  second.write({ 'packages/d/x.ts': 'export const d = 1;\n' });
  return [first, second].map((repo) => {
    const projects = talvek.discoverProjects(repo.dir);
    const options = { cwd: repo.dir, base: 'main', projects };
    return { dir: repo.dir, projects, options, answer: talvek.findAffected(options) };
  });
}

test('the async forms give the answers of the sync ones, once the event loop has turned', async (t) => {
  const cases = twoWorkspaces(t);
  assert.deepEqual(cases.map((c) => c.answer.affectedProjects), [['@w/a', '@w/b'], ['@w/d']]);
  for (const { dir, projects, options, answer } of cases) {
    let turned = false;
    setImmediate(() => { turned = true; });
    const pending = talvek.findAffectedAsync(options);
    assert.ok(pending instanceof Promise);
    assert.deepEqual(await pending, answer);
    assert.equal(turned, true, 'the answer came before the event loop turned: the work ran on the calling thread');
    assert.deepEqual(await talvek.discoverProjectsAsync(dir), projects);
  }
});

test('calls in flight at once each get their own answer, a failing one among them', async (t) => {
  const cases = twoWorkspaces(t);
  const calls = [];
  const expected = [];
  for (let round = 0; round < 4; round++) {
    for (const { dir, projects, options, answer } of cases) {
      calls.push(talvek.findAffectedAsync({ ...options, fullAnalysis: round % 2 === 1 }), talvek.discoverProjectsAsync(dir));
      expected.push(answer, projects);
    }
  }
  calls.push(talvek.findAffectedAsync({ ...cases[0].options, base: 'no-such-branch' }));
  // A synchronous call while they run waits for nothing of theirs and answers as before.
  assert.deepEqual(talvek.findAffected(cases[1].options), cases[1].answer);
  const settled = await Promise.allSettled(calls);
  assert.deepEqual(settled.slice(0, -1), expected.map((value) => ({ status: 'fulfilled', value })));
  assert.equal(settled.at(-1).status, 'rejected');
  assert.equal(settled.at(-1).reason.message, "'no-such-branch' is not a revision");
});

test('the options are read when the call is made: changing them afterwards changes nothing', async (t) => {
  const [{ options, answer }] = twoWorkspaces(t);
  const given = { ...options, projects: options.projects.map((p) => ({ ...p })) };
  const pending = talvek.findAffectedAsync(given);
  given.base = 'no-such-branch';
  given.projects[0].name = 'renamed';
  given.projects.length = 0;
  assert.deepEqual(await pending, answer);
});

// Runs `body` (the source of an async function of `talvek` and `data`) in a worker thread that
// loads the add-on for itself; resolves with what the function returns.
function inWorker(body, data) {
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    const talvek = require(workerData.root);
    (${body})(talvek, workerData.data).then((value) => parentPort.postMessage({ value }),
      (error) => parentPort.postMessage({ error: String(error && error.stack) }));`;
  const worker = new Worker(source, { eval: true, workerData: { root: ROOT, data } });
  return { worker, answer: new Promise((resolve, reject) => {
    worker.once('message', (m) => (m.error ? reject(new Error(m.error)) : resolve(m.value)));
    worker.once('error', reject);
  }) };
}

const WORKER_CALLS = `async (talvek, cases) => {
  const answers = [];
  for (const { dir, options } of cases) {
    answers.push(talvek.discoverProjects(dir), talvek.findAffected(options));
    answers.push(...await Promise.all([talvek.discoverProjectsAsync(dir), talvek.findAffectedAsync(options),
      talvek.findAffectedAsync(options)]));
  }
  return answers;
}`;

test('worker threads: sync and async calls in several at once, and one ended while its calls run', async (t) => {
  const cases = twoWorkspaces(t);
  const data = cases.map(({ dir, options }) => ({ dir, options }));
  const expected = cases.flatMap(({ projects, answer }) => [projects, answer, projects, answer, answer]);

  // Two workers and the main thread, all calling at once.
  const workers = [inWorker(WORKER_CALLS, data), inWorker(WORKER_CALLS, data)];
  const mine = await Promise.all(cases.map((c) => talvek.findAffectedAsync(c.options)));
  assert.deepEqual(mine, cases.map((c) => c.answer));
  for (const { worker, answer } of workers) {
    assert.deepEqual(await answer, expected);
    await worker.terminate();
  }

  // Terminated with its calls in flight: its environment goes while they run; the process
  // stays up, and the add-on keeps answering here and in a new worker.
  const ended = inWorker(`async (talvek, cases) => {
    for (const { options } of cases) for (let i = 0; i < 4; i++) talvek.findAffectedAsync({ ...options, fullAnalysis: true });
    return 'started';
  }`, data);
  assert.equal(await ended.answer, 'started');
  await ended.worker.terminate();
  assert.deepEqual(await talvek.findAffectedAsync(cases[0].options), cases[0].answer);
  const again = inWorker(WORKER_CALLS, data);
  assert.deepEqual(await again.answer, expected);
  await again.worker.terminate();
});
