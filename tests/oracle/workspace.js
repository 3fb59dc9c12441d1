'use strict';
// Workspace-level differential check of findAffected against TypeScript, for one commit range of
// a git repository of a JS/TS monorepo.
//
// talvek is asked through the add-on: discoverProjects, then findAffected({ cwd, base, head }).
// TypeScript is asked through LanguageServices over the workspace's source files:
//   1. The changed declarations. For every changed TS/JS file (and .vue/.svelte/.astro script
//      blocks), the top-level statements that cover a changed line of the head version give their
//      declared names (every binding of a variable statement, functions, classes, interfaces,
//      types, enums, namespaces, the specifiers of `export { a, b }`, `export default`, and the
//      CommonJS `exports.a = ...` / `module.exports = ...`). The statements of the base version
//      that cover a deleted line give names too: a name still declared at the top level of the
//      head file is asked there; a name gone from the head file is looked for syntactically, as
//      an imported or re-exported name of that module in the head files (through re-export
//      chains). A deleted file counts for every head file with an import that would reach it.
//   2. findReferences at each changed declaration's name, in every service whose program holds
//      the file. A reference that is an export specifier or an `export =` / `export default` of
//      the name is asked again (an alias through a barrel is a symbol of its own).
//      With --cascade the top-level declaration that holds each reference is asked too (the
//      transitive use that findAffected follows), up to a budget.
//   3. The files that hold a reference, mapped to projects (the project whose root contains the
//      file, the longest root wins), plus the owners of every changed file.
// Module resolution is TypeScript's own (ts.resolveModuleName with the compiler options of the
// file's tsconfig: the project's tsConfig, else the nearest tsconfig.json up to the workspace
// root, else defaults with allowJs, moduleResolution bundler, jsx preserve). The files of one
// tsconfig share one LanguageService; every service has noLib, types [] and allowJs. The checkout
// has no node_modules of its own, so where TypeScript cannot resolve a bare specifier that names
// a workspace package, the package's `exports` / `types` / `module` / `main` (or its subpath) is
// taken and a target missing from the checkout is mapped back to its source: tsconfig outDir →
// rootDir, then dist|lib|build|out|esm|cjs/x.js → src/x.ts or x.ts, .d.ts → .ts, then src/index.*.
// .vue/.svelte/.astro files are given to TypeScript as their script blocks (and Astro
// frontmatter), the rest blanked so that positions stay.
//
// Not covered: member-level precision (a change inside class C is a change of C), references
// that TypeScript cannot see (`require` in .ts files, dynamic property access, JSX in files it
// cannot parse), deleted declarations reached through namespace imports, and uses of removed
// names by files whose imports no longer resolve.
//
// Usage: node tests/oracle/workspace.js --repo DIR --range BASE..HEAD [--range ...] [--addon PATH]
//          [--nx] [--json] [--checkout] [--cascade] [--time-limit SECONDS] [--max-files N]
//   --checkout   checks out HEAD of each range (detached, forced) before asking; without it the
//                working tree must already be at HEAD.
//   --nx         also runs `nx show projects --affected --base B --head H` (offline, no daemon),
//                with tests/node_modules/nx linked into the repository's node_modules when absent.
//   Exit status 0, or 1 when a range's recall is below 1, 2 on a usage or run error.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const ts = require('typescript');
const { NX_ENV } = require('./nx');
const { isInJsDoc } = require('./typescript_references');

const ROOT = path.join(__dirname, '..', '..');
const NX_DIR = path.join(ROOT, 'tests', 'node_modules', 'nx');
const NX_BIN = path.join(NX_DIR, 'dist', 'bin', 'nx.js');
const CODE = /\.(ts|tsx|mts|cts|js|jsx|mjs|cjs)$/;
const SFC = /\.(vue|svelte|astro)$/;
const SOURCE_EXTS = ['.ts', '.tsx', '.mts', '.cts', '.js', '.jsx', '.mjs', '.cjs'];
const CONDITIONS = new Set(['source', 'development', 'types', 'typings', 'import', 'module', 'node', 'require', 'browser', 'default']);

function git(repo, args, options = {}) {
  const r = spawnSync('git', args, { cwd: repo, encoding: 'utf8', maxBuffer: 1 << 30, ...options });
  if (r.status !== 0) throw new Error(`git ${args.join(' ')} failed: ${r.stderr || r.error}`);
  return r.stdout;
}

function gitMaybe(repo, args) {
  const r = spawnSync('git', args, { cwd: repo, encoding: 'utf8', maxBuffer: 1 << 30 });
  return r.status === 0 ? r.stdout : undefined;
}

/** The changed files of base..head as findAffected's diff sees them: { path, oldPath, status, changed, deleted }. */
function changedFiles(repo, base, head) {
  const diff = git(repo, ['diff', `${base}..${head}`, '--unified=0', '--relative', '--no-color', '--no-ext-diff',
    '--src-prefix=a/', '--dst-prefix=b/']);
  const files = [];
  let cur = null;
  for (const line of diff.split('\n')) {
    let m;
    if (line.startsWith('diff --git ')) {
      cur = { path: null, oldPath: null, status: 'modified', changed: [], deleted: [] };
      files.push(cur);
      m = /^diff --git a\/(.*) b\/(.*)$/.exec(line);
      if (m) { cur.oldPath = m[1]; cur.path = m[2]; }
    } else if (!cur) continue;
    else if (line.startsWith('--- ')) { if (line === '--- /dev/null') { cur.oldPath = null; cur.status = 'added'; } else cur.oldPath = unquote(line.slice(6)); }
    else if (line.startsWith('+++ ')) { if (line === '+++ /dev/null') { cur.status = 'deleted'; } else cur.path = unquote(line.slice(6)); }
    else if ((m = /^rename from (.*)$/.exec(line))) { cur.oldPath = unquote(m[1]); cur.status = 'renamed'; }
    else if ((m = /^rename to (.*)$/.exec(line))) cur.path = unquote(m[1]);
    else if ((m = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/.exec(line))) {
      const [os, oc, ns, nc] = [Number(m[1]), m[2] === undefined ? 1 : Number(m[2]), Number(m[3]), m[4] === undefined ? 1 : Number(m[4])];
      for (let i = 0; i < oc; i++) cur.deleted.push(os + i);
      for (let i = 0; i < nc; i++) cur.changed.push(ns + i);
    }
  }
  for (const f of files) if (f.status === 'deleted') { f.path = f.oldPath; f.changed = []; }
  return files.filter((f) => f.path);
}

function unquote(p) {
  return p.startsWith('"') ? JSON.parse(p) : p;
}

// ---------------------------------------------------------------------------------------------
// Projects and file ownership

/** The owner of a workspace-relative path: the project whose root contains it, the longest root wins. */
function ownerFinder(projects) {
  const roots = projects.map((p) => ({ name: p.name, root: (p.root ?? p.sourceRoot).replace(/\/$/, '') }))
    .sort((a, b) => b.root.length - a.root.length);
  return (file) => {
    for (const p of roots) if (p.root === '' || file === p.root || file.startsWith(`${p.root}/`)) return p.name;
    return undefined;
  };
}

/** The package.json members of the workspace (root package.json `workspaces`, pnpm-workspace.yaml), found on our own. */
function packageMembers(repo) {
  const patterns = [];
  try {
    const root = JSON.parse(fs.readFileSync(path.join(repo, 'package.json'), 'utf8'));
    const w = Array.isArray(root.workspaces) ? root.workspaces : root.workspaces?.packages;
    if (Array.isArray(w)) patterns.push(...w);
  } catch { /* no root package.json */ }
  try {
    const yaml = require('yaml');
    const doc = yaml.parse(fs.readFileSync(path.join(repo, 'pnpm-workspace.yaml'), 'utf8'));
    if (Array.isArray(doc?.packages)) patterns.push(...doc.packages);
  } catch { /* no pnpm workspace */ }
  const toRegex = (glob) => new RegExp(`^${glob.replace(/^\.\//, '').replace(/\/$/, '').split('/').map((seg) => (seg === '**' ? '(?:.+)' : seg.replace(/[.+^${}()|[\]\\]/g, '\\$&').replace(/\*/g, '[^/]*'))).join('/')}$`);
  const include = patterns.filter((p) => typeof p === 'string' && !p.startsWith('!')).map(toRegex);
  const exclude = patterns.filter((p) => typeof p === 'string' && p.startsWith('!')).map((p) => toRegex(p.slice(1)));
  if (include.length === 0) return [];
  const out = [];
  const walk = (rel, depth) => {
    if (depth > 6) return;
    let entries;
    try { entries = fs.readdirSync(path.join(repo, rel), { withFileTypes: true }); } catch { return; }
    for (const e of entries) {
      if (!e.isDirectory() || e.name === 'node_modules' || e.name.startsWith('.')) continue;
      const child = rel ? `${rel}/${e.name}` : e.name;
      if (include.some((r) => r.test(child)) && !exclude.some((r) => r.test(child)) && fs.existsSync(path.join(repo, child, 'package.json'))) {
        try {
          const json = JSON.parse(fs.readFileSync(path.join(repo, child, 'package.json'), 'utf8'));
          if (typeof json.name === 'string') out.push({ name: json.name, root: child, sourceRoot: child, implicitDependencies: [], targets: [] });
        } catch { /* unreadable member */ }
      }
      walk(child, depth + 1);
    }
  };
  walk('', 0);
  return out;
}

/** talvek's projects, and the package.json members that it did not list (by root and by name). */
function oracleProjects(discovered, members) {
  const roots = new Set(discovered.map((p) => p.root ?? p.sourceRoot));
  const names = new Set(discovered.map((p) => p.name));
  const added = members.filter((m) => !roots.has(m.root) && !names.has(m.name));
  return { projects: [...discovered, ...added], added: added.map((m) => m.name) };
}

/** Workspace packages by name: { name, dir (absolute), json }. */
function workspacePackages(repo, projects) {
  const out = new Map();
  for (const p of projects) {
    const dir = path.join(repo, p.root ?? p.sourceRoot);
    const file = path.join(dir, 'package.json');
    let json;
    try { json = JSON.parse(fs.readFileSync(file, 'utf8')); } catch { continue; }
    if (typeof json.name === 'string' && !out.has(json.name)) out.set(json.name, { name: json.name, dir, json });
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Compiler options per tsconfig

const DEFAULT_OPTIONS = {
  allowJs: true,
  checkJs: false,
  jsx: ts.JsxEmit.Preserve,
  target: ts.ScriptTarget.ESNext,
  module: ts.ModuleKind.ESNext,
  moduleResolution: ts.ModuleResolutionKind.Bundler,
  resolveJsonModule: true,
};

/** Options that every service shares whatever the tsconfig says: no libraries, no type roots, JS allowed. */
function finalOptions(options) {
  const o = { ...options, allowJs: true, checkJs: false, noLib: true, types: [], noEmit: true, skipLibCheck: true,
    allowNonTsExtensions: true, allowArbitraryExtensions: true, composite: false, incremental: false, declaration: false };
  delete o.plugins; delete o.outFile; delete o.tsBuildInfoFile; delete o.lib;
  if (o.jsx === undefined) o.jsx = ts.JsxEmit.Preserve;
  if (o.moduleResolution === undefined && o.module === undefined) {
    o.module = ts.ModuleKind.ESNext;
    o.moduleResolution = ts.ModuleResolutionKind.Bundler;
  }
  return o;
}

function parseTsconfig(file) {
  const diagnostics = [];
  const host = { ...ts.sys, onUnRecoverableConfigFileDiagnostic: (d) => diagnostics.push(d) };
  let parsed;
  try { parsed = ts.getParsedCommandLineOfConfigFile(file, {}, host); } catch (e) { return { options: { ...DEFAULT_OPTIONS }, error: e.message }; }
  if (!parsed) return { options: { ...DEFAULT_OPTIONS }, error: ts.flattenDiagnosticMessageText(diagnostics[0]?.messageText ?? 'unreadable', '\n') };
  return { options: parsed.options, errors: parsed.errors.length };
}

/** The tsconfig that applies to a file: its project's tsConfig, else the nearest tsconfig.json up to the repository root. */
function tsconfigFinder(repo, projects, ownerOf) {
  const byProject = new Map(projects.filter((p) => p.tsConfig).map((p) => [p.name, path.join(repo, p.tsConfig)]));
  const nearest = new Map();
  const up = (dir) => {
    if (nearest.has(dir)) return nearest.get(dir);
    let found = null;
    const candidate = path.join(repo, dir, 'tsconfig.json');
    if (fs.existsSync(candidate)) found = candidate;
    else if (dir !== '' && dir !== '.') found = up(path.posix.dirname(dir) === '.' ? '' : path.posix.dirname(dir));
    nearest.set(dir, found);
    return found;
  };
  return (file) => {
    const owner = ownerOf(file);
    if (owner !== undefined && byProject.has(owner) && fs.existsSync(byProject.get(owner))) return byProject.get(owner);
    const dir = path.posix.dirname(file);
    return up(dir === '.' ? '' : dir);
  };
}

// ---------------------------------------------------------------------------------------------
// Single-file components: script blocks as TypeScript, positions kept

function scriptOfComponent(file, text) {
  const out = text.replace(/[^\n]/g, ' ').split('');
  const keep = (start, end) => { for (let i = start; i < end; i++) out[i] = text[i]; };
  if (file.endsWith('.astro')) {
    const m = /^\s*---\r?\n([\s\S]*?)\r?\n---/.exec(text);
    if (m) keep(m.index + m[0].indexOf(m[1]), m.index + m[0].indexOf(m[1]) + m[1].length);
  }
  const re = /<script\b[^>]*>([\s\S]*?)<\/script>/g;
  let m;
  while ((m = re.exec(text))) {
    const start = m.index + m[0].indexOf('>') + 1;
    keep(start, start + m[1].length);
  }
  return out.join('');
}

const VIRTUAL = '.__script.ts';
const realName = (f) => (f.endsWith(VIRTUAL) ? f.slice(0, -VIRTUAL.length) : f);

// ---------------------------------------------------------------------------------------------
// Workspace package entries mapped back to source

function existingSource(file, has) {
  if (has(file) && CODE.test(file)) return file;
  const bare = file.replace(/\.d\.(ts|mts|cts)$/, '').replace(/\.(ts|tsx|mts|cts|js|jsx|mjs|cjs|json)$/, '');
  for (const ext of SOURCE_EXTS) if (has(bare + ext)) return bare + ext;
  for (const ext of SOURCE_EXTS) if (has(path.join(bare, `index${ext}`))) return path.join(bare, `index${ext}`);
  if (has(`${file}${VIRTUAL}`)) return `${file}${VIRTUAL}`;
  return undefined;
}

/** The targets of an `exports` (or `imports`) value, conditions in object order, every branch. */
function conditionTargets(value, out = []) {
  if (typeof value === 'string') out.push(value);
  else if (Array.isArray(value)) for (const v of value) conditionTargets(v, out);
  else if (value && typeof value === 'object') {
    for (const [k, v] of Object.entries(value)) if (CONDITIONS.has(k) || !k.startsWith('.')) conditionTargets(v, out);
  }
  return out;
}

function exportTargets(json, sub) {
  const exp = json.exports;
  const key = sub === '' ? '.' : `./${sub}`;
  if (exp === undefined || exp === null) {
    if (sub !== '') return [sub];
    return [json.source, json.types, json.typings, json.module, json.main, 'index.js'].filter((x) => typeof x === 'string');
  }
  if (typeof exp === 'string' || Array.isArray(exp)) return key === '.' ? conditionTargets(exp) : [];
  const keys = Object.keys(exp);
  if (!keys.some((k) => k.startsWith('.'))) return key === '.' ? conditionTargets(exp) : [];
  if (key in exp) return conditionTargets(exp[key]);
  let best;
  for (const k of keys) {
    const star = k.indexOf('*');
    if (star < 0) continue;
    const [pre, post] = [k.slice(0, star), k.slice(star + 1)];
    if (key.startsWith(pre) && key.endsWith(post) && key.length >= pre.length + post.length && (!best || pre.length > best.pre.length)) {
      best = { k, pre, match: key.slice(pre.length, key.length - post.length) };
    }
  }
  if (best) return conditionTargets(exp[best.k]).map((t) => t.split('*').join(best.match));
  return [];
}

function tsconfigDirs(pkgDir) {
  for (const name of ['tsconfig.build.json', 'tsconfig.lib.json', 'tsconfig.json']) {
    const file = path.join(pkgDir, name);
    if (!fs.existsSync(file)) continue;
    const { options } = parseTsconfig(file);
    if (options.outDir) return { outDir: options.outDir, rootDir: options.rootDir ?? path.join(pkgDir, 'src'), declarationDir: options.declarationDir };
  }
  return null;
}

/** The source file that a workspace package's entry (or subpath) stands for. */
function workspaceEntry(pkg, sub, has) {
  const targets = exportTargets(pkg.json, sub);
  const dirs = tsconfigDirs(pkg.dir);
  for (const t of targets) {
    const abs = path.resolve(pkg.dir, t);
    const direct = existingSource(abs, has);
    if (direct) return direct;
    if (dirs) {
      for (const out of [dirs.outDir, dirs.declarationDir].filter(Boolean)) {
        const rel = path.relative(out, abs);
        if (!rel.startsWith('..')) {
          const mapped = existingSource(path.join(dirs.rootDir, rel), has);
          if (mapped) return mapped;
        }
      }
    }
    const rel = path.relative(pkg.dir, abs).split(path.sep);
    const BUILD = /^(dist|lib|build|out|esm|cjs|es|types|dts|module|node)$/;
    for (let strip = 1; strip <= 3 && strip < rel.length; strip++) {
      if (!BUILD.test(rel[strip - 1])) break;
      const rest = rel.slice(strip).join('/');
      for (const cand of [path.join(pkg.dir, 'src', rest), path.join(pkg.dir, rest)]) {
        const mapped = existingSource(cand, has);
        if (mapped) return mapped;
      }
    }
  }
  if (sub !== '') {
    for (const cand of [path.join(pkg.dir, 'src', sub), path.join(pkg.dir, sub)]) {
      const mapped = existingSource(cand, has);
      if (mapped) return mapped;
    }
    return undefined;
  }
  return existingSource(path.join(pkg.dir, 'src', 'index'), has) ?? existingSource(path.join(pkg.dir, 'index'), has);
}

// ---------------------------------------------------------------------------------------------
// Declarations on lines

/** Name nodes that a top-level statement declares: [{ name, node }]. */
function statementNames(st, source) {
  const out = [];
  const add = (node, name = node.text) => { if (node) out.push({ name, node }); };
  const bind = (name) => {
    if (ts.isIdentifier(name)) add(name);
    else for (const e of name.elements) if (!ts.isOmittedExpression(e)) bind(e.name);
  };
  const K = ts.SyntaxKind;
  const isDefault = ts.canHaveModifiers(st) && (ts.getModifiers(st) ?? []).some((m) => m.kind === K.DefaultKeyword);
  switch (st.kind) {
    case K.VariableStatement: for (const d of st.declarationList.declarations) bind(d.name); break;
    case K.FunctionDeclaration: case K.ClassDeclaration:
      if (st.name) add(st.name);
      else if (isDefault) add((ts.getModifiers(st) ?? []).find((m) => m.kind === K.DefaultKeyword), 'default');
      break;
    case K.InterfaceDeclaration: case K.TypeAliasDeclaration: case K.EnumDeclaration: case K.ModuleDeclaration:
      if (ts.isIdentifier(st.name)) add(st.name);
      break;
    case K.ExportDeclaration:
      if (st.exportClause && ts.isNamedExports(st.exportClause)) for (const s of st.exportClause.elements) add(s.name);
      else if (st.exportClause && ts.isNamespaceExport(st.exportClause)) add(st.exportClause.name);
      break;
    case K.ExportAssignment: {
      // `export default x` / `export = x`: the name x when it is one, else the export itself.
      if (ts.isIdentifier(st.expression)) add(st.expression);
      const keyword = st.getChildren(source).find((c) => c.kind === K.DefaultKeyword || c.kind === K.EqualsToken);
      if (keyword) add(keyword, 'default');
      break;
    }
    case K.ExpressionStatement: {
      // CommonJS: exports.a = ..., module.exports.a = ..., module.exports = ...
      const e = st.expression;
      if (ts.isBinaryExpression(e) && e.operatorToken.kind === K.EqualsToken && ts.isPropertyAccessExpression(e.left)) {
        const l = e.left;
        const text = l.expression.getText(source);
        if (text === 'exports' || text === 'module.exports') add(l.name);
        else if (text === 'module' && l.name.text === 'exports') add(l.name, 'module.exports');
      }
      break;
    }
    default: break;
  }
  return out;
}

function lineStarts(text) {
  const starts = [0];
  for (let i = 0; i < text.length; i++) if (text.charCodeAt(i) === 10) starts.push(i + 1);
  return starts;
}

/** The declared names of the top-level statements covering `lines` (1-based): [{ name, pos }]. */
function namesOnLines(source, lines) {
  const starts = lineStarts(source.text);
  const out = [];
  const seen = new Set();
  for (const line of lines) {
    if (line > starts.length) continue;
    const a = starts[line - 1];
    const b = line < starts.length ? starts[line] - 1 : source.text.length;
    for (const st of source.statements) {
      if (st.getStart(source) > b || st.end < a) continue;
      let names = statementNames(st, source);
      if (ts.isExportDeclaration(st) && names.length > 1) {
        // A specifier list over several lines: the specifiers on this line.
        const onLine = names.filter(({ node }) => node.parent.getStart(source) <= b && node.parent.end >= a);
        if (onLine.length > 0) names = onLine;
      }
      for (const { name, node } of names) {
        const pos = node.getStart(source);
        if (!seen.has(pos)) { seen.add(pos); out.push({ name, pos }); }
      }
    }
  }
  return out;
}

/** The position of the top-level declaration of `name` in `source`, if any. */
function topLevelDeclaration(source, name) {
  for (const st of source.statements) for (const n of statementNames(st, source)) if (n.name === name) return n.node.getStart(source);
  return undefined;
}

// ---------------------------------------------------------------------------------------------
// The services

class Workspace {
  constructor(repo, projects, files, log) {
    this.repo = repo;
    this.log = log;
    this.ownerOf = ownerFinder(projects);
    this.packages = workspacePackages(repo, projects);
    this.tsconfigOf = tsconfigFinder(repo, projects, this.ownerOf);
    this.texts = new Map();
    this.absFiles = new Set();
    this.programFiles = [];
    for (const rel of files) {
      const abs = path.join(repo, rel);
      const name = SFC.test(rel) ? abs + VIRTUAL : abs;
      this.absFiles.add(name);
      this.programFiles.push(name);
    }
    this.has = (f) => this.absFiles.has(f) || (!f.endsWith(VIRTUAL) && !f.includes(`${path.sep}node_modules${path.sep}`) && fileExists(f));
    this.resolutions = { workspace: 0, typescript: 0, failed: 0 };
    this.failedSpecifiers = new Map();
    this.resolvedBy = new Map();
    this.groups = new Map();
    this.groupOfFile = new Map();
    for (const f of this.programFiles) {
      const config = this.tsconfigOf(path.relative(repo, realName(f))) ?? '';
      if (!this.groups.has(config)) this.groups.set(config, { config, files: [] });
      this.groups.get(config).files.push(f);
      this.groupOfFile.set(f, config);
    }
    this.registry = ts.createDocumentRegistry();
    this.projectTsconfig = new Map(projects.filter((p) => p.tsConfig).map((p) => [p.name, path.resolve(repo, p.tsConfig)]));
    this.tsconfigFiles = new Map();
    this.services = new Map();
  }

  text(file) {
    if (!this.texts.has(file)) {
      let t;
      try {
        t = fs.readFileSync(realName(file), 'utf8');
        if (file.endsWith(VIRTUAL)) t = scriptOfComponent(realName(file), t);
      } catch { t = undefined; }
      this.texts.set(file, t);
    }
    return this.texts.get(file);
  }

  resolve(specifier, containing, options, moduleHost) {
    const r = this.resolveUncounted(specifier, containing, options, moduleHost);
    if (r) {
      let list = this.resolvedBy.get(containing);
      if (!list) this.resolvedBy.set(containing, (list = new Map()));
      list.set(specifier, { target: r.resolvedFileName, kind: this.lastKind });
    }
    return r;
  }

  resolveUncounted(specifier, containing, options, moduleHost) {
    this.lastKind = 'typescript';
    if (SFC.test(specifier) && specifier.startsWith('.')) {
      const abs = path.resolve(path.dirname(realName(containing)), specifier);
      if (this.has(abs + VIRTUAL)) return { resolvedFileName: abs + VIRTUAL, extension: ts.Extension.Ts, isExternalLibraryImport: false };
    }
    const r = ts.resolveModuleName(specifier, realName(containing), options, moduleHost).resolvedModule;
    const inRepo = r && !r.resolvedFileName.split(path.sep).includes('node_modules') && r.resolvedFileName.startsWith(this.repo);
    if (r && inRepo && !r.resolvedFileName.endsWith('.d.ts')) { this.resolutions.typescript++; return r; }
    if (!specifier.startsWith('.') && !path.isAbsolute(specifier)) {
      const parts = specifier.split('/');
      const name = specifier.startsWith('@') ? parts.slice(0, 2).join('/') : parts[0];
      const pkg = this.packages.get(name);
      if (pkg) {
        const target = workspaceEntry(pkg, parts.slice(specifier.startsWith('@') ? 2 : 1).join('/'), this.has);
        if (target) {
          this.resolutions.workspace++;
          this.lastKind = 'workspace';
          const ext = target.endsWith(VIRTUAL) ? '.ts' : path.extname(target);
          return { resolvedFileName: target, extension: ext, isExternalLibraryImport: false };
        }
      }
    }
    if (r) { this.resolutions.typescript++; return r; }
    this.resolutions.failed++;
    if (this.verbose && specifier.startsWith('.')) this.log(`unresolved ${specifier} in ${containing}`);
    const key = specifier.startsWith('.') ? '(relative)' : specifier.split('/').slice(0, specifier.startsWith('@') ? 2 : 1).join('/');
    this.failedSpecifiers.set(key, (this.failedSpecifiers.get(key) ?? 0) + 1);
    return undefined;
  }

  service(config) {
    if (this.services.has(config)) return this.services.get(config);
    const group = this.groups.get(config);
    const parsed = config ? parseTsconfig(config) : { options: DEFAULT_OPTIONS };
    if (parsed.error) this.log(`tsconfig ${path.relative(this.repo, config)}: ${parsed.error}; defaults used`);
    const options = finalOptions(parsed.options);
    const roots = [...new Set([...group.files, ...this.extraRoots])];
    const moduleHost = { fileExists: (f) => this.has(f), readFile: (f) => this.text(f) ?? ts.sys.readFile(f), realpath: ts.sys.realpath,
      directoryExists: ts.sys.directoryExists, getCurrentDirectory: () => this.repo, getDirectories: ts.sys.getDirectories };
    const host = {
      getCompilationSettings: () => options,
      getScriptFileNames: () => roots,
      getScriptVersion: () => '1',
      getScriptSnapshot: (f) => { const t = this.text(f); return t === undefined ? undefined : ts.ScriptSnapshot.fromString(t); },
      getScriptKind: (f) => (f.endsWith(VIRTUAL) ? ts.ScriptKind.TS : ts.ScriptKind.Unknown),
      getCurrentDirectory: () => this.repo,
      getDefaultLibFileName: () => path.join(this.repo, '__nolib.d.ts'),
      ...moduleHost,
      resolveModuleNames: (names, containing) => names.map((n) => this.resolve(n, containing, options, moduleHost)),
    };
    const service = ts.createLanguageService(host, this.registry);
    const entry = { service, config, program: null, options };
    this.services.set(config, entry);
    return entry;
  }

  program(entry) {
    if (!entry.program) entry.program = entry.service.getProgram();
    return entry.program;
  }

  sourceFile(file) {
    // Any program that holds the file will do for syntax.
    for (const config of this.groups.keys()) {
      const entry = this.service(config);
      const sf = this.program(entry).getSourceFile(file);
      if (sf) return sf;
    }
    const text = this.text(file);
    return text === undefined ? undefined : ts.createSourceFile(file, text, ts.ScriptTarget.ESNext, true);
  }
}

function fileExists(f) {
  try { return fs.statSync(f).isFile(); } catch { return false; }
}

// ---------------------------------------------------------------------------------------------
// The check

/** The workspace's source files at the working tree: tracked, under a project's source root. */
function sourceFiles(repo, projects, maxFiles) {
  const roots = [...new Set(projects.map((p) => p.sourceRoot ?? p.root ?? ''))];
  const listed = git(repo, ['ls-files', '-z', '--', ...(roots.includes('') ? ['.'] : roots)]).split('\0').filter(Boolean);
  const files = listed.filter((f) => (CODE.test(f) || SFC.test(f)) && !/(^|\/)node_modules\//.test(f) && fileExists(path.join(repo, f)));
  files.sort();
  return { files: files.slice(0, maxFiles), total: files.length };
}

/** The head files that import `names` (or anything, when names is null) of the module `target`, through re-exports. */
function importersOf(ws, target, names, deletedPaths) {
  const found = [];
  const files = ws.programFiles;
  const resolveIn = (specifier, file) => {
    const config = ws.groupOfFile.get(file) ?? '';
    const entry = ws.service(config);
    const r = ws.resolve(specifier, file, entry.options, { fileExists: ws.has, readFile: (f) => ws.text(f) ?? ts.sys.readFile(f) });
    if (r) return r.resolvedFileName;
    if (deletedPaths && specifier.startsWith('.')) return path.resolve(path.dirname(realName(file)), specifier);
    return undefined;
  };
  const reaches = (resolved, module) => {
    if (!resolved) return false;
    const strip = (f) => realName(f).replace(/\.d\.(ts|mts|cts)$/, '').replace(/\.[cm]?[jt]sx?$/, '').replace(/\/index$/, '');
    return resolved === module || strip(resolved) === strip(module);
  };
  const queue = [{ module: target, names }];
  const seen = new Set();
  while (queue.length) {
    const { module, names: wanted } = queue.shift();
    const key = `${module}\0${wanted ? [...wanted].sort().join(',') : '*'}`;
    if (seen.has(key)) continue;
    seen.add(key);
    for (const file of files) {
      const text = ws.text(file);
      if (!text) continue;
      if (!ws.parsed) ws.parsed = new Map();
      let sf = ws.parsed.get(file);
      if (!sf) ws.parsed.set(file, (sf = ts.createSourceFile(file, text, ts.ScriptTarget.ESNext, true)));
      for (const st of sf.statements) {
        if (!(ts.isImportDeclaration(st) || ts.isExportDeclaration(st)) || !st.moduleSpecifier || !ts.isStringLiteral(st.moduleSpecifier)) continue;
        if (!reaches(resolveIn(st.moduleSpecifier.text, file), module)) continue;
        if (ts.isImportDeclaration(st)) {
          const clause = st.importClause;
          const used = [];
          if (clause?.name && (!wanted || wanted.has('default'))) used.push('default');
          const nb = clause?.namedBindings;
          if (nb && ts.isNamespaceImport(nb)) {
            if (!wanted || [...wanted].some((n) => new RegExp(`\\b${nb.name.text}\\.${n}\\b`).test(text))) used.push(`* as ${nb.name.text}`);
          } else if (nb) {
            for (const s of nb.elements) if (!wanted || wanted.has((s.propertyName ?? s.name).text)) used.push((s.propertyName ?? s.name).text);
          }
          if (!clause) used.push('(side effect)');
          if (used.length) found.push({ file, reference: `import { ${used.join(', ')} } from '${st.moduleSpecifier.text}'`, line: sf.getLineAndCharacterOfPosition(st.getStart(sf)).line + 1 });
        } else {
          const clause = st.exportClause;
          if (!clause) { queue.push({ module: file, names: wanted }); found.push({ file, reference: `export * from '${st.moduleSpecifier.text}'`, line: sf.getLineAndCharacterOfPosition(st.getStart(sf)).line + 1, reexport: true }); continue; }
          if (ts.isNamespaceExport(clause)) { found.push({ file, reference: `export * as ${clause.name.text}`, line: 1, reexport: true }); continue; }
          const again = new Set();
          for (const s of clause.elements) if (!wanted || wanted.has((s.propertyName ?? s.name).text)) again.add(s.name.text);
          if (again.size) {
            queue.push({ module: file, names: again });
            found.push({ file, reference: `export { ${[...again].join(', ')} } from '${st.moduleSpecifier.text}'`, line: sf.getLineAndCharacterOfPosition(st.getStart(sf)).line + 1, reexport: true });
          }
        }
      }
    }
  }
  return found;
}

function describeReference(sf, pos) {
  const { line } = sf.getLineAndCharacterOfPosition(pos);
  const starts = lineStarts(sf.text);
  const text = sf.text.slice(starts[line], line + 1 < starts.length ? starts[line + 1] - 1 : sf.text.length).trim();
  return { line: line + 1, text: text.length > 120 ? `${text.slice(0, 117)}...` : text };
}

/** Whether the reference at `pos` re-exports the symbol under a name of its own: returns the position to ask again. */
function aliasPosition(sf, pos) {
  const token = ts.getTokenAtPosition(sf, pos);
  for (let n = token, depth = 0; n && depth < 4; n = n.parent, depth++) {
    if (ts.isExportSpecifier(n)) return n.name.getStart(sf);
    if (ts.isExportAssignment(n)) return n.getStart(sf);
    if (ts.isBinaryExpression(n) && ts.isPropertyAccessExpression(n.left) && /^(module\.)?exports$/.test(n.left.expression.getText(sf))) return n.left.name.getStart(sf);
    if (ts.isStatement(n)) break;
  }
  return undefined;
}

function symbolAt(program, checker, file, pos) {
  const sf = program.getSourceFile(file);
  if (!sf) return undefined;
  const token = ts.getTokenAtPosition(sf, pos);
  try { return checker.getSymbolAtLocation(token) ?? checker.getSymbolAtLocation(token.parent); } catch { return undefined; }
}

/** Whether the definition of a reference group is an alias whose chain passes through `own`. */
function aliasOf(program, checker, definition, own) {
  if (!own) return definition.kind === ts.ScriptElementKind.alias;
  let sym = symbolAt(program, checker, definition.fileName, definition.textSpan.start);
  for (let i = 0; sym && i < 20; i++) {
    if (sym === own) return true;
    if (!(sym.flags & ts.SymbolFlags.Alias)) return false;
    try { sym = checker.getImmediateAliasedSymbol(sym); } catch { return false; }
  }
  return false;
}

/** Whether the name at `pos` is the name of a declaration (the symbol's own definition, wherever it is). */
function isDeclarationName(sf, pos) {
  const token = ts.getTokenAtPosition(sf, pos);
  const p = token.parent;
  if (!p || p.name !== token) return false;
  return ts.isFunctionDeclaration(p) || ts.isClassDeclaration(p) || ts.isInterfaceDeclaration(p) || ts.isTypeAliasDeclaration(p)
    || ts.isEnumDeclaration(p) || ts.isModuleDeclaration(p) || (ts.isVariableDeclaration(p) && ts.isVariableDeclarationList(p.parent) && ts.isVariableStatement(p.parent.parent) && ts.isSourceFile(p.parent.parent.parent));
}

/** The top-level declaration of `sf` that holds `pos`: a { name, pos } to ask at, or undefined. */
function enclosingDeclaration(sf, pos) {
  for (const st of sf.statements) {
    if (st.getStart(sf) <= pos && pos < st.end) {
      if (ts.isImportDeclaration(st) || ts.isExportDeclaration(st) || ts.isImportEqualsDeclaration(st)) return undefined;
      const names = statementNames(st, sf);
      return names.length ? { name: names[0].name, pos: names[0].node.getStart(sf) } : undefined;
    }
  }
  return undefined;
}

/**
 * What in the referencing file led TypeScript to the declaration, as far as the file shows: how
 * its imports of the declaring project resolved, and how the reference is written. One of the
 * issue's kinds of missed import edges, or a kind of its own.
 */
function likelyCause(ws, file, why) {
  const kinds = [];
  if (why.how === 'findReferences (JSDoc)') kinds.push('jsdoc-type');
  if (file.endsWith(VIRTUAL)) kinds.push('component-script');
  const declaringOwner = why.declaredIn ? ws.ownerOf(path.relative(ws.repo, realName(why.declaredIn))) : undefined;
  const specifiers = [...(ws.resolvedBy.get(file) ?? new Map())]
    .filter(([, r]) => declaringOwner !== undefined && ws.ownerOf(path.relative(ws.repo, realName(r.target))) === declaringOwner);
  for (const [specifier, r] of specifiers) {
    if (specifier.startsWith('#')) kinds.push('subpath-import');
    else if (r.kind === 'workspace') kinds.push('package-entry-to-source');
    else if (!specifier.startsWith('.')) kinds.push('tsconfig-paths');
  }
  const owner = ws.ownerOf(path.relative(ws.repo, realName(file)));
  const tsconfig = ws.projectTsconfig.get(owner);
  if (tsconfig) {
    if (!ws.tsconfigFiles.has(tsconfig)) {
      let names = null;
      try { names = new Set(ts.getParsedCommandLineOfConfigFile(tsconfig, {}, { ...ts.sys, onUnRecoverableConfigFileDiagnostic: () => {} })?.fileNames ?? []); } catch { /* unreadable */ }
      ws.tsconfigFiles.set(tsconfig, names);
    }
    const names = ws.tsconfigFiles.get(tsconfig);
    if (names && !names.has(realName(file))) kinds.push('excluded-by-project-tsconfig');
  }
  const text = why.text ?? '';
  if (/\brequire\s*\(/.test(text) || /\.c?js$/.test(file) && /module\.exports|exports\./.test(ws.text(file) ?? '')) kinds.push('commonjs');
  if (/\bimport\s*\(/.test(text) && !kinds.includes('jsdoc-type')) kinds.push('dynamic-import');
  if (/\*\s+as\s+\w+/.test(text)) kinds.push('namespace');
  if (/^export\s*(\*|\{[^}]*\})\s*from\b/.test(text)) kinds.push('re-export');
  return [...new Set(kinds)];
}

function typescriptAffected({ repo, projects, changes, base, maxFiles, deadline, cascade, log }) {
  const started = Date.now();
  const { files, total } = sourceFiles(repo, projects, maxFiles);
  const ws = new Workspace(repo, projects, files, log);
  const changedSources = changes.filter((c) => c.status !== 'deleted' && (CODE.test(c.path) || SFC.test(c.path)) && fs.existsSync(path.join(repo, c.path)));
  ws.extraRoots = changedSources.map((c) => path.join(repo, c.path) + (SFC.test(c.path) ? VIRTUAL : ''));
  for (const r of ws.extraRoots) ws.absFiles.add(r);

  const projectsOut = new Map(); // name -> { why: [...] }
  const include = (project, why) => {
    if (project === undefined) return;
    if (!projectsOut.has(project)) projectsOut.set(project, []);
    const list = projectsOut.get(project);
    if (list.length < 3) list.push(why);
  };
  for (const c of changes) {
    include(ws.ownerOf(c.path), { file: c.path, reference: 'changed file' });
    if (c.oldPath && c.oldPath !== c.path) include(ws.ownerOf(c.oldPath), { file: c.oldPath, reference: 'changed file (old path)' });
  }

  const targets = [];
  const targetSeen = new Set();
  const addTarget = (file, pos, name, from) => {
    const key = `${file}\0${pos}`;
    if (targetSeen.has(key)) return;
    targetSeen.add(key);
    targets.push({ file, pos, name, from });
  };
  const syntactic = [];
  const notes = [];

  for (const c of changes) {
    if (!(CODE.test(c.path) || SFC.test(c.path))) continue;
    const abs = path.join(repo, c.path) + (SFC.test(c.path) ? VIRTUAL : '');
    const headSf = c.status === 'deleted' ? undefined : ws.sourceFile(abs);
    if (headSf) for (const d of namesOnLines(headSf, c.changed)) addTarget(abs, d.pos, d.name, `${c.path}:changed`);
    if (c.deleted.length && c.oldPath && c.status !== 'added') {
      let baseText = gitMaybe(repo, ['show', `${base}:${c.oldPath}`]);
      if (baseText !== undefined) {
        if (SFC.test(c.oldPath)) baseText = scriptOfComponent(c.oldPath, baseText);
        const baseSf = ts.createSourceFile(c.oldPath + (SFC.test(c.oldPath) ? '.ts' : ''), baseText, ts.ScriptTarget.ESNext, true);
        const gone = new Set();
        for (const d of namesOnLines(baseSf, c.deleted)) {
          const at = headSf ? topLevelDeclaration(headSf, d.name) : undefined;
          if (at !== undefined) addTarget(abs, at, d.name, `${c.path}:deleted`);
          else gone.add(d.name);
        }
        if (gone.size && c.status !== 'deleted') syntactic.push({ module: abs, names: gone, from: c.path });
      }
    }
    if (c.status === 'deleted') syntactic.push({ module: path.join(repo, c.path), names: null, from: c.path, deleted: true });
  }

  const referencing = new Map(); // file -> { name, reference }
  const refer = (file, why) => { if (!referencing.has(file)) referencing.set(file, why); };
  for (const s of syntactic) {
    for (const hit of importersOf(ws, s.module, s.names, s.deleted)) {
      refer(hit.file, { symbol: s.names ? [...s.names].join(', ') : '(deleted file)', from: s.from, line: hit.line, text: hit.reference, how: 'import of a removed name' });
    }
  }

  let timedOut = false;
  let asked = 0;
  const budget = cascade ? 3000 : 20000;
  for (let i = 0; i < targets.length; i++) {
    if (Date.now() > deadline) { timedOut = true; notes.push(`time limit reached after ${i} of ${targets.length} declarations`); break; }
    if (i >= budget) { notes.push(`declaration budget ${budget} reached`); break; }
    const t = targets[i];
    for (const config of ws.groups.keys()) {
      const entry = ws.service(config);
      const program = ws.program(entry);
      if (!program.getSourceFile(t.file)) continue;
      let groups;
      try { groups = entry.service.findReferences(t.file, t.pos) ?? []; } catch (e) { notes.push(`findReferences failed at ${path.relative(repo, t.file)}:${t.pos}: ${e.message}`); continue; }
      asked++;
      const checker = program.getTypeChecker();
      const own = symbolAt(program, checker, t.file, t.pos);
      for (const g of groups) {
        // Asked at a re-export or at a destructured binding (`const { a } = NS`), TypeScript also
        // lists the symbol it stands for, with every use of that symbol elsewhere: only the
        // symbol of this file and the aliases in other files whose chain passes through it
        // (imports and re-exports of it) are the change's.
        if (g.definition.fileName !== t.file && !aliasOf(program, checker, g.definition, own)) continue;
        for (const ref of g.references) {
          const file = ref.fileName;
          // Each service speaks for the files of its own tsconfig.
          if ((ws.groupOfFile.get(file) ?? null) !== config && !(ws.extraRoots.includes(file) && ws.groupOfFile.get(file) === undefined)) continue;
          const sf = program.getSourceFile(file);
          if (!sf) continue;
          const alias = aliasPosition(sf, ref.textSpan.start);
          if (alias !== undefined) addTarget(file, alias, ts.getTokenAtPosition(sf, alias).getText(sf), `${path.relative(repo, realName(file))} (re-export)`);
          if (cascade && file !== t.file) {
            const enclosing = enclosingDeclaration(sf, ref.textSpan.start);
            if (enclosing) addTarget(file, enclosing.pos, enclosing.name, `${path.relative(repo, realName(file))} (uses ${t.name})`);
          }
          if (file === t.file) continue;
          // The definition of the symbol in its own file is no use of it.
          if (ref.isDefinition && isDeclarationName(sf, ref.textSpan.start)) continue;
          const d = describeReference(sf, ref.textSpan.start);
          const jsdoc = isInJsDoc(sf, ref.textSpan.start);
          const why = { symbol: t.name, from: t.from, line: d.line, text: d.text, how: jsdoc ? 'findReferences (JSDoc)' : 'findReferences', declaredIn: t.file };
          // A reference in code is a better reason than one in a JSDoc comment.
          if (!referencing.has(file) || (referencing.get(file).how === 'findReferences (JSDoc)' && !jsdoc)) referencing.set(file, why);
        }
      }
    }
  }
  for (const [file, why] of referencing) {
    const rel = path.relative(repo, realName(file));
    include(ws.ownerOf(rel), { file: rel, ...why, cause: likelyCause(ws, file, why) });
  }
  return {
    projects: projectsOut,
    stats: { files: files.length, filesTotal: total, services: ws.groups.size, declarations: targets.length, asked,
      resolutions: ws.resolutions,
      unresolved: [...ws.failedSpecifiers].sort((a, b) => b[1] - a[1]).slice(0, 12).map(([k, n]) => `${k} ${n}`),
      seconds: (Date.now() - started) / 1000, timedOut },
    notes,
    declarations: targets.map((t) => ({ name: t.name, file: path.relative(repo, realName(t.file)), from: t.from })),
  };
}

// ---------------------------------------------------------------------------------------------
// Nx

/**
 * Nx's answer for the range. Without nx.json Nx still runs on a package-manager workspace (it
 * infers the package.json projects); the result says so. Nx refuses a pnpm lockfile without
 * node_modules/.modules.yaml (no install), so for a pnpm workspace without one its lockfile
 * analysis is switched off (`pluginsConfig["@nx/js"].analyzeLockfile: false`) in nx.json for the
 * run, or in a temporary nx.json, and the file is restored afterwards (findAffected has run by then).
 */
function nxAffected(repo, base, head) {
  if (!fs.existsSync(NX_BIN)) return { ran: false, reason: 'nx is not installed in tests/node_modules' };
  const nxJson = path.join(repo, 'nx.json');
  const hadNxJson = fs.existsSync(nxJson);
  const original = hadNxJson ? fs.readFileSync(nxJson) : null;
  const pnpmWithoutInstall = fs.existsSync(path.join(repo, 'pnpm-lock.yaml')) && !fs.existsSync(path.join(repo, 'node_modules', '.modules.yaml'));
  const hadNxDir = fs.existsSync(path.join(repo, '.nx'));
  const setting = [];
  if (!hadNxJson) setting.push('no nx.json: projects inferred from the package-manager workspace');
  let config = null;
  try { config = hadNxJson ? JSON.parse(original.toString('utf8')) : {}; } catch { /* nx.json with comments: left alone */ }
  let edited = false;
  if (config && pnpmWithoutInstall) {
    config.pluginsConfig = { ...(config.pluginsConfig ?? {}), '@nx/js': { ...(config.pluginsConfig?.['@nx/js'] ?? {}), analyzeLockfile: false } };
    setting.push('lockfile analysis off (pnpm lockfile without node_modules/.modules.yaml)');
    edited = true;
  }
  if (config && Array.isArray(config.plugins)) {
    // Plugins of packages that the checkout does not have (no install) would stop Nx; they infer
    // targets, not the projects or their dependencies, so the run goes on without them.
    const missing = [];
    config.plugins = config.plugins.filter((p) => {
      const name = typeof p === 'string' ? p : p?.plugin;
      if (typeof name !== 'string' || name.startsWith('.') || name.startsWith('/')) return true;
      const pkg = name.split('/').slice(0, name.startsWith('@') ? 2 : 1).join('/');
      if (fs.existsSync(path.join(repo, 'node_modules', pkg, 'package.json')) || fs.existsSync(path.join(repo, pkg))) return true;
      missing.push(name);
      return false;
    });
    if (missing.length) { setting.push(`plugins not installed, left out: ${missing.join(', ')}`); edited = true; }
  }
  if (edited) fs.writeFileSync(nxJson, JSON.stringify(config, null, 2));
  try {
    return { ...runNx(repo, base, head), setting };
  } finally {
    if (hadNxJson) fs.writeFileSync(nxJson, original);
    else if (edited) fs.rmSync(nxJson, { force: true });
    // Nx's workspace data of one range must not serve the next.
    if (!hadNxDir) fs.rmSync(path.join(repo, '.nx'), { recursive: true, force: true });
  }
}

function runNx(repo, base, head) {
  const link = path.join(repo, 'node_modules', 'nx');
  if (!fs.existsSync(link)) {
    fs.mkdirSync(path.dirname(link), { recursive: true });
    try { fs.symlinkSync(NX_DIR, link, 'dir'); } catch { /* a dangling link is replaced below */ }
  }
  const started = Date.now();
  const r = spawnSync(process.execPath, [NX_BIN, 'show', 'projects', '--affected', '--base', base, '--head', head, '--json'], {
    cwd: repo, env: { ...process.env, ...NX_ENV, NX_CACHE_PROJECT_GRAPH: 'false' }, encoding: 'utf8', timeout: 300_000, maxBuffer: 64 << 20,
  });
  const seconds = (Date.now() - started) / 1000;
  if (r.status !== 0) {
    // eslint-disable-next-line no-control-regex
    const text = `${r.stderr}\n${r.stdout}`.replace(/\x1b\[[0-9;]*m/g, '').split('\n').map((l) => l.trim()).filter((l) => l && !/^[-─ ]+$/.test(l) && !/^NX\s*$/.test(l));
    return { ran: false, reason: `nx exited ${r.status ?? r.signal}: ${text.slice(0, 3).join(' | ').slice(0, 400)}`, seconds };
  }
  const start = r.stdout.search(/^[[{]/m);
  try { return { ran: true, projects: JSON.parse(r.stdout.slice(start)).sort(), seconds }; } catch (e) { return { ran: false, reason: `unreadable output: ${e.message}`, seconds }; }
}

// ---------------------------------------------------------------------------------------------
// One range

function loadAddon(addonPath) {
  return addonPath ? require(path.resolve(addonPath)) : require('../../index.js');
}

function checkRange({ repo, base, head, addon, nx = false, checkout = false, cascade = false, timeLimit = 180, maxFiles = 30000, log = () => {} }) {
  repo = fs.realpathSync(repo);
  const headCommit = git(repo, ['rev-parse', '--verify', `${head}^{commit}`]).trim();
  let checkoutWarning;
  const baseCommit = git(repo, ['rev-parse', '--verify', `${base}^{commit}`]).trim();
  if (git(repo, ['rev-parse', 'HEAD']).trim() !== headCommit) {
    if (!checkout) throw new Error(`the working tree of ${repo} is not at ${head} (use --checkout)`);
    const r = spawnSync('git', ['checkout', '-q', '--detach', '-f', headCommit], { cwd: repo, encoding: 'utf8' });
    // A snapshot without its largest blobs checks out with errors for them (sparse-checkout them away).
    if (git(repo, ['rev-parse', 'HEAD']).trim() !== headCommit) throw new Error(`git checkout ${headCommit} failed: ${r.stderr}`);
    if (r.status !== 0) checkoutWarning = r.stderr.split('\n')[0];
  }
  const discovered = addon.discoverProjects(repo);
  const { projects, added } = oracleProjects(discovered, packageMembers(repo));
  let t0 = Date.now();
  let talvek;
  let talvekError;
  try { talvek = addon.findAffected({ cwd: repo, base: baseCommit, head: headCommit, projects: discovered }).affectedProjects; } catch (e) { talvekError = e.message; talvek = []; }
  const talvekSeconds = (Date.now() - t0) / 1000;
  const changes = changedFiles(repo, baseCommit, headCommit);
  t0 = Date.now();
  const typescript = typescriptAffected({ repo, projects, changes, base: baseCommit, maxFiles, deadline: t0 + timeLimit * 1000, cascade, log });
  const tsNames = [...typescript.projects.keys()].sort();
  const ours = new Set(talvek);
  const common = tsNames.filter((n) => ours.has(n));
  const undiscovered = new Set(added);
  const missing = tsNames.filter((n) => !ours.has(n)).map((n) => ({
    project: n,
    because: typescript.projects.get(n).map((b) => (undiscovered.has(n) ? { ...b, cause: ['project-not-discovered', ...(b.cause ?? [])] } : b)),
  }));
  const result = {
    repo, base, head, baseCommit, headCommit,
    changedFiles: changes.map((c) => c.path),
    projectsDiscovered: discovered.length,
    projectsNotDiscovered: added,
    typescript: tsNames,
    talvek: [...talvek].sort(),
    talvekError,
    talvekSeconds,
    recall: tsNames.length ? common.length / tsNames.length : 1,
    precision: talvek.length ? common.length / talvek.length : (tsNames.length ? 0 : 1),
    missing,
    extra: [...talvek].filter((n) => !typescript.projects.has(n)).sort(),
    stats: typescript.stats,
    notes: checkoutWarning ? [`checkout: ${checkoutWarning}`, ...typescript.notes] : typescript.notes,
    declarations: typescript.declarations,
  };
  if (added.length) {
    // The symbol-level answer apart from discovery: findAffected given every package.json member too.
    let given = [];
    try { given = addon.findAffected({ cwd: repo, base: baseCommit, head: headCommit, projects }).affectedProjects; } catch (e) { result.notes.push(`findAffected with every member: ${e.message}`); }
    const set = new Set(given);
    const inCommon = tsNames.filter((n) => set.has(n));
    result.withMembers = {
      talvek: [...given].sort(),
      recall: tsNames.length ? inCommon.length / tsNames.length : 1,
      precision: given.length ? inCommon.length / given.length : (tsNames.length ? 0 : 1),
      missing: result.missing.filter((m) => !set.has(m.project)).map((m) => ({ ...m, because: m.because.map((b) => ({ ...b, cause: (b.cause ?? []).filter((c) => c !== 'project-not-discovered') })) })),
    };
  }
  if (nx) result.nx = nxAffected(repo, baseCommit, headCommit);
  return result;
}

const pct = (x) => `${(100 * x).toFixed(0)}%`;

function report(r, out = console.log) {
  out(`${path.basename(r.repo)} ${r.base}..${r.head}: ${r.changedFiles.length} changed files, ${r.declarations.length} declarations asked`);
  out(`  changed: ${r.changedFiles.slice(0, 8).join(' ')}${r.changedFiles.length > 8 ? ' ...' : ''}`);
  if (r.projectsNotDiscovered.length) out(`  package.json members that discoverProjects did not list (${r.projectsNotDiscovered.length}): ${r.projectsNotDiscovered.join(' ')}`);
  out(`  typescript (${r.typescript.length}): ${r.typescript.join(' ') || '-'}`);
  out(`  talvek     (${r.talvek.length}): ${r.talvek.join(' ') || '-'}${r.talvekError ? `  [error: ${r.talvekError}]` : ''}`);
  if (r.nx) out(r.nx.ran ? `  nx         (${r.nx.projects.length}): ${r.nx.projects.join(' ') || '-'}${r.nx.setting.length ? ` [${r.nx.setting.join('; ')}]` : ''}` : `  nx: could not run (${r.nx.reason})`);
  out(`  recall ${pct(r.recall)}, precision ${pct(r.precision)} (talvek also counts non-code inputs and declared dependents: indicative)`);
  for (const m of r.missing) {
    out(`  missing ${m.project}:`);
    for (const b of m.because) out(`    ${b.file}${b.line ? `:${b.line}` : ''} ${b.symbol ? `uses '${b.symbol}' (${b.from})` : ''} ${b.text ? `— ${b.text}` : b.reference ?? ''}${b.cause?.length ? ` [${b.cause.join(', ')}]` : ''}`);
  }
  if (r.withMembers) {
    const w = r.withMembers;
    out(`  talvek given every package.json member too (${w.talvek.length}): recall ${pct(w.recall)}, precision ${pct(w.precision)}`);
    for (const m of w.missing) {
      const b = m.because.find((x) => x.symbol) ?? m.because[0];
      out(`    still missing ${m.project}: ${b.file}${b.line ? `:${b.line}` : ''} ${b.text ?? b.reference ?? ''}${b.cause?.length ? ` [${b.cause.join(', ')}]` : ''}`);
    }
  }
  const s = r.stats;
  out(`  [${s.files}/${s.filesTotal} files, ${s.services} services, ${s.asked} findReferences, resolutions ts ${s.resolutions.typescript} / workspace ${s.resolutions.workspace} / failed ${s.resolutions.failed}, TS ${s.seconds.toFixed(1)} s, talvek ${r.talvekSeconds.toFixed(1)} s${s.timedOut ? ', TIMED OUT' : ''}]`);
  if (s.unresolved.length) out(`  unresolved by TypeScript: ${s.unresolved.join(', ')}`);
  for (const n of r.notes) out(`  note: ${n}`);
}

function parseArgs(argv) {
  const o = { ranges: [], nx: false, json: false, checkout: false, cascade: false, timeLimit: 180, maxFiles: 30000 };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => { if (i + 1 >= argv.length) throw new Error(`${a} needs a value`); return argv[++i]; };
    if (a === '--repo') o.repo = next();
    else if (a === '--range') o.ranges.push(next());
    else if (a === '--addon') o.addon = next();
    else if (a === '--nx') o.nx = true;
    else if (a === '--json') o.json = true;
    else if (a === '--checkout') o.checkout = true;
    else if (a === '--cascade') o.cascade = true;
    else if (a === '--time-limit') o.timeLimit = Number(next());
    else if (a === '--max-files') o.maxFiles = Number(next());
    else throw new Error(`unknown argument ${a}`);
  }
  if (!o.repo || o.ranges.length === 0) throw new Error('usage: node tests/oracle/workspace.js --repo DIR --range BASE..HEAD [--range ...] [--addon PATH] [--nx] [--json] [--checkout] [--cascade] [--time-limit S] [--max-files N]');
  return o;
}

function splitRange(range) {
  const m = /^(.+?)\.\.(.+)$/.exec(range);
  if (!m) throw new Error(`a range is BASE..HEAD: ${range}`);
  return { base: m[1], head: m[2] };
}

function main(argv) {
  const o = parseArgs(argv);
  const addon = loadAddon(o.addon);
  const results = [];
  for (const range of o.ranges) {
    const { base, head } = splitRange(range);
    const r = checkRange({ repo: o.repo, base, head, addon, nx: o.nx, checkout: o.checkout, cascade: o.cascade, timeLimit: o.timeLimit, maxFiles: o.maxFiles, log: (m) => process.stderr.write(`${m}\n`) });
    results.push(r);
    if (!o.json) report(r);
  }
  if (o.json) console.log(JSON.stringify(results, null, 2));
  return results.every((r) => r.recall === 1) ? 0 : 1;
}

module.exports = { changedFiles, packageMembers, checkRange, exportTargets, namesOnLines, ownerFinder, report, splitRange, workspaceEntry, scriptOfComponent };

if (require.main === module) {
  try {
    process.exitCode = main(process.argv.slice(2));
  } catch (error) {
    console.error(error.stack ?? error.message);
    process.exitCode = 2;
  }
}
