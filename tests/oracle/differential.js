'use strict';
// The default analysis of findAffected (files parsed as the trace reaches them) against the full
// one (fullAnalysis: true, every file parsed first), which must give exactly the same answers:
// the same projects, the same warnings in the same order, or the same error.
//
// Workspaces:
//   real       each repository of real_repos.json whose checkout is under --repos, in a scratch
//              clone sharing its objects (the checkout itself is never changed): its ranges, each
//              head checked out in the clone, then changes made on purpose on top of the head of
//              its first range (below)
//   generated  tests/fixtures/generated_monorepo.js at the benchmark's sizes, laid out as
//              bench/compare.js lays it out (a pnpm workspace with a package.json per package and
//              a pnpm-lock.yaml of their links): each of the generator's changes, then the changes
//              made on purpose
// Changes made on purpose, drawn as mutations.js draws them (exported top-level declarations whose
// name occurs in another project's file), each a commit on top of the head:
//   rename, delete, noop  as in mutations.js
//   body                  a statement added at the start of the body of the function, among those
//                         drawn, that the most files of other projects name
// Every change is asked as base..head, once each way; timings are of each call alone.
//
// Usage: node --max-old-space-size=8192 tests/oracle/differential.js [--repos DIR] [--only NAME]...
//          [--sizes 1050,12750,50500] [--large] [--no-real] [--no-generated] [--ranges N]
//          [--per-kind N] [--seed S] [--addon PATH] [--json OUT] [--keep]
//   --repos     the directory that holds the checkouts (as for real_repos.js); without it the
//               real repositories are left out
//   --only      a repository name or a size (repeatable)
//   --large     adds the 202,000-file generated workspace
//   --ranges    ranges of real_repos.json asked per repository (default all)
//   --per-kind  declarations drawn per kind of change made on purpose (default 2)
//   --keep      keeps the scratch clones and generated workspaces (their paths are printed)
// Prints every difference, then a table per workspace. Exit status 0 when every answer is the
// same both ways, 1 on a difference, 2 on a usage or run error.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const ts = require('typescript');
const { prng, generate } = require('../fixtures/generated_monorepo');
const { outcome, sameOutcome, describe } = require('../fixtures/differential');
const { candidates, git, mutate } = require('./mutations');
const { splitRange } = require('./workspace');

const KINDS = ['rename', 'delete', 'noop'];

function parseArgs(argv) {
  const o = { list: path.join(__dirname, 'real_repos.json'), only: [], sizes: [1050, 12750, 50500], real: true, generated: true,
    ranges: Infinity, perKind: 2, seed: 1, keep: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => { if (i + 1 >= argv.length) throw new Error(`${a} needs a value`); return argv[++i]; };
    if (a === '--repos') o.repos = next();
    else if (a === '--list') o.list = next();
    else if (a === '--only') o.only.push(next());
    else if (a === '--sizes') o.sizes = next().split(',').map(Number);
    else if (a === '--large') o.sizes.push(202000);
    else if (a === '--no-real') o.real = false;
    else if (a === '--no-generated') o.generated = false;
    else if (a === '--ranges') o.ranges = Number(next());
    else if (a === '--per-kind') o.perKind = Number(next());
    else if (a === '--seed') o.seed = Number(next());
    else if (a === '--addon') o.addon = next();
    else if (a === '--json') o.json = next();
    else if (a === '--keep') o.keep = true;
    else throw new Error(`unknown argument ${a}`);
  }
  if (o.sizes.some((s) => !(s >= 300)) || !(o.perKind >= 0) || !(o.ranges >= 0)) {
    throw new Error('usage: node tests/oracle/differential.js [--repos DIR] [--only NAME]... [--sizes 1050,12750,50500] [--large] [--no-real] [--no-generated] [--ranges N] [--per-kind N] [--seed S] [--addon PATH] [--json OUT] [--keep]');
  }
  return o;
}

const clock = (call) => {
  const started = process.hrtime.bigint();
  const result = outcome(call);
  return { ...result, ms: Number(process.hrtime.bigint() - started) / 1e6 };
};

/** Asks one change both ways; the case as the summary and --json keep it. */
function ask(addon, what, options) {
  const lazy = clock(() => addon.findAffected(options));
  const full = clock(() => addon.findAffected({ ...options, fullAnalysis: true }));
  const equal = sameOutcome(lazy, full);
  if (!equal) console.log(`DIFFERENT ${what} (${options.base}..${options.head})\n  lazy: ${describe(lazy)}\n  full: ${describe(full)}`);
  return { what, base: options.base, head: options.head, equal, lazyMs: lazy.ms, fullMs: full.ms,
    lazy: equal ? undefined : describe(lazy), full: equal ? undefined : describe(full),
    error: lazy.error?.message };
}

/** Where a statement is added to the body of the declaration drawn at `c`, or null (no block body). */
function bodyStart(dir, c) {
  const text = fs.readFileSync(path.join(dir, c.file), 'utf8');
  const sf = ts.createSourceFile(c.file, text, ts.ScriptTarget.Latest, true);
  for (const st of sf.statements) {
    if (st.getStart(sf) !== c.start) continue;
    let fn = st;
    if (ts.isVariableStatement(st)) fn = st.declarationList.declarations[0].initializer;
    if (fn && (ts.isFunctionDeclaration(fn) || ts.isFunctionExpression(fn) || ts.isArrowFunction(fn)) && fn.body && ts.isBlock(fn.body)) {
      return fn.body.getStart(sf) + 1;
    }
  }
  return null;
}

/** The changes made on purpose on top of `head` in `dir`, each committed and asked. */
function mutations(addon, dir, head, projects, o, label) {
  const random = prng(o.seed).next;
  const drawn = candidates(dir, projects, random, o.perKind * (KINDS.length + 4));
  const bodies = drawn.map((c) => ({ c, at: bodyStart(dir, c) })).filter((b) => b.at !== null)
    .sort((a, b) => b.c.users - a.c.users).slice(0, o.perKind);
  const rest = drawn.filter((c) => !bodies.some((b) => b.c === c)).slice(0, o.perKind * KINDS.length);
  const plan = [...bodies.map((b) => ({ kind: 'body', ...b })), ...rest.map((c, i) => ({ kind: KINDS[i % KINDS.length], c }))];
  const cases = [];
  for (const { kind, c, at } of plan) {
    git(dir, ['checkout', '-q', '--detach', '-f', head], { tolerate: true });
    git(dir, ['clean', '-fdq']);
    let message;
    if (kind === 'body') {
      const file = path.join(dir, c.file);
      const text = fs.readFileSync(file, 'utf8');
      fs.writeFileSync(file, `${text.slice(0, at)} void 0;${text.slice(at)}`);
      message = `body of ${c.name} in ${c.file} (named in ${c.users} files of other projects)`;
    } else {
      message = mutate(dir, kind, c);
    }
    git(dir, ['commit', '-q', '-a', '--no-verify', '-m', message]);
    const commit = git(dir, ['rev-parse', 'HEAD']).trim();
    cases.push(ask(addon, `${label} ${kind}: ${message}`, { cwd: dir, base: head, head: commit, projects }));
  }
  git(dir, ['checkout', '-q', '--detach', '-f', head], { tolerate: true });
  return cases;
}

/** A scratch clone of `source` sharing its objects, with the checkout's sparse patterns. */
function scratchClone(source, name) {
  const dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), `talvek-differential-${name}-`)));
  git(os.tmpdir(), ['clone', '-q', '--shared', '--no-checkout', source, dir]);
  const sparse = spawnSync('git', ['sparse-checkout', 'list'], { cwd: source, encoding: 'utf8' });
  if (sparse.status === 0 && sparse.stdout.trim()) {
    git(dir, ['sparse-checkout', 'init', '--no-cone']);
    git(dir, ['sparse-checkout', 'set', '--no-cone', ...sparse.stdout.trim().split('\n')]);
  }
  return dir;
}

function realRepository(addon, entry, o) {
  const source = path.join(o.repos, entry.checkout ?? entry.name);
  if (!fs.existsSync(source)) throw new Error(`no checkout at ${source}`);
  const dir = scratchClone(source, entry.name);
  const cases = [];
  try {
    for (const range of entry.ranges.slice(0, o.ranges)) {
      const { base, head } = splitRange(range);
      git(dir, ['checkout', '-q', '--detach', '-f', head], { tolerate: true });
      cases.push(ask(addon, `${entry.name} range ${range}`, { cwd: dir, base, head, projects: addon.discoverProjects(dir) }));
    }
    const head = git(dir, ['rev-parse', `${splitRange(entry.ranges[0]).head}^{commit}`]).trim();
    git(dir, ['checkout', '-q', '--detach', '-f', head], { tolerate: true });
    cases.push(...mutations(addon, dir, head, addon.discoverProjects(dir), o, entry.name));
  } finally {
    if (o.keep) console.log(`  scratch clone kept at ${dir}`);
    else fs.rmSync(dir, { recursive: true, force: true });
  }
  return cases;
}

// The benchmark's workspace (bench/compare.js): packages of 21 modules, about 25 files a package.
const MODULES = 21;
const FILES_PER_PACKAGE = MODULES + 4.1;

function pnpmWorkspace(g) {
  const files = { ...g.files };
  const json = (value) => `${JSON.stringify(value, null, 2)}\n`;
  files['package.json'] = json({ name: 'gen-root', private: true, packageManager: 'pnpm@9.15.0' });
  files['pnpm-workspace.yaml'] = "packages:\n  - 'packages/*'\n";
  files['.gitignore'] = 'node_modules/\n';
  const lock = ["lockfileVersion: '9.0'", '', 'settings:', '  autoInstallPeers: true', '  excludeLinksFromLockfile: false', '',
    'importers:', '', '  .: {}', ''];
  // The packages each package imports, from the sources the generator wrote.
  const deps = new Map(g.packageNames.map((name) => [name.split('/')[1], new Set()]));
  const specifier = /(?:from |import\()'(@gen\/[^']+)'/g;
  for (const [rel, text] of Object.entries(g.files)) {
    if (!rel.endsWith('.ts')) continue;
    const own = rel.split('/')[1];
    for (const m of text.matchAll(specifier)) if (m[1] !== `@gen/${own}`) deps.get(own).add(m[1]);
  }
  for (const [id, set] of deps) {
    const names = [...set].sort();
    files[`packages/${id}/package.json`] = json({ name: `@gen/${id}`, version: '0.0.0', private: true, main: 'src/index.ts',
      ...(names.length ? { dependencies: Object.fromEntries(names.map((n) => [n, 'workspace:*'])) } : {}) });
    if (!names.length) lock.push(`  packages/${id}: {}`, '');
    else lock.push(`  packages/${id}:`, '    dependencies:', ...names.flatMap((n) => [`      '${n}':`, '        specifier: workspace:*', `        version: link:../${n.split('/')[1]}`]), '');
  }
  files['pnpm-lock.yaml'] = lock.join('\n');
  return files;
}

function generatedWorkspace(addon, size, o) {
  const packages = Math.max(10, Math.round(size / FILES_PER_PACKAGE));
  const g = generate({ packages, seed: 18, modules: MODULES, functions: 3, bodyLines: [16, 32], candidates: 40 });
  const dir = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), `talvek-differential-${size}-`)));
  const cases = [];
  try {
    for (const [rel, text] of Object.entries(pnpmWorkspace(g))) {
      fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
      fs.writeFileSync(path.join(dir, rel), text);
    }
    git(dir, ['init', '-q', '-b', 'main']);
    git(dir, ['add', '-A']);
    git(dir, ['commit', '-q', '-m', 'base']);
    const head = git(dir, ['rev-parse', 'HEAD']).trim();
    const projects = addon.discoverProjects(dir);
    const label = `generated ${size}`;
    for (const change of g.changes) {
      git(dir, ['checkout', '-q', '--detach', '-f', head]);
      for (const [rel, text] of Object.entries(change.edit)) {
        if (text === null) fs.rmSync(path.join(dir, rel));
        else fs.writeFileSync(path.join(dir, rel), text);
      }
      git(dir, ['commit', '-q', '-a', '-m', change.description]);
      cases.push(ask(addon, `${label}: ${change.description}`, { cwd: dir, base: head, head: git(dir, ['rev-parse', 'HEAD']).trim(), projects }));
    }
    cases.push(...mutations(addon, dir, head, projects, o, label));
  } finally {
    if (o.keep) console.log(`  generated workspace kept at ${dir}`);
    else fs.rmSync(dir, { recursive: true, force: true });
  }
  return cases;
}

function table(rows) {
  const head = ['workspace', 'changes', 'equal', 'different', 'lazy ms', 'full ms'];
  const lines = [head, ...rows.map((r) => (r.error
    ? [r.name, 'error', '', '', '', r.error]
    : [r.name, String(r.cases.length), String(r.cases.filter((c) => c.equal).length), String(r.cases.filter((c) => !c.equal).length),
      r.cases.reduce((n, c) => n + c.lazyMs, 0).toFixed(0), r.cases.reduce((n, c) => n + c.fullMs, 0).toFixed(0)]))];
  const widths = head.map((_, i) => Math.max(...lines.map((l) => l[i].length)));
  const row = (l) => `| ${l.map((c, i) => c.padEnd(widths[i])).join(' | ')} |`;
  console.log([row(lines[0]), `|${widths.map((w) => '-'.repeat(w + 2)).join('|')}|`, ...lines.slice(1).map(row)].join('\n'));
}

function main(argv) {
  const o = parseArgs(argv);
  const addon = o.addon ? require(path.resolve(o.addon)) : require('../../index.js');
  const wanted = (name) => o.only.length === 0 || o.only.includes(name);
  const rows = [];
  const run = (name, work) => {
    try {
      rows.push({ name, cases: work() });
    } catch (error) {
      console.log(`${name}: ${error.message}`);
      rows.push({ name, error: error.message.split('\n')[0] });
    }
    const r = rows[rows.length - 1];
    if (r.cases) console.log(`${name}: ${r.cases.filter((c) => c.equal).length} of ${r.cases.length} the same both ways`);
  };
  if (o.real && !o.repos) console.log('real repositories left out: no --repos DIR');
  if (o.real && o.repos) {
    for (const entry of JSON.parse(fs.readFileSync(o.list, 'utf8')).repositories) {
      if (wanted(entry.name)) run(entry.name, () => realRepository(addon, entry, o));
    }
  }
  if (o.generated) for (const size of o.sizes) if (wanted(String(size))) run(`generated ${size}`, () => generatedWorkspace(addon, size, o));
  table(rows);
  if (o.json) fs.writeFileSync(o.json, JSON.stringify(rows, null, 2));
  if (rows.some((r) => r.cases?.some((c) => !c.equal))) return 1;
  return rows.some((r) => r.error) ? 2 : 0;
}

if (require.main === module) {
  try {
    process.exitCode = main(process.argv.slice(2));
  } catch (error) {
    console.error(error.stack ?? error.message);
    process.exitCode = 2;
  }
}
