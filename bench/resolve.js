'use strict';
// Module resolution over a generated workspace of 100 packages × 100 .ts files (~40,000 queries:
// relative siblings with and without ".js", packages by name through node_modules symlinks and
// their `exports` patterns, tsconfig `paths`), timed in the same run for our resolver on one
// thread and on all cores (talvek-resolve --threads) and for oxc-resolver's `sync` (a fresh
// ResolverFactory per round, as each of our rounds starts with a fresh resolver). Prints the
// median round of each as resolutions per second, and the ratios.
// Usage: node bench/resolve.js [--rounds N] [--resolve PATH] [--keep]

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { DEFAULT_RESOLVE, BASE_SETTINGS, oracleFactory, resolveWithOurs } = require('../tests/oracle/resolution');
const { median, time } = require('./timing');

const PACKAGES = 100;
const FILES = 100;
const argument = (name) => (process.argv.includes(name) ? process.argv[process.argv.indexOf(name) + 1] : undefined);
const rounds = Number(argument('--rounds')) || 7;
const binary = argument('--resolve') || DEFAULT_RESOLVE;
const keep = process.argv.includes('--keep');
const threads = os.availableParallelism ? os.availableParallelism() : os.cpus().length;

/** Writes the workspace; returns the queries as [directory, specifier]. */
function generate(root) {
  const write = (rel, text) => {
    const full = path.join(root, rel);
    fs.mkdirSync(path.dirname(full), { recursive: true });
    fs.writeFileSync(full, text);
  };
  write('tsconfig.json', JSON.stringify({ compilerOptions: { baseUrl: '.', paths: { '@p/*': ['packages/*/src/index.ts'] } } }));
  fs.mkdirSync(path.join(root, 'node_modules', '@bench'), { recursive: true });
  const queries = [];
  for (let p = 0; p < PACKAGES; p++) {
    const name = `p${p}`;
    write(`packages/${name}/package.json`,
      JSON.stringify({ name: `@bench/${name}`, exports: { '.': { types: './src/index.ts', default: './src/index.ts' }, './*': './src/*.ts' } }));
    fs.symlinkSync(`../../packages/${name}`, path.join(root, 'node_modules', '@bench', name), 'dir');
    const dir = path.join(root, 'packages', name, 'src');
    for (let f = 0; f < FILES; f++) {
      const file = f === 0 ? 'index' : `f${f}`;
      const other = (p * 7 + f * 13 + 1) % PACKAGES;
      const imports = [
        `./f${((f + 1) % (FILES - 1)) + 1}`,
        `./f${((f + 2) % (FILES - 1)) + 1}.js`,
        f % 2 ? `@bench/p${other}` : `@bench/p${other}/f${(f % (FILES - 1)) + 1}`,
        `@p/p${(other + 3) % PACKAGES}`,
      ];
      write(`packages/${name}/src/${file}.ts`, imports.map((s, i) => `import * as m${i} from '${s}';\n`).join(''));
      for (const specifier of imports) queries.push([dir, specifier]);
    }
  }
  return queries;
}

function main() {
  if (!fs.existsSync(binary)) {
    console.error(`${binary} is not built`);
    process.exit(1);
  }
  const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'talvek-bench-resolve-')));
  try {
    const queries = generate(root);
    const settings = { ...BASE_SETTINGS, tsconfig: path.join(root, 'tsconfig.json'), aliases: [] };
    const input = { settings, queries };
    const ours = (n) => {
      const lines = resolveWithOurs(binary, input.settings, input.queries, ['--threads', String(n), '--time']);
      return { answers: lines.slice(0, -1), ms: lines.at(-1).seconds * 1000 };
    };
    const oracle = () => {
      let answers;
      const ms = time(() => {
        const factory = oracleFactory(settings);
        answers = queries.map(([directory, specifier]) => factory.sync(directory, specifier));
      });
      return { answers, ms };
    };

    // Warm-up (page cache, code), and a check that both resolve the list alike.
    const first = ours(1);
    const reference = oracle();
    let agreed = 0;
    first.answers.forEach((a, i) => {
      const b = reference.answers[i];
      if (a.path !== undefined ? a.path === b.path : b.path === undefined) agreed++;
    });
    const failed = first.answers.filter((a) => a.path === undefined).length;

    const times = { one: [], all: [], oxc: [] };
    const work = { one: () => ours(1).ms, all: () => ours(threads).ms, oxc: () => oracle().ms };
    const order = Object.keys(work);
    for (let round = 0; round < rounds; round++) {
      for (let k = 0; k < order.length; k++) {
        const which = order[(round + k) % order.length];
        times[which].push(work[which]());
      }
    }
    const rate = (ms) => Math.round((queries.length / ms) * 1000);
    const m = Object.fromEntries(order.map((k) => [k, median(times[k])]));
    console.log(`${PACKAGES * FILES} files, ${queries.length} queries (${failed} unresolved by us), `
      + `${agreed}/${queries.length} answers agree with oxc-resolver; median of ${rounds} rounds`);
    console.log(`  ours, 1 thread:      ${m.one.toFixed(1)} ms  ${rate(m.one)} resolutions/s`);
    console.log(`  ours, ${threads} threads:    ${m.all.toFixed(1)} ms  ${rate(m.all)} resolutions/s`);
    console.log(`  oxc-resolver sync:   ${m.oxc.toFixed(1)} ms  ${rate(m.oxc)} resolutions/s`);
    // Above 1: ours is faster.
    console.log(`  speed ratios: ours 1 thread vs oxc ${(m.oxc / m.one).toFixed(2)}, `
      + `ours ${threads} threads vs oxc ${(m.oxc / m.all).toFixed(2)}, ours ${threads} threads vs 1 thread ${(m.one / m.all).toFixed(2)}`);
  } finally {
    if (keep) console.log(`kept ${root}`);
    else fs.rmSync(root, { recursive: true, force: true });
  }
}

main();
