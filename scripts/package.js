'use strict';
// Packs the npm packages of this machine's target: the main package (npm/talvek) and the
// platform package (npm/<target>) with build/talvek.node in it. The main package's files are
// copied in from the repository root, whose manifest must agree with npm/talvek/package.json on
// what both declare; the binary is copied in with its symbol table stripped. Prints each
// tarball with its size and files (--json: the records).
// Usage: node scripts/package.js [--out DIR] [--json]     (default DIR: build/packages)
//        node scripts/package.js --refuse-root            (the root's prepack: it is no package)

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { faults } = require('../npm/check.js');
const { PLATFORM_PACKAGES, platformKey } = require('../platform.js');

const ROOT = path.join(__dirname, '..');
const NPM_DIR = path.join(ROOT, 'npm');
// Fields that the root manifest and the main package's must agree on.
const SHARED_FIELDS = ['name', 'version', 'description', 'keywords', 'license', 'repository', 'bugs', 'homepage',
  'main', 'types', 'exports', 'bin', 'engines'];

const arg = (name) => {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : undefined;
};
const readJson = (file) => JSON.parse(fs.readFileSync(file, 'utf8'));

function fail(message) {
  process.stderr.write(`talvek package: ${message}\n`);
  process.exit(1);
}

function copy(from, to) {
  fs.mkdirSync(path.dirname(to), { recursive: true });
  fs.copyFileSync(from, to);
}

/** Copies the add-on into the platform package, without its symbol table where strip exists. */
function copyBinary(from, to) {
  fs.rmSync(to, { force: true });
  try {
    execFileSync('strip', ['--strip-unneeded', '-o', to, from], { stdio: ['ignore', 'ignore', 'pipe'] });
  } catch {
    copy(from, to);
  }
}

/** Copies what the packages take from the repository into npm/. */
function stage(target) {
  const root = readJson(path.join(ROOT, 'package.json'));
  const mainDir = path.join(NPM_DIR, 'talvek');
  const main = readJson(path.join(mainDir, 'package.json'));
  for (const field of SHARED_FIELDS) {
    if (JSON.stringify(root[field]) !== JSON.stringify(main[field])) {
      fail(`package.json and npm/talvek/package.json differ in "${field}"`);
    }
  }
  for (const file of [...main.files, 'README.md', 'LICENSE']) copy(path.join(ROOT, file), path.join(mainDir, file));

  const platformDir = path.join(NPM_DIR, target);
  const binary = path.join(ROOT, 'build', 'talvek.node');
  if (!fs.existsSync(binary)) fail(`${binary} is missing: build it first (npm run build)`);
  copyBinary(binary, path.join(platformDir, 'talvek.node'));
  copy(path.join(ROOT, 'LICENSE'), path.join(platformDir, 'LICENSE'));
  return [platformDir, mainDir];
}

/** `npm pack` of one package directory into `out`: its record from npm's --json output. */
function pack(dir, out) {
  const found = faults(dir);
  if (found.length) fail(`${path.relative(ROOT, dir)}: ${found.join('; ')}`);
  const json = execFileSync('npm', ['pack', '--json', '--pack-destination', out, '--loglevel=error'],
    { cwd: dir, encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
  const [record] = JSON.parse(json);
  return {
    name: record.name,
    version: record.version,
    tarball: path.join(out, record.filename),
    size: record.size,
    unpackedSize: record.unpackedSize,
    files: record.files.map((f) => ({ path: f.path, size: f.size })),
  };
}

function main() {
  if (process.argv.includes('--refuse-root')) {
    fail('the repository root is not a package: `npm run package` packs talvek and its platform package from npm/');
  }
  const target = platformKey();
  if (!PLATFORM_PACKAGES[target]) fail(`no platform package for ${target}`);
  const out = path.resolve(arg('--out') ?? path.join(ROOT, 'build', 'packages'));
  fs.mkdirSync(out, { recursive: true });
  const packed = stage(target).map((dir) => pack(dir, out));
  if (process.argv.includes('--json')) {
    process.stdout.write(`${JSON.stringify(packed, null, 2)}\n`);
    return;
  }
  const kB = (bytes) => `${(bytes / 1024).toFixed(1)} kB`;
  for (const p of packed) {
    console.log(`${path.relative(process.cwd(), p.tarball)}: ${kB(p.size)} packed, ${kB(p.unpackedSize)} unpacked`);
    for (const f of p.files) console.log(`  ${f.path.padEnd(16)} ${kB(f.size).padStart(10)}`);
  }
}

main();
