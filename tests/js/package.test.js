'use strict';
// The packages as users get them: both tarballs packed by scripts/package.js and installed with a
// plain `npm install` (offline, no scripts of ours exist to run) into a new project, then the API
// (require and import) and the CLI called there under the Node.js that runs this test. Also the
// prepack checks that refuse an incomplete package, and the loader's error without a binary.

const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');
const { TempRepo } = require('../fixtures/repo');
const { binaryFault, faults } = require('../../npm/check.js');
const { PLATFORM_PACKAGES, platformKey } = require('../../platform.js');

const ROOT = path.join(__dirname, '..', '..');
const TARGET = platformKey();
const PLATFORM_PACKAGE = PLATFORM_PACKAGES[TARGET];
const HAVE_NPM = spawnSync('npm', ['--version'], { stdio: 'ignore' }).status === 0;
const skip = (!HAVE_NPM && 'npm is not on PATH') || (!PLATFORM_PACKAGE && `no platform package for ${TARGET}`) || false;

const npm = (cwd, ...args) =>
  execFileSync('npm', [...args, '--no-audit', '--no-fund', '--loglevel=error'], { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
const run = (cwd, args) => spawnSync(process.execPath, args, { cwd, encoding: 'utf8' });

function tempDir(t, prefix) {
  const dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), prefix)));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

/** A new project with the given tarballs installed. */
function consumer(t, tarballs) {
  const dir = tempDir(t, 'talvek-consumer-');
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: 'consumer', version: '1.0.0', private: true }));
  npm(dir, 'install', '--offline', ...tarballs);
  return dir;
}

function workspace(t) {
  const repo = TempRepo.create({
    files: {
      'package.json': { name: 'root', workspaces: ['packages/*'] },
      'packages/a/package.json': { name: 'a' },
      'packages/a/src/a.ts': 'export const a = 1;\n',
      'packages/b/package.json': { name: 'b', dependencies: { a: '*' } },
      'packages/b/src/b.ts': "import { a } from '../../a/src/a';\nexport const b = a;\n",
    },
  });
  t.after(() => repo.destroy());
  repo.commit('base');
  repo.write({ 'packages/a/src/a.ts': 'export const a = 2;\n' });
  return repo;
}

test('the packed packages install with plain npm install and work through require, import and the CLI', { skip }, (t) => {
  const out = tempDir(t, 'talvek-packages-');
  const packed = JSON.parse(execFileSync(process.execPath, [path.join(ROOT, 'scripts', 'package.js'), '--out', out, '--json'],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }));
  const byName = Object.fromEntries(packed.map((p) => [p.name, p]));
  for (const p of packed) t.diagnostic(`${path.basename(p.tarball)}: ${p.size} bytes, ${p.files.map((f) => f.path).join(' ')}`);
  assert.deepEqual(Object.keys(byName).sort(), ['talvek', PLATFORM_PACKAGE]);
  assert.deepEqual(byName[PLATFORM_PACKAGE].files.map((f) => f.path).sort(), ['LICENSE', 'README.md', 'package.json', 'talvek.node']);
  assert.deepEqual(byName.talvek.files.map((f) => f.path).sort(),
    ['LICENSE', 'README.md', 'bin/talvek.js', 'index.d.ts', 'index.js', 'index.mjs', 'package.json', 'platform.js']);

  const dir = consumer(t, packed.map((p) => p.tarball));
  const repo = workspace(t);
  // The binary is the platform package's: the installed main package has no build of its own.
  assert.equal(fs.existsSync(path.join(dir, 'node_modules', 'talvek', 'build')), false);

  const expected = { projects: ['a', 'b'], affected: ['a', 'b'] };
  const cjs = run(dir, ['-e', `
    const t = require('talvek');
    const projects = t.discoverProjects(${JSON.stringify(repo.dir)});
    const { affectedProjects } = t.findAffected({ cwd: ${JSON.stringify(repo.dir)}, base: 'main', projects });
    console.log(JSON.stringify({ projects: projects.map((p) => p.name).sort(), affected: affectedProjects,
      binary: require.resolve(${JSON.stringify(PLATFORM_PACKAGE)}) }));`]);
  assert.equal(cjs.status, 0, cjs.stderr);
  const fromRequire = JSON.parse(cjs.stdout);
  assert.equal(fromRequire.binary, path.join(dir, 'node_modules', PLATFORM_PACKAGE, 'talvek.node'));
  assert.deepEqual({ projects: fromRequire.projects, affected: fromRequire.affected }, expected);
  t.diagnostic(`require under ${process.version}: ${cjs.stdout.trim()}`);

  const esm = run(dir, ['--input-type=module', '-e', `
    import { discoverProjects, findAffected } from 'talvek';
    import talvek from 'talvek';
    const projects = discoverProjects(${JSON.stringify(repo.dir)});
    const { affectedProjects } = findAffected({ cwd: ${JSON.stringify(repo.dir)}, base: 'main', projects });
    console.log(JSON.stringify({ projects: projects.map((p) => p.name).sort(), affected: affectedProjects,
      same: talvek.findAffected === findAffected }));`]);
  assert.equal(esm.status, 0, esm.stderr);
  assert.deepEqual(JSON.parse(esm.stdout), { ...expected, same: true });

  const cli = path.join(dir, 'node_modules', '.bin', 'talvek');
  const affected = run(dir, [cli, 'affected', '--base', 'main', '--cwd', repo.dir]);
  assert.equal(affected.status, 0, affected.stderr);
  assert.equal(affected.stdout, 'a\nb\n');
  t.diagnostic(`import: ${esm.stdout.trim()}; talvek affected: ${affected.stdout.trim().split('\n').join(' ')}`);
  const projects = run(dir, [cli, 'projects', '--json', '--cwd', repo.dir]);
  assert.equal(projects.status, 0, projects.stderr);
  assert.deepEqual(JSON.parse(projects.stdout).map((p) => p.name).sort(), expected.projects);

  // Without its platform package (and no build), loading names the platform and the way out.
  const bare = consumer(t, [byName.talvek.tarball]);
  const missing = run(bare, ['-e', "require('talvek')"]);
  assert.notEqual(missing.status, 0);
  assert.match(missing.stderr, new RegExp(`talvek: no binary for ${TARGET}: its platform package ${PLATFORM_PACKAGE} is not installed.*npm run build`));
});

// Node.js 22 and later export a simdjson of their own: a shared library of ours, or a symbol of a
// library linked in but left visible, was bound to theirs and crashed the host.
const READELF = process.platform === 'linux' && spawnSync('readelf', ['--version'], { stdio: 'ignore' }).status === 0;
// A sanitizer build (scripts/sanitize.sh) needs the sanitizer's runtime and exports its hooks.
const SANITIZED = process.env.TALVEK_SANITIZED_BUILD === '1';

test('the add-on needs only the C runtime and exports only its registration function', { skip: (!READELF && 'no readelf') || (SANITIZED && 'a sanitizer build') }, () => {
  const binary = path.join(ROOT, 'build', 'talvek.node');
  const dynamic = execFileSync('readelf', ['--dynamic', '--wide', binary], { encoding: 'utf8' });
  const needed = [...dynamic.matchAll(/\(NEEDED\)\s+Shared library: \[([^\]]+)\]/g)].map((m) => m[1]).sort();
  assert.deepEqual(needed.filter((lib) => !/^(libc|libm|ld-linux-[\w-]+)\.so\.\d+$/.test(lib)), [], needed.join());
  const symbols = execFileSync('readelf', ['--dyn-syms', '--wide', binary], { encoding: 'utf8' });
  const defined = symbols.split('\n')
    .map((line) => line.trim().split(/\s+/))
    .filter((f) => f.length >= 8 && /^\d+:$/.test(f[0]) && f[6] !== 'UND' && f[4] !== 'LOCAL' && f[3] !== 'SECTION')
    .map((f) => f[7]);
  assert.deepEqual(defined, ['napi_register_module_v1']);
});

test('the checkout itself loads as CommonJS and as an ES module', () => {
  const names = (args) => {
    const result = run(ROOT, args);
    assert.equal(result.status, 0, result.stderr);
    return result.stdout.trim();
  };
  const exported = 'discoverProjects,findAffected,discoverProjectsAsync,findAffectedAsync,setLogLevel';
  assert.equal(names(['-e', "console.log(Object.keys(require('./index.js')).join())"]), exported);
  assert.equal(names(['--input-type=module', '-e',
    `import * as esm from './index.mjs'; import { createRequire } from 'node:module';
     const cjs = createRequire(import.meta.url)('./index.js');
     console.log(Object.keys(cjs).filter((k) => typeof esm[k] === 'function' && esm[k] === cjs[k]).join())`]),
  exported);
});

test('prepack refuses an incomplete package', { skip: !HAVE_NPM && 'npm is not on PATH' }, (t) => {
  // The repository root is no package.
  const root = spawnSync('npm', ['pack', '--dry-run', '--loglevel=error'], { cwd: ROOT, encoding: 'utf8' });
  assert.notEqual(root.status, 0);
  assert.match(root.stderr, /the repository root is not a package: `npm run package`/);

  const dir = tempDir(t, 'talvek-binary-');
  const elf = (machine) => {
    const header = Buffer.alloc(64);
    header.writeUInt32BE(0x7f454c46, 0);
    header.writeUInt16LE(machine, 18);
    return header;
  };
  const macho = (cpu) => {
    const header = Buffer.alloc(64);
    header.writeUInt32LE(0xfeedfacf, 0);
    header.writeUInt32LE(cpu, 4);
    return header;
  };
  const cases = [
    ['missing', null, 'linux', 'x64', /is missing: copy the build of this target there first/],
    ['empty', Buffer.alloc(0), 'linux', 'x64', /is not a compiled add-on \(0 bytes\)/],
    ['text', Buffer.alloc(64, 'a'), 'linux', 'x64', /is not an ELF file/],
    ['arm64 ELF for x64', elf(183), 'linux', 'x64', /built for ELF machine 183, not x64/],
    ['x64 ELF', elf(62), 'linux', 'x64', null],
    ['arm64 ELF', elf(183), 'linux', 'arm64', null],
    ['ELF for darwin', elf(62), 'darwin', 'arm64', /is not a 64-bit Mach-O file/],
    ['x64 Mach-O for arm64', macho(0x01000007), 'darwin', 'arm64', /built for Mach-O cpu 1000007, not arm64/],
    ['arm64 Mach-O', macho(0x0100000c), 'darwin', 'arm64', null],
  ];
  for (const [name, bytes, platform, cpu, expected] of cases) {
    const file = path.join(dir, `${name}.node`);
    if (bytes) fs.writeFileSync(file, bytes);
    const fault = binaryFault(file, platform, cpu);
    if (expected) assert.match(fault ?? '', expected, name);
    else assert.equal(fault, null, name);
  }

  // Every platform package of npm/ without its binary, and the main package without its files
  // or with an optional dependency of another version.
  const npmDir = path.join(dir, 'npm');
  fs.cpSync(path.join(ROOT, 'npm'), npmDir, { recursive: true, filter: (f) => !f.endsWith('.node') && !/npm\/talvek\/(?!package\.json)/.test(f) });
  for (const key of Object.keys(PLATFORM_PACKAGES)) {
    assert.match(faults(path.join(npmDir, key)).join(), /talvek\.node is missing/, key);
  }
  const mainFile = path.join(npmDir, 'talvek', 'package.json');
  const main = JSON.parse(fs.readFileSync(mainFile, 'utf8'));
  assert.deepEqual(faults(path.join(npmDir, 'talvek')), main.files.map((f) => `${f} is missing: scripts/package.js copies it in`));
  main.files = [];
  main.optionalDependencies['talvek-darwin-x64'] = '0.0.9';
  fs.writeFileSync(mainFile, JSON.stringify(main));
  assert.deepEqual(faults(path.join(npmDir, 'talvek')),
    [`optional dependency talvek-darwin-x64@0.0.9: its package is ${main.version}, talvek is ${main.version}`]);
});
