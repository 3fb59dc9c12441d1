'use strict';
// Our Nx project discovery beside Nx's own, on a fixture workspace of project.json files written
// to a temp dir (a git repository, so that .gitignore rules apply to both). Nx is asked through
// `nx show projects --json` and `nx show project NAME --json`, offline and without its daemon;
// we are asked through discoverProjects of the add-on. Compared: the project names, and per
// project root, sourceRoot, implicitDependencies and target names.
//
// Usage: node tests/oracle/nx.js [--addon PATH]   (default: the add-on that index.js loads)

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const ROOT = path.join(__dirname, '..', '..');
// Nx comes from the test install (tests/package.json).
const NX_DIR = path.join(ROOT, 'tests', 'node_modules', 'nx');
const NX_BIN = path.join(NX_DIR, 'dist', 'bin', 'nx.js');

// Offline, no daemon, no cache, no terminal UI, plugins in-process.
const NX_ENV = {
  NX_DAEMON: 'false',
  NX_NO_CLOUD: 'true',
  NX_SKIP_NX_CACHE: 'true',
  NX_TUI: 'false',
  NX_ISOLATE_PLUGINS: 'false',
  NX_INTERACTIVE: 'false',
  NX_VERBOSE_LOGGING: 'false',
  NX_SKIP_VERSION_CHECK: 'true',
  CI: 'true',
};

const json = (value) => JSON.stringify(value, null, 2);
const run = { command: 'echo run' };

// Relative path → contents.
const FIXTURE = {
  'nx.json': json({ targetDefaults: { build: { dependsOn: ['^build'] } } }),
  // No `workspaces`: Nx infers no package projects from it, and neither do we.
  'package.json': json({ name: 'fixture-root', private: true }),
  '.gitignore': 'generated/\n.nx/\n',
  '.nxignore': 'experiments/\n',
  'apps/web/project.json': json({
    name: 'web', sourceRoot: 'apps/web/src', projectType: 'application',
    targets: { build: { executor: 'nx:run-commands', options: { command: 'echo build' } }, serve: run },
  }),
  'apps/web/src/main.ts': '',
  // Without `name`: named after its directory.
  'apps/admin/project.json': json({ projectType: 'application', targets: { build: run } }),
  'apps/web-e2e/project.json': json({ name: 'web-e2e', implicitDependencies: ['web'], targets: { e2e: run } }),
  'libs/ui/project.json': json({
    name: 'ui', sourceRoot: 'libs/ui/src', projectType: 'library', targets: { lint: run, test: run },
  }),
  'libs/ui/src/index.ts': '',
  'libs/data/access/project.json': json({ projectType: 'library', targets: { build: run } }),
  'libs/shared/util/project.json': json({ name: 'shared-util', projectType: 'library' }),
  'libs/feature/project.json': json({
    name: 'feature', sourceRoot: 'libs/feature/src',
    targets: { build: { command: 'echo', dependsOn: ['^build', 'ui:lint'] } },
  }),
  // A `root` key that disagrees with the file's place: both follow the place.
  'libs/moved/project.json': json({ name: 'moved', root: 'somewhere/else', targets: { build: run } }),
  // At the workspace root: Nx spells its root ".", we "".
  'project.json': json({ name: 'workspace-root', targets: { check: run } }),
  // Not projects: ignored by .nxignore, by .gitignore, and inside node_modules.
  'experiments/sandbox/project.json': json({ name: 'sandbox' }),
  'generated/gen/project.json': json({ name: 'gen' }),
  'node_modules/some-dep/project.json': json({ name: 'some-dep' }),
  'node_modules/some-dep/package.json': json({ name: 'some-dep' }),
  // Projects on one side only, by design (see ONE_SIDED).
  'dist/out/project.json': json({ name: 'in-dist' }),
  '__fixtures__/sample/project.json': json({ name: 'in-fixtures' }),
  'libs/null-deps/project.json': json({ name: 'null-deps', implicitDependencies: null }),
  'workspace.json': json({ version: 2, projects: { inline: { root: 'libs/inline' }, 'path-only': 'libs/path-only' } }),
};

// Projects that only one side lists, and why our design wants it so.
const ONE_SIDED = {
  'in-dist': { ours: false, nx: true, reason: 'our discovery never enters dist directories' },
  'in-fixtures': { ours: false, nx: true, reason: 'our discovery never enters __fixtures__ directories' },
  'null-deps': { ours: false, nx: true, reason: 'implicitDependencies: null fails our project.json reader (skipped with a warning)' },
  inline: { ours: true, nx: false, reason: 'we read the inline projects of workspace.json, which the Nx we test against does not read' },
};

// An Nx workspace laid out as package-manager workspaces: package.json members without a
// project.json are projects too, and a directory with both files is one project.
const PACKAGE_FIXTURE = {
  'nx.json': json({}),
  // No `name`: the root still declares the workspaces, and is no project itself.
  'package.json': json({ private: true, workspaces: ['packages/*', 'apps/*', '!packages/legacy'] }),
  '.gitignore': '.nx/\n',
  'packages/core/package.json': json({ name: '@scope/core', private: true, scripts: { build: 'tsc', test: 'jest' } }),
  'packages/core/src/index.ts': '',
  'packages/util/package.json': json({ name: 'util', private: true, nx: { implicitDependencies: ['@scope/core'] } }),
  'packages/legacy/package.json': json({ name: 'legacy', private: true }),
  // Both files: one project, named by project.json.
  'apps/web/package.json': json({ name: '@scope/web', private: true, scripts: { dev: 'vite' } }),
  'apps/web/project.json': json({ name: 'web', sourceRoot: 'apps/web/src', targets: { serve: run } }),
  // Both files, project.json without `name`: named by package.json.
  'apps/admin/package.json': json({ name: '@scope/admin', private: true }),
  'apps/admin/project.json': json({ targets: { build: run } }),
  // A project.json outside the workspace patterns is a project as always.
  'tools/gen/project.json': json({ name: 'gen', targets: { run } }),
  // Not a member: neither listed nor beside a project.json.
  'docs/package.json': json({ name: 'docs', private: true }),
};

function writeFixture(dir, fixture = FIXTURE) {
  for (const [rel, content] of Object.entries(fixture)) {
    const file = path.join(dir, rel);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
  }
  // Nx loads itself from the workspace's node_modules; the link lets it find ours.
  fs.mkdirSync(path.join(dir, 'node_modules'), { recursive: true });
  fs.symlinkSync(NX_DIR, path.join(dir, 'node_modules', 'nx'), 'dir');
  const git = spawnSync('git', ['init', '-q', dir], { encoding: 'utf8' });
  if (git.status !== 0) throw new Error(`git init failed: ${git.stderr}`);
}

function nx(dir, args) {
  const result = spawnSync(process.execPath, [NX_BIN, ...args], {
    cwd: dir,
    env: { ...process.env, ...NX_ENV },
    encoding: 'utf8',
    timeout: 60_000,
    maxBuffer: 64 * 1024 * 1024,
  });
  if (result.error) throw result.error;
  if (result.status !== 0) throw new Error(`nx ${args.join(' ')} exited ${result.status}: ${result.stderr}${result.stdout}`);
  // Nx may print notices before the JSON document.
  const start = result.stdout.search(/^[[{]/m);
  return JSON.parse(result.stdout.slice(start));
}

function nxProjects(dir) {
  const out = new Map();
  for (const name of nx(dir, ['show', 'projects', '--json'])) {
    const p = nx(dir, ['show', 'project', name, '--json']);
    out.set(name, {
      root: p.root,
      sourceRoot: p.sourceRoot,
      implicitDependencies: p.implicitDependencies ?? [],
      targets: Object.keys(p.targets ?? {}),
    });
  }
  return out;
}

function loadAddon(addonPath) {
  return addonPath ? require(path.resolve(addonPath)) : require('../../index.js');
}

// The `root` key of the fixture's project.json in directory `dir`, if any.
function declaredProjectJsonRoot(dir) {
  const text = FIXTURE[path.posix.join(dir, 'project.json')];
  return text === undefined ? undefined : JSON.parse(text).root;
}

const sorted = (list) => [...list].sort();
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// Compares the two answers. Each difference is { project, field, ours, nx }; `expected` lists the
// differences our design requires, each with its reason, and does not count as disagreement.
function compare(ours, theirs) {
  const agreements = [];
  const differences = [];
  const expected = [];
  const ourByName = new Map();
  for (const p of ours) {
    if (ourByName.has(p.name)) differences.push({ project: p.name, field: 'name', ours: 'listed twice', nx: 'once' });
    ourByName.set(p.name, p);
  }
  for (const name of sorted(new Set([...ourByName.keys(), ...theirs.keys()]))) {
    const o = ourByName.get(name);
    const t = theirs.get(name);
    if (!o || !t) {
      const difference = { project: name, field: 'presence', ours: Boolean(o), nx: Boolean(t) };
      const known = ONE_SIDED[name];
      if (known && known.ours === difference.ours && known.nx === difference.nx) {
        expected.push({ ...difference, reason: known.reason });
      } else {
        differences.push(difference);
      }
      continue;
    }
    const check = (field, ourValue, nxValue) => {
      if (same(ourValue, nxValue)) agreements.push({ project: name, field, value: ourValue });
      else differences.push({ project: name, field, ours: ourValue, nx: nxValue });
    };
    const declaredRoot = declaredProjectJsonRoot(o.root);
    if (declaredRoot !== undefined && declaredRoot !== o.root && t.root === declaredRoot) {
      // Nx takes a project.json's `root` key; we take the file's place, which is where its files are.
      expected.push({ project: name, field: 'root', ours: o.root, nx: t.root, reason: 'the root key of project.json, which we ignore' });
    } else if (o.root === '' && t.root === '.') {
      expected.push({ project: name, field: 'root', ours: o.root, nx: t.root, reason: 'the workspace root, spelled "" by us' });
    } else {
      check('root', o.root, t.root);
    }
    if (t.sourceRoot === undefined) {
      // Nx leaves sourceRoot unset when project.json has none; our record always has one, the root.
      if (o.sourceRoot === o.root) {
        expected.push({ project: name, field: 'sourceRoot', ours: o.sourceRoot, nx: undefined, reason: 'unset in Nx, the root in ours' });
      } else {
        differences.push({ project: name, field: 'sourceRoot', ours: o.sourceRoot, nx: undefined });
      }
    } else {
      check('sourceRoot', o.sourceRoot, t.sourceRoot);
    }
    check('implicitDependencies', sorted(o.implicitDependencies), sorted(t.implicitDependencies));
    check('targets', sorted(o.targets), sorted(t.targets));
  }
  return { agreements, differences, expected };
}

function runComparison({ addonPath, fixture = FIXTURE } = {}) {
  const addon = loadAddon(addonPath);
  const dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), 'talvek-nx-oracle-')));
  try {
    writeFixture(dir, fixture);
    const ours = addon.discoverProjects(dir);
    const theirs = nxProjects(dir);
    return { dir, ours, theirs: Object.fromEntries(theirs), ...compare(ours, theirs) };
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function nxVersion() {
  return JSON.parse(fs.readFileSync(path.join(NX_DIR, 'package.json'), 'utf8')).version;
}

function report(result, out = console.log) {
  const agreedProjects = new Set(result.agreements.map((a) => a.project));
  out(`nx ${nxVersion()}: ${Object.keys(result.theirs).length} projects from Nx, ${result.ours.length} from talvek`);
  out(`agreements: ${result.agreements.length} fields over ${agreedProjects.size} projects`);
  for (const a of result.agreements) out(`  = ${a.project} ${a.field}: ${JSON.stringify(a.value)}`);
  out(`expected differences: ${result.expected.length}`);
  for (const d of result.expected) out(`  ~ ${d.project} ${d.field}: ours ${JSON.stringify(d.ours)}, nx ${JSON.stringify(d.nx)} (${d.reason})`);
  out(`differences: ${result.differences.length}`);
  for (const d of result.differences) out(`  ! ${d.project} ${d.field}: ours ${JSON.stringify(d.ours)}, nx ${JSON.stringify(d.nx)}`);
}

function main(argv) {
  let addonPath;
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === '--addon' && i + 1 < argv.length) addonPath = argv[++i];
    else throw new Error(`unknown argument ${argv[i]} (usage: node tests/oracle/nx.js [--addon PATH])`);
  }
  const started = process.hrtime.bigint();
  const result = runComparison({ addonPath });
  report(result);
  console.log(`took ${(Number(process.hrtime.bigint() - started) / 1e9).toFixed(1)} s`);
  return result.differences.length === 0 ? 0 : 1;
}

module.exports = { FIXTURE, PACKAGE_FIXTURE, NX_ENV, compare, nxVersion, report, runComparison };

if (require.main === module) {
  try {
    process.exitCode = main(process.argv.slice(2));
  } catch (error) {
    console.error(error.message);
    process.exitCode = 2;
  }
}
