'use strict';
// Our in-file references (from `talvek-inspect --json`) beside TypeScript's (findReferences in a
// single-file LanguageService), name by name, over corpora of files.
//
// For every name declared in a file (by our model or by TypeScript), the references of all our
// symbols of that name are compared, as a set of byte offsets, with the union of what TypeScript's
// findReferences gives at each declaration of that name (in-file, not definitions, not the
// declarations themselves). Agreement = |ours ∩ TS| / |ours ∪ TS| over all names of all files.
// Agreement at name positions leaves out what TypeScript finds at member positions (`a.b`,
// `{ b: 1 }`, `export { a as b }`, ...) and in JSDoc comments, which a model of names in scopes
// does not cover by design.
// Binding agreement: of the references both sides find, the share whose declaration is the same
// (our symbol's declaration is one of the places where TypeScript's findReferences lists it).
//
// Usage: node tests/oracle/references.js [--corpus CORPUS]... [--inspect PATH] [--examples N]
//          [--classes N] [--worst N] [--json OUT] [--min-agreement X]
//   CORPUS: `generated` (written to a temp dir), `tslib` (the .d.ts files of tests/node_modules/typescript/lib),
//         a directory (its .ts/.tsx/.mts/.cts/.js/.jsx/.mjs/.cjs files, node_modules skipped) or a file.
//   `projects`: the TypeScript sources of two real projects that ship them, installed as
//   devDependencies (rxjs's `src`, @tanstack/query-core's and @tanstack/react-query's `src`).
//   The default corpora are `generated`, `tslib` and `projects`.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { writeGeneratedCorpus } = require('./corpus');
const { SingleFileService, byteOffsets, contextAt, isInJsDoc, isMemberPosition } = require('./typescript_references');

const ROOT = path.join(__dirname, '..', '..');
const DEFAULT_INSPECT = path.join(ROOT, 'build', 'talvek-inspect');
const SOURCE = /\.(ts|tsx|mts|cts|js|jsx|mjs|cjs)$/;

/** Runs `talvek-inspect --json` on `files`; returns Map file -> document or { error }. */
function inspectFiles(inspect, files, batch = 100) {
  const out = new Map();
  const run = (group) => {
    const r = spawnSync(inspect, ['--json', ...group], { encoding: 'utf8', maxBuffer: 1 << 30 });
    if (r.status !== 0 || r.error) return { failed: r.error ? r.error.message : `status ${r.status ?? r.signal}: ${r.stderr.slice(0, 500)}` };
    const docs = r.stdout.split('\n').filter((l) => l.trim() !== '').map((l) => JSON.parse(l));
    return { docs };
  };
  for (let i = 0; i < files.length; i += batch) {
    const group = files.slice(i, i + batch);
    const r = run(group);
    if (r.docs && r.docs.length === group.length) {
      group.forEach((f, k) => out.set(f, r.docs[k]));
      continue;
    }
    // One file broke the batch: ask file by file to find it.
    for (const f of group) {
      const one = run([f]);
      out.set(f, one.docs && one.docs.length === 1 ? one.docs[0] : { error: one.failed ?? 'no output' });
    }
  }
  return out;
}

/** Our references by name: Map name -> { refs: Map offset -> its symbol's declaration offsets, declarations: Set }. */
function oursByName(doc) {
  const byName = new Map();
  for (const s of doc.symbols) {
    let e = byName.get(s.name);
    if (!e) byName.set(s.name, (e = { refs: new Map(), declarations: new Set() }));
    const declared = (s.declarations ?? [s.declaration]).map((d) => d.offset);
    for (const d of declared) e.declarations.add(d);
    for (const r of s.references) e.refs.set(r.offset, declared);
  }
  return byName;
}

/**
 * Compares one file. `doc` is our JSON document for it; `service` a SingleFileService.
 * Returns { names, common, union, bound, boundAgree, differences: [{ side, name, offset, ... }] }.
 */
function compareFile(service, file, text, doc) {
  const ours = oursByName(doc);
  const asked = new Map([...ours].map(([name, e]) => [name, [...e.declarations]]));
  const { byName: theirs, source } = service.analyse(file, text, asked);
  const unresolved = new Set(doc.unresolved.map((u) => u.offset));
  const offsets = byteOffsets(text);
  const result = { file, names: 0, common: 0, union: 0, members: 0, bound: 0, boundAgree: 0, differences: [] };
  const names = new Set([...ours.keys(), ...theirs.keys()]);
  for (const name of names) {
    const o = ours.get(name) ?? { refs: new Map(), declarations: new Set() };
    const t = theirs.get(name) ?? { declarations: new Map(), references: new Map() };
    const tsRefs = new Map();  // offset -> places asked at whose references list it
    for (const [at, refs] of t.references) {
      for (const r of refs) {
        if (!tsRefs.has(r)) tsRefs.set(r, new Set());
        tsRefs.get(r).add(at);
      }
    }
    result.names++;
    const all = new Set([...o.refs.keys(), ...tsRefs.keys()]);
    result.union += all.size;
    const declKinds = [...new Set(t.declarations.values())].join('/') || 'not declared for TS';
    for (const offset of all) {
      const inOurs = o.refs.has(offset);
      const inTs = tsRefs.has(offset);
      if (inOurs && inTs) {
        result.common++;
        result.bound++;
        if (o.refs.get(offset).some((d) => tsRefs.get(offset).has(d))) result.boundAgree++;
        else result.differences.push(difference('bound elsewhere', name, offset, declKinds));
        continue;
      }
      const unit = offsets.toUnit(offset);
      if (!inOurs && unit !== undefined && (isInJsDoc(source, unit) || isMemberPosition(source, unit))) {
        result.members++;
        result.differences.push(difference(isInJsDoc(source, unit) ? 'TS only, JSDoc' : 'TS only, member', name, offset, declKinds));
        continue;
      }
      const side = inOurs ? 'ours only' : unresolved.has(offset) ? 'TS only (ours unresolved)' : 'TS only';
      result.differences.push(difference(side, name, offset, declKinds));
    }
  }
  function difference(side, name, offset, declKinds) {
    const unit = offsets.toUnit(offset);
    if (unit === undefined) return { side, name, offset, line: 0, column: 0, context: 'inside a character', declKinds, snippet: '' };
    const { line } = source.getLineAndCharacterOfPosition(unit);
    const lineStart = source.getLineStarts()[line];
    const lineEnd = text.indexOf('\n', unit);
    const snippet = text.slice(lineStart, lineEnd < 0 ? undefined : lineEnd).trim().slice(0, 120);
    // 1-based line and column, the column in code points as talvek-inspect counts them.
    const column = [...text.slice(lineStart, unit)].length + 1;
    return { side, name, offset, line: line + 1, column, context: contextAt(source, unit), declKinds, snippet };
  }
  return result;
}

/** Files of a corpus given on the command line. */
function corpusFiles(corpus, tempDir) {
  if (corpus === 'generated') return writeGeneratedCorpus(path.join(tempDir, 'generated'));
  if (corpus === 'projects') {
    const dirs = [['rxjs', 'src'], ['@tanstack', 'query-core', 'src'], ['@tanstack', 'react-query', 'src']];
    return dirs.flatMap((parts) => corpusFiles(path.join(ROOT, 'tests', 'node_modules', ...parts), tempDir));
  }
  if (corpus === 'tslib') {
    const dir = path.join(ROOT, 'tests', 'node_modules', 'typescript', 'lib');
    return fs.readdirSync(dir).filter((f) => f.endsWith('.d.ts')).sort().map((f) => path.join(dir, f));
  }
  const stat = fs.statSync(corpus);
  if (stat.isFile()) return [path.resolve(corpus)];
  const out = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => (a.name < b.name ? -1 : 1))) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) {
        if (entry.name !== 'node_modules' && !entry.name.startsWith('.')) walk(full);
      } else if (SOURCE.test(entry.name)) out.push(full);
    }
  };
  walk(path.resolve(corpus));
  return out;
}

/** Compares every file of `files`; returns the totals and the per-file results. */
function compareCorpus(files, { inspect = DEFAULT_INSPECT } = {}) {
  const docs = inspectFiles(inspect, files);
  const service = new SingleFileService();
  const totals = { files: 0, failed: [], syntaxErrorFiles: 0, names: 0, common: 0, union: 0, members: 0, bound: 0, boundAgree: 0, results: [] };
  for (const file of files) {
    const doc = docs.get(file);
    if (!doc || doc.error) {
      totals.failed.push({ file, error: doc ? doc.error : 'no output' });
      continue;
    }
    const r = compareFile(service, file, fs.readFileSync(file, 'utf8'), doc);
    r.syntaxErrors = doc.syntaxErrors;
    totals.files++;
    if (doc.syntaxErrors > 0) totals.syntaxErrorFiles++;
    for (const k of ['names', 'common', 'union', 'members', 'bound', 'boundAgree']) totals[k] += r[k];
    totals.results.push(r);
  }
  totals.agreement = totals.union === 0 ? 1 : totals.common / totals.union;
  totals.nameAgreement = totals.union === totals.members ? 1 : totals.common / (totals.union - totals.members);
  totals.bindingAgreement = totals.bound === 0 ? 1 : totals.boundAgree / totals.bound;
  return totals;
}

/** Differences grouped by side and TypeScript's syntax context, largest first. */
function differenceClasses(results) {
  const classes = new Map();
  for (const r of results) {
    for (const d of r.differences) {
      const key = `${d.side}: ${d.context}`;
      let c = classes.get(key);
      if (!c) classes.set(key, (c = { key, count: 0, examples: [] }));
      c.count++;
      c.examples.push({ ...d, file: r.file });
    }
  }
  return [...classes.values()].sort((a, b) => b.count - a.count || (a.key < b.key ? -1 : 1));
}

function report(label, totals, { examples = 3, classes = 25, worst = 10 } = {}) {
  const pct = (x) => `${(100 * x).toFixed(2)}%`;
  const lines = [];
  lines.push(`== ${label}: ${totals.files} files (${totals.syntaxErrorFiles} with syntax errors), ${totals.names} names`);
  lines.push(`agreement ${pct(totals.agreement)} (${totals.common} common of ${totals.union} references); ` +
    `at name positions ${pct(totals.nameAgreement)} (${totals.union - totals.members - totals.common} differences; ` +
    `${totals.members} of TypeScript's at member positions and in JSDoc left out); ` +
    `binding agreement ${pct(totals.bindingAgreement)} (${totals.boundAgree} of ${totals.bound})`);
  for (const f of totals.failed) lines.push(`inspect failed on ${f.file}: ${f.error}`);
  const withErrors = totals.results.filter((r) => r.syntaxErrors > 0);
  if (withErrors.length > 0) {
    lines.push(`syntax errors in: ${withErrors.slice(0, worst).map((r) => `${path.basename(r.file)} (${r.syntaxErrors})`).join(', ')}` +
      `${withErrors.length > worst ? ', ...' : ''}`);
  }
  const grouped = differenceClasses(totals.results);
  if (grouped.length > 0 && classes > 0) lines.push('differences by class (side: TypeScript\'s syntax kinds around the place):');
  for (const c of grouped.slice(0, classes)) {
    lines.push(`  ${String(c.count).padStart(6)}  ${c.key}`);
    // Examples from different files where possible.
    const seen = new Set();
    const picked = [];
    for (const e of c.examples) if (picked.length < examples && !seen.has(e.file)) { seen.add(e.file); picked.push(e); }
    for (const e of c.examples) if (picked.length < examples && !picked.includes(e)) picked.push(e);
    for (const e of picked) {
      lines.push(`          ${path.basename(e.file)}:${e.line}:${e.column} ${e.name} (${e.declKinds}): ${e.snippet}`);
    }
  }
  if (grouped.length > classes) lines.push(`  ... ${grouped.length - classes} more classes`);
  // Worst first by the differences at name positions, then by all.
  const atNames = (r) => r.differences.length - r.members;
  const byDiffs = totals.results.filter((r) => r.differences.length > 0)
    .sort((a, b) => atNames(b) - atNames(a) || b.differences.length - a.differences.length);
  if (byDiffs.length > 0) lines.push('worst files (differences at name positions / all):');
  for (const r of byDiffs.slice(0, worst)) {
    lines.push(`  ${String(atNames(r)).padStart(6)} / ${String(r.differences.length).padEnd(6)} agreement ${pct(r.union ? r.common / r.union : 1)}` +
      `${r.syntaxErrors ? `, ${r.syntaxErrors} syntax errors` : ''}  ${r.file}`);
  }
  return lines.join('\n');
}

function main(argv) {
  const args = { corpus: [], inspect: process.env.TALVEK_INSPECT || DEFAULT_INSPECT, examples: 3, classes: 25, worst: 10 };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${a} needs a value`);
      return argv[++i];
    };
    if (a === '--corpus') args.corpus.push(value());
    else if (a === '--inspect') args.inspect = value();
    else if (a === '--examples') args.examples = Number(value());
    else if (a === '--classes') args.classes = Number(value());
    else if (a === '--worst') args.worst = Number(value());
    else if (a === '--json') args.json = value();
    else if (a === '--min-agreement') args.minAgreement = Number(value());
    else throw new Error(`unknown argument ${a}`);
  }
  if (args.corpus.length === 0) args.corpus = ['generated', 'tslib', 'projects'];
  if (!fs.existsSync(args.inspect)) throw new Error(`${args.inspect} not found: build it first (or pass --inspect)`);
  const tempDir = fs.mkdtempSync(path.join(os.tmpdir(), 'talvek-oracle-'));
  const all = {};
  let ok = true;
  try {
    for (const corpus of args.corpus) {
      const files = corpusFiles(corpus, tempDir);
      const started = Date.now();
      const totals = compareCorpus(files, { inspect: args.inspect });
      console.log(report(corpus, totals, args));
      console.log(`(${((Date.now() - started) / 1000).toFixed(1)} s)\n`);
      all[corpus] = totals;
      if (args.minAgreement !== undefined && totals.agreement < args.minAgreement) ok = false;
      if (totals.failed.length > 0) ok = false;
    }
  } finally {
    fs.rmSync(tempDir, { recursive: true, force: true });
  }
  if (args.json) fs.writeFileSync(args.json, JSON.stringify(all, null, 1));
  return ok ? 0 : 1;
}

if (require.main === module) {
  try {
    process.exitCode = main(process.argv.slice(2));
  } catch (e) {
    console.error(`references: ${e.message}`);
    process.exitCode = 2;
  }
}

module.exports = { compareCorpus, compareFile, corpusFiles, differenceClasses, inspectFiles, report, DEFAULT_INSPECT };
