'use strict';
// Two or more builds of the add-on on one workspace, interleaved: each round runs every build once
// in a child of its own, pinned with taskset, and times discoverProjects and findAffected there
// (the call alone, without node's start), with the stage lines of `enableProfiling`. Prints the
// median of each figure per build, and whether every build gave the same answer in every run.
//
// Usage: node bench/side_by_side.js WORKSPACE ROUNDS CPUS BUILD[|OPTIONS_JSON] BUILD[|OPTIONS_JSON]...
//   WORKSPACE  a git work tree (bench/compare.js --keep leaves its generated ones), compared with `main`
//   CPUS       taskset's list: 0,1 for two cores
//   BUILD      a directory whose index.js loads that build (a checkout, or a copy of index.js,
//              platform.js and package.json beside build/talvek.node)
//   OPTIONS    extra findAffected options; give each build its own {"cacheDir": ...}, since a
//              build removes the cache files of other versions
// With PRE set, that shell command runs before every child (PRE="rm -rf /tmp/a /tmp/b" for cold
// calls). Not a test: the machine's noise is in the figures.
const { spawnSync, execSync } = require('node:child_process');
const path = require('node:path');
const { median } = require('./timing');

const [workspace, rounds, cpus, ...builds] = process.argv.slice(2);
if (!workspace || !(Number(rounds) >= 1) || !cpus || builds.length === 0) {
  throw new Error('usage: node bench/side_by_side.js WORKSPACE ROUNDS CPUS BUILD[|OPTIONS_JSON]... (see its header)');
}
const CHILD = `
const addon = require(process.argv[1]);
const started = process.hrtime.bigint();
const projects = addon.discoverProjects(process.argv[2]);
const asked = process.hrtime.bigint();
const result = addon.findAffected({ cwd: process.argv[2], base: 'main', projects, enableProfiling: true, ...JSON.parse(process.argv[3]) });
const ms = (from, to) => Number(to - from) / 1e6;
process.stdout.write(JSON.stringify({ call: ms(asked, process.hrtime.bigint()), discover: ms(started, asked), answer: result.affectedProjects.join(',') }));
process.exit(0);`;

const figures = builds.map(() => ({}));
const answers = builds.map(() => new Set());
for (let round = 0; round < Number(rounds); round++) {
  builds.forEach((build, i) => {
    const [dir, options = '{}'] = build.split('|');
    if (process.env.PRE) execSync(process.env.PRE);
    const child = spawnSync('taskset', ['-c', cpus, process.execPath, '-e', CHILD, path.join(path.resolve(dir), 'index.js'), workspace, options], { encoding: 'utf8' });
    if (child.status !== 0) throw new Error(`${dir}: ${child.stderr}`);
    const out = JSON.parse(child.stdout);
    answers[i].add(out.answer);
    const add = (name, value) => (figures[i][name] ??= []).push(value);
    add('call', out.call);
    add('discover', out.discover);
    for (const m of child.stderr.matchAll(/Stage ([a-z -]+?):\s+([\d.]+) ms/g)) add(m[1], Number(m[2]));
  });
}
console.log(''.padEnd(16), builds.map((b) => path.basename(b.split('|')[0]).slice(0, 9).padStart(9)).join(' '));
for (const name of Object.keys(figures[0])) {
  console.log(name.padEnd(16), figures.map((f) => (f[name] ? median(f[name]).toFixed(1) : '-').padStart(9)).join(' '));
}
const first = [...answers[0]][0];
const same = answers.every((set) => set.size === 1 && [...set][0] === first);
console.log(same ? 'answers: the same for every build in every run' : 'answers: DIFFER');
