'use strict';
// Runs talvek on the bundled example monorepo: copies examples/storefront to a temporary
// directory, makes it a git repository with a base commit and a change, and runs the command line.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { TempRepo } = require('../tests/fixtures/repo');

const cli = path.join(__dirname, '..', 'bin', 'talvek.js');

function run(args, cwd) {
  console.log(`$ talvek ${args.join(' ')}`);
  const out = execFileSync(process.execPath, [cli, ...args], { cwd, encoding: 'utf8' });
  process.stdout.write(out.endsWith('\n') ? out : `${out}\n`);
  console.log();
}

const repo = TempRepo.create({ prefix: 'talvek-demo-' });
try {
  fs.cpSync(path.join(__dirname, '..', 'examples', 'storefront'), repo.dir, { recursive: true });
  repo.commit('base');
  const base = repo.git('rev-parse', 'HEAD').trim();

  const file = 'packages/format/src/index.ts';
  const text = fs.readFileSync(repo.path(file), 'utf8');
  repo.write({ [file]: text.replace('toFixed(2)', 'toFixed(3)') });
  repo.commit('format prices with three decimals');

  console.log(`Example monorepo in ${repo.dir} (${os.platform()}):`);
  console.log(`  base ${base.slice(0, 12)}, head changes formatPrice in ${file}\n`);
  run(['projects'], repo.dir);
  console.log('packages/legacy-cart is left out: the workspace excludes it with "!packages/legacy-cart".\n');
  run(['affected', '--base', base, '--head', 'HEAD'], repo.dir);
  console.log('formatPrice is used by ProductCard in @storefront/ui, which apps/web renders through the');
  console.log('ui barrel; apps/admin and Banner use only formatDate of the same file and are not affected.');
} finally {
  repo.destroy();
}
