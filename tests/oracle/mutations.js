'use strict';
// Changes made on purpose in real repositories, asked of findAffected and checked against
// TypeScript: the kinds of change that commit history holds too rarely to test on.
//
// For each repository of real_repos.json (its checkout under --repos), a scratch clone sharing
// its objects is made at the head of the repository's first range. Exported top-level
// declarations (`export function|const|let|class|enum NAME`) of project files whose name occurs in
// a file of another project are drawn with a seeded generator, and for each one and each kind a
// commit is made on top of that head and asked as the range head~1..head:
//   rename  the declared name is renamed in place; its users still name the old one.
//   delete  the declaring file is deleted; its importers still import it.
//   noop    a comment line is added above the declaration and blanks inside its first line: the
//           tokens are the same, so exactly the file's owners are affected.
// rename and delete are checked with workspace.js's TypeScript side (recall over the references
// of the names that the change removed, precision indicative); noop is checked against the owners
// of the changed file (every project whose source root or root contains it) and the projects that
// declare a dependency on them, the whole truth for it.
//
// Usage: node --max-old-space-size=8192 tests/oracle/mutations.js --repos DIR [--list FILE]
//          [--only NAME]... [--per-kind N] [--seed S] [--kinds rename,delete,noop]
//          [--addon PATH] [--time-limit SECONDS] [--json OUT] [--keep]
//   --per-kind  declarations drawn per repository and kind (default 3)
//   --keep      keeps the scratch clones (their paths are printed)
// Exit status 0 when every rename and delete has full recall and every noop is exact, else 1;
// 2 on a usage or run error.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const ts = require('typescript');
const { prng } = require('../fixtures/generated_monorepo');
const { checkRange, ownerFinder, splitRange } = require('./workspace');

const KINDS = ['rename', 'delete', 'noop'];
const CODE = /\.(ts|tsx|mts|cts|js|jsx|mjs|cjs)$/;
const NOT_SOURCE = /(^|\/)(node_modules|dist|build|__tests__|__mocks__|test|tests|fixtures?|e2e|playground|examples?)\/|\.d\.[mc]?ts$|\.spec\.[a-z]+$|\.test\.[a-z]+$/;
const IDENTITY = {
  GIT_AUTHOR_NAME: 'oracle', GIT_AUTHOR_EMAIL: 'oracle@example.invalid',
  GIT_COMMITTER_NAME: 'oracle', GIT_COMMITTER_EMAIL: 'oracle@example.invalid',
};

function parseArgs(argv) {
  const o = { list: path.join(__dirname, 'real_repos.json'), only: [], perKind: 3, seed: 1, kinds: KINDS, timeLimit: 180, keep: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => { if (i + 1 >= argv.length) throw new Error(`${a} needs a value`); return argv[++i]; };
    if (a === '--repos') o.repos = next();
    else if (a === '--list') o.list = next();
    else if (a === '--only') o.only.push(next());
    else if (a === '--per-kind') o.perKind = Number(next());
    else if (a === '--seed') o.seed = Number(next());
    else if (a === '--kinds') o.kinds = next().split(',');
    else if (a === '--addon') o.addon = next();
    else if (a === '--time-limit') o.timeLimit = Number(next());
    else if (a === '--json') o.json = next();
    else if (a === '--keep') o.keep = true;
    else throw new Error(`unknown argument ${a}`);
  }
  if (!o.repos || o.kinds.some((k) => !KINDS.includes(k))) {
    throw new Error('usage: node tests/oracle/mutations.js --repos DIR [--only NAME]... [--per-kind N] [--seed S] [--kinds rename,delete,noop] [--addon PATH] [--json OUT] [--keep]');
  }
  return o;
}

function git(dir, args, options = {}) {
  const r = spawnSync('git', args, { cwd: dir, encoding: 'utf8', maxBuffer: 1 << 30, env: { ...process.env, ...IDENTITY }, ...options });
  if (r.status !== 0 && !options.tolerate) throw new Error(`git ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

function shuffled(items, random) {
  const out = [...items];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

/** The exported top-level declarations of one file: name, the name's offset, the statement's start. */
function exportedDeclarations(file, text) {
  const kind = /\.[mc]?tsx?$/.test(file) ? ts.ScriptKind.TSX : ts.ScriptKind.JSX;
  const sf = ts.createSourceFile(file, text, ts.ScriptTarget.Latest, false, /\.tsx$|\.jsx$/.test(file) ? kind : undefined);
  const out = [];
  const exported = (st) => (ts.getModifiers?.(st) ?? st.modifiers ?? []).some((m) => m.kind === ts.SyntaxKind.ExportKeyword)
    && !(ts.getModifiers?.(st) ?? st.modifiers ?? []).some((m) => m.kind === ts.SyntaxKind.DefaultKeyword || m.kind === ts.SyntaxKind.DeclareKeyword);
  for (const st of sf.statements) {
    if (!exported(st)) continue;
    const start = st.getStart(sf);
    if ((ts.isFunctionDeclaration(st) || ts.isClassDeclaration(st) || ts.isEnumDeclaration(st)) && st.name) {
      out.push({ name: st.name.text, at: st.name.getStart(sf), start });
    } else if (ts.isVariableStatement(st) && st.declarationList.declarations.length === 1) {
      const d = st.declarationList.declarations[0];
      if (ts.isIdentifier(d.name)) out.push({ name: d.name.text, at: d.name.getStart(sf), start });
    }
  }
  return out;
}

/** Exported declarations whose name occurs, as a word, in a file of another project. */
function candidates(dir, projects, random, wanted) {
  const owner = ownerFinder(projects);
  const files = git(dir, ['ls-files', '-z']).split('\0').filter((f) => CODE.test(f) && !NOT_SOURCE.test(f) && owner(f));
  const found = [];
  for (const file of shuffled(files, random)) {
    if (found.length >= wanted) break;
    let text;
    try { text = fs.readFileSync(path.join(dir, file), 'utf8'); } catch { continue; }
    for (const d of shuffled(exportedDeclarations(file, text), random)) {
      if (d.name.length < 4) continue;
      const users = git(dir, ['grep', '-l', '-w', '-F', '-e', d.name, '--', '*.ts', '*.tsx', '*.js', '*.mjs', '*.cjs', '*.jsx', '*.vue', '*.svelte'], { tolerate: true })
        .split('\n').filter((f) => f && f !== file && owner(f) && owner(f) !== owner(file));
      if (!users.length) continue;
      found.push({ file, ...d, owner: owner(file), users: users.length });
      break;
    }
  }
  return found;
}

/**
 * Every project that owns a workspace-relative path as findAffected counts owners: each project
 * whose source root, or root, contains it (nested projects all own a file of the inner one).
 */
function allOwners(projects) {
  const norm = (p) => (p ?? '').split('/').filter((c) => c && c !== '.').join('/');
  const contains = (dir, file) => dir === '' || file === dir || file.startsWith(`${dir}/`);
  return (file) => [...new Set(projects.filter((p) => contains(norm(p.sourceRoot), file) || contains(norm(p.root ?? p.sourceRoot), file)).map((p) => p.name))].sort();
}

/**
 * `names` with every project that declares a dependency on one of them (Nx implicitDependencies,
 * the project names of its target configuration), to the closure: a declared dependent is
 * affected by any change of its dependency. Globs and exclusions are left out (none of the
 * repositories uses them for these).
 */
function withDeclaredDependents(projects, names) {
  const out = new Set(names);
  for (let grew = true; grew;) {
    grew = false;
    for (const p of projects) {
      if (out.has(p.name)) continue;
      const declared = [...(p.implicitDependencies ?? []), ...(p.configDependencies ?? [])];
      if (declared.some((d) => out.has(d))) { out.add(p.name); grew = true; }
    }
  }
  return [...out].sort();
}

/** Applies one kind of change to the working tree of `dir`; the message names it. */
function mutate(dir, kind, c) {
  const full = path.join(dir, c.file);
  if (kind === 'delete') {
    git(dir, ['rm', '-q', '--', c.file]);
    return `delete ${c.file}`;
  }
  const text = fs.readFileSync(full, 'utf8');
  if (kind === 'rename') {
    fs.writeFileSync(full, text.slice(0, c.at) + `${c.name}Renamed` + text.slice(c.at + c.name.length));
    return `rename ${c.name} in ${c.file}`;
  }
  // noop: a comment line above the statement, and a doubled blank after the declared name.
  const lineStart = text.lastIndexOf('\n', c.start - 1) + 1;
  const indent = text.slice(lineStart, c.start);
  const after = c.at + c.name.length;
  const spaced = text.slice(0, after) + (text[after] === ' ' ? ' ' : '') + text.slice(after);
  fs.writeFileSync(full, spaced.slice(0, lineStart) + `${indent}// reviewed\n` + spaced.slice(lineStart));
  return `comment and blanks at ${c.name} in ${c.file}`;
}

function main(argv) {
  const o = parseArgs(argv);
  const list = JSON.parse(fs.readFileSync(o.list, 'utf8'));
  const addon = o.addon ? require(path.resolve(o.addon)) : require('../../index.js');
  const all = [];
  let ok = true;
  for (const entry of list.repositories) {
    if (o.only.length && !o.only.includes(entry.name)) continue;
    const source = path.join(o.repos, entry.checkout ?? entry.name);
    if (!fs.existsSync(source)) { console.log(`${entry.name}: no checkout at ${source}`); continue; }
    const head = git(source, ['rev-parse', `${splitRange(entry.ranges[0]).head}^{commit}`]).trim();
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), `talvek-mutations-${entry.name}-`));
    git(os.tmpdir(), ['clone', '-q', '--shared', '--no-checkout', source, dir]);
    // Keep a snapshot's missing blobs (see README.md) out of the checkout.
    const sparse = spawnSync('git', ['sparse-checkout', 'list'], { cwd: source, encoding: 'utf8' });
    if (sparse.status === 0 && sparse.stdout.trim()) {
      git(dir, ['sparse-checkout', 'init', '--no-cone']);
      git(dir, ['sparse-checkout', 'set', '--no-cone', ...sparse.stdout.trim().split('\n')]);
    }
    git(dir, ['checkout', '-q', '--detach', '-f', head], { tolerate: true });
    // Seeded, so that a run can be repeated.
    const random = prng(o.seed).next;
    const projects = addon.discoverProjects(dir);
    const owners = allOwners(projects);
    const drawn = candidates(dir, projects, random, o.perKind * o.kinds.length);
    const results = [];
    drawn.forEach((c, i) => {
      const kind = o.kinds[i % o.kinds.length];
      git(dir, ['checkout', '-q', '--detach', '-f', head], { tolerate: true });
      git(dir, ['clean', '-fdq']);
      const message = mutate(dir, kind, c);
      git(dir, ['commit', '-q', '-a', '--no-verify', '-m', message]);
      const commit = git(dir, ['rev-parse', 'HEAD']).trim();
      const r = { kind, change: message, owner: c.owner };
      try {
        if (kind === 'noop') {
          const answer = addon.findAffected({ cwd: fs.realpathSync(dir), base: head, head: commit, projects });
          r.talvek = answer.affectedProjects;
          r.warnings = answer.warnings;
          r.expected = withDeclaredDependents(projects, owners(c.file));
          r.exact = JSON.stringify(r.talvek) === JSON.stringify(r.expected);
          if (!r.exact) ok = false;
        } else {
          const checked = checkRange({ repo: dir, base: head, head: commit, addon, timeLimit: o.timeLimit });
          Object.assign(r, { typescript: checked.typescript, talvek: checked.talvek, missing: checked.missing.map((m) => m.project), because: checked.missing, extra: checked.extra, talvekError: checked.talvekError });
          if (r.missing.length) ok = false;
        }
      } catch (e) {
        r.error = e.message;
        ok = false;
      }
      results.push(r);
      const verdict = r.error ? `error: ${r.error}` : kind === 'noop'
        ? `${r.exact ? 'exact' : 'NOT EXACT'}: talvek ${JSON.stringify(r.talvek)}`
        : `TS ${r.typescript.length}, talvek ${r.talvek.length}, missing ${JSON.stringify(r.missing)}`;
      console.log(`${entry.name} ${kind}: ${message}: ${verdict}`);
    });
    const sum = (kind, f) => results.filter((r) => r.kind === kind && !r.error).reduce((n, r) => n + f(r), 0);
    const summary = {};
    for (const kind of o.kinds) {
      if (kind === 'noop') {
        summary.noop = { cases: results.filter((r) => r.kind === kind).length, exact: sum(kind, (r) => (r.exact ? 1 : 0)) };
      } else {
        const tsCount = sum(kind, (r) => r.typescript.length);
        const common = sum(kind, (r) => r.typescript.length - r.missing.length);
        const ours = sum(kind, (r) => r.talvek.length);
        summary[kind] = { cases: results.filter((r) => r.kind === kind).length, typescript: tsCount, talvek: ours, recall: tsCount ? common / tsCount : 1, precision: ours ? common / ours : 1 };
      }
    }
    console.log(`${entry.name}: ${JSON.stringify(summary)}`);
    all.push({ name: entry.name, head, summary, results });
    if (o.keep) console.log(`  scratch clone kept at ${dir}`);
    else fs.rmSync(dir, { recursive: true, force: true });
  }
  if (o.json) fs.writeFileSync(o.json, JSON.stringify(all, null, 2));
  return ok ? 0 : 1;
}

module.exports = { IDENTITY, candidates, git, mutate };

if (require.main === module) {
  try {
    process.exitCode = main(process.argv.slice(2));
  } catch (error) {
    console.error(error.stack ?? error.message);
    process.exitCode = 2;
  }
}
