'use strict';
// Parse, conversion and binding speed beside the parser's bare parse, and the bytes our tree and
// model retain, on the typescript package's own sources (typescript.js and its .d.ts files).
// Usage: node bench/syntax.js [--rounds N] [--binary PATH]

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const arg = (name) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : undefined;
};
const rounds = arg('--rounds') ?? '7';
const binary = arg('--binary') ?? path.join(root, 'build', 'talvek-bench_syntax');
const lib = path.join(root, 'node_modules', 'typescript', 'lib');
const declarations = fs.readdirSync(lib).filter((f) => f.endsWith('.d.ts')).sort().map((f) => path.join(lib, f));

if (!fs.existsSync(binary)) {
  console.error(`${binary} not found: build first (npm run build)`);
  process.exit(1);
}
const r = spawnSync(binary, ['--rounds', rounds, '--group', 'typescript.js', path.join(lib, 'typescript.js'),
  '--group', `typescript/lib/*.d.ts`, ...declarations], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
process.stdout.write(r.stdout ?? '');
if (r.status !== 0) process.exit(r.status ?? 1);

// The targets: parse + conversion + binding at 0.75x the bare parse or better, at most 6 bytes
// retained per source byte.
const ratios = [...r.stdout.matchAll(/parse \+ conversion \+ binding .* ([\d.]+)x bare/g)].map((m) => Number(m[1]));
const retained = [...r.stdout.matchAll(/retained by tree \+ model: ([\d.]+) bytes/g)].map((m) => Number(m[1]));
const verdict = (ok) => (ok ? 'met' : 'NOT met');
console.log(`targets: binding speed >= 0.75x bare: ${verdict(ratios.every((x) => x >= 0.75))} (${ratios.join(', ')}); ` +
  `retained <= 6 bytes per source byte: ${verdict(retained.every((x) => x <= 6))} (${retained.join(', ')})`);
