#!/usr/bin/env node
'use strict';
// Command-line front end of the talvek add-on.
//
// Run as a program it reads process.argv; required as a module it exports the parts that the
// tests drive without a child process: the argument parser, the workspace-root and base finders,
// the handling of changed-file lists and name globs, the explain formatter, and `run`, which takes
// its add-on, environment and streams as arguments.
//
// Everything lives in this one file: the published package lists its files one by one
// (npm/talvek/package.json), and this one is all the command line needs.

const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

// ---------------------------------------------------------------------------------------------
// Help texts

const GENERAL_USAGE = `Usage: talvek <command> [options]

Tells which projects of a JavaScript/TypeScript monorepo in git a change affects.

Commands:
  projects            List the workspace's projects
  affected            Name the projects that the changes since a base revision affect

Options of every command:
  --cwd DIR           Workspace root (default: found from the current directory)
  --json              Print JSON
  --projects GLOB     Keep only the projects whose names match (repeatable, or comma-separated)
  --exclude GLOB      Leave out the projects whose names match (repeatable, or comma-separated)
  --verbose           Say how the root, base and head were chosen, and the add-on's debug log
  --version           Print talvek's version
  -h, --help          Show this help; \`talvek <command> --help\` shows a command's

Examples:
  talvek projects
  talvek affected
  talvek affected --base origin/main --head HEAD --json
  talvek affected --why web
`;

const PROJECTS_USAGE = `Usage: talvek projects [options]

Lists the workspace's projects: name, root and source root, sorted by name, then root.

Options:
  --cwd DIR           Workspace root (default: the nearest directory at or above the current one,
                      within the git work tree, with nx.json, pnpm-workspace.yaml, rush.json,
                      turbo.json, lerna.json or a package.json with "workspaces"; else the top of
                      the work tree; outside git, the current directory)
  --json              Print the project records as a JSON array, in the same order
  --projects GLOB     Keep only the projects whose names match GLOB (* is any run of characters,
                      ? one character; repeatable, or comma-separated)
  --exclude GLOB      Leave out the projects whose names match GLOB (repeatable, or comma-separated)
  --verbose           Say how the root was chosen, and print the add-on's debug log
  -h, --help          Show this help

Examples:
  talvek projects
  talvek projects --json --projects '@shop/*'
  talvek projects --cwd ../other-monorepo
`;

const AFFECTED_USAGE = `Usage: talvek affected [options]

Names the projects that the changes since a base revision affect, one a line.

Revisions:
  --base REV          Base revision; the comparison starts at its merge base with the head.
                      Default: $NX_BASE, then $TURBO_SCM_BASE, then nx.json's defaultBase
                      (or affected.defaultBase), then the branch main, then master (local, else
                      origin/main or origin/master)
  --head REV          Head revision. Default: $NX_HEAD, then $TURBO_SCM_HEAD, else the working
                      tree (staged and unstaged changes, and untracked files git does not ignore)

Changed files given from outside (git's diff is then not asked which files changed):
  --files A,B         These files changed: paths relative to the workspace root, or absolute
                      (repeatable, or comma-separated)
  --stdin             Read the changed files from standard input: one a line, or separated by
                      NUL characters (git diff --name-only -z); none means nothing changed

Output:
  --json              Print a JSON array of the names (with --explain: the reasons as JSON)
  --explain           Say why each project is affected, one line each
  --why NAME          Say why the project NAME is affected, or why it is not
  --projects GLOB     Keep only the projects whose names match GLOB (* is any run of characters,
                      ? one character; repeatable, or comma-separated)
  --exclude GLOB      Leave out the projects whose names match GLOB (repeatable, or comma-separated)

Analysis:
  --lockfile-strategy none|direct|full          (default: direct)
  --root-tsconfig-strategy all|aliases|none     (default: aliases)
  --profile           Print a profiling report on standard error
  --cwd DIR           Workspace root (default: found from the current directory; see
                      \`talvek projects --help\`)
  --verbose           Say how the root, base and head were chosen, and print the add-on's debug log
  -h, --help          Show this help

Warnings go to standard error as lines "talvek: warning: ...". Exit status: 0 with an answer
(also an empty one), 1 when the analysis fails, 2 for a usage error.

Examples:
  talvek affected
  talvek affected --base origin/main --head HEAD
  talvek affected --json --exclude '*-e2e'
  git diff --name-only -z origin/main... | talvek affected --stdin
  talvek affected --files packages/ui/src/Button.tsx,packages/ui/src/theme.css
  talvek affected --explain
  talvek affected --why web
`;

const USAGES = { projects: PROJECTS_USAGE, affected: AFFECTED_USAGE };

class UsageError extends Error {
  constructor(message, command) {
    super(message);
    this.command = command;
  }
}

// ---------------------------------------------------------------------------------------------
// Arguments

const ALL = ['projects', 'affected'];
const AFFECTED = ['affected'];

// Every option: the property of the parsed arguments it fills, whether it takes a value (and
// whether it may be given more than once, its values gathered), and the commands that take it.
const OPTIONS = {
  '--cwd': { key: 'cwd', value: true, commands: ALL },
  '--json': { key: 'json', commands: ALL },
  '--verbose': { key: 'verbose', commands: ALL },
  '--projects': { key: 'projects', value: true, list: true, commands: ALL },
  '--exclude': { key: 'exclude', value: true, list: true, commands: ALL },
  '--base': { key: 'base', value: true, commands: AFFECTED },
  '--head': { key: 'head', value: true, commands: AFFECTED },
  '--files': { key: 'files', value: true, list: true, commands: AFFECTED },
  '--stdin': { key: 'stdin', commands: AFFECTED },
  '--explain': { key: 'explain', commands: AFFECTED },
  '--why': { key: 'why', value: true, commands: AFFECTED },
  '--lockfile-strategy': { key: 'lockfileStrategy', value: true, commands: AFFECTED, choices: ['none', 'direct', 'full'] },
  '--root-tsconfig-strategy': { key: 'rootTsconfigStrategy', value: true, commands: AFFECTED, choices: ['all', 'aliases', 'none'] },
  '--profile': { key: 'profile', commands: AFFECTED },
};

// Splits comma-separated values and drops empty entries: `--exclude a,b --exclude c` is [a, b, c].
function splitList(values) {
  return values.flatMap((value) => value.split(',')).map((item) => item.trim()).filter((item) => item !== '');
}

/**
 * The parsed command line. `help` and `version` win over every error but an unknown command, so
 * that `talvek affected --bogus --help` still shows the help of affected.
 */
function parseArgs(argv) {
  const args = {
    command: undefined, cwd: undefined, json: false, verbose: false, help: false, version: false,
    projects: [], exclude: [], files: [], stdin: false, explain: false, profile: false,
  };
  const given = new Map(); // key -> the flag as written
  let error;
  const fail = (message) => {
    error ??= message;
  };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const eq = arg.indexOf('=');
    const name = arg.startsWith('--') && eq > 0 ? arg.slice(0, eq) : arg;
    if (arg === '-h' || arg === '--help') {
      args.help = true;
    } else if (arg === '--version') {
      args.version = true;
    } else if (Object.hasOwn(OPTIONS, name)) {
      const option = OPTIONS[name];
      given.set(option.key, name);
      if (!option.value) {
        if (name !== arg) fail(`${name} takes no value`);
        else args[option.key] = true;
        continue;
      }
      const inline = name !== arg;
      const value = inline ? arg.slice(eq + 1) : argv[i + 1];
      if (value === undefined || value === '' || (!inline && value.startsWith('-') && value !== '-')) {
        fail(`${name} needs a value`);
        continue;
      }
      if (!inline) i++;
      if (option.choices && !option.choices.includes(value.toLowerCase())) {
        fail(`${name} must be one of ${option.choices.join(', ')}`);
        continue;
      }
      if (option.list) args[option.key].push(value);
      else args[option.key] = value;
    } else if (arg.startsWith('-')) {
      fail(`unknown option ${arg}`);
    } else if (args.command === undefined) {
      args.command = arg;
    } else {
      fail(`unexpected argument ${arg}`);
    }
  }
  if (args.command !== undefined && !ALL.includes(args.command)) {
    if (args.help || args.version) {
      args.command = undefined;
      return args;
    }
    throw new UsageError(`unknown command ${args.command}`);
  }
  if (args.help || args.version) return args;
  if (error) throw new UsageError(error, args.command);
  if (args.command === undefined) throw new UsageError('missing command');
  for (const flag of given.values()) {
    if (!OPTIONS[flag].commands.includes(args.command)) throw new UsageError(`${args.command} does not take ${flag}`, args.command);
  }
  args.projects = splitList(args.projects);
  args.exclude = splitList(args.exclude);
  args.files = splitList(args.files);
  if (given.has('files') && args.files.length === 0) throw new UsageError('--files needs at least one file', args.command);
  return args;
}

// ---------------------------------------------------------------------------------------------
// Name globs

/** A matcher of whole project names: `*` is any run of characters (`/` too), `?` one character. */
function compileGlob(glob) {
  const source = [...glob]
    .map((c) => (c === '*' ? '.*' : c === '?' ? '.' : c.replace(/[\\^$.|+()[\]{}]/g, '\\$&')))
    .join('');
  const re = new RegExp(`^${source}$`, 'su');
  return (name) => re.test(name);
}

/**
 * The filter of project names that --projects (keep only matching names, when any is given) and
 * --exclude (drop matching names) ask for; it keeps every name when neither is given.
 */
function nameFilter(include, exclude) {
  const keep = include.map(compileGlob);
  const drop = exclude.map(compileGlob);
  return (name) => (keep.length === 0 || keep.some((m) => m(name))) && !drop.some((m) => m(name));
}

// ---------------------------------------------------------------------------------------------
// Workspace root

// Files whose presence marks a workspace root (turbo.json only when it is no package's
// configuration, which has "extends"; package.json only with a "workspaces" field).
const MARKER_FILES = ['nx.json', 'pnpm-workspace.yaml', 'rush.json', 'lerna.json'];

function isFile(file) {
  try {
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

/** JSON with comments and trailing commas (nx.json, turbo.json); undefined when it is neither. */
function parseJsonc(text) {
  try {
    return JSON.parse(text);
  } catch {
    // Comments and trailing commas outside strings go; strings are kept as they are.
    const stripped = text.replace(/("(?:[^"\\\n]|\\.)*")|\/\/[^\n]*|\/\*[\s\S]*?\*\//g, (m, string) => string ?? '');
    try {
      return JSON.parse(stripped.replace(/("(?:[^"\\\n]|\\.)*")|,(\s*[}\]])/g, (m, string, close) => string ?? close));
    } catch {
      return undefined;
    }
  }
}

function readJsonFile(file) {
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch {
    return undefined;
  }
  return parseJsonc(text.replace(/^\uFEFF/, ''));
}

const isObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

/** The workspace marker in `dir` (the file that makes it a root), or undefined. */
function workspaceMarker(dir) {
  for (const name of MARKER_FILES) {
    if (isFile(path.join(dir, name))) return name;
  }
  const turbo = path.join(dir, 'turbo.json');
  if (isFile(turbo)) {
    const config = readJsonFile(turbo);
    if (!(isObject(config) && Object.hasOwn(config, 'extends'))) return 'turbo.json';
  }
  const manifest = readJsonFile(path.join(dir, 'package.json'));
  if (isObject(manifest) && Object.hasOwn(manifest, 'workspaces')) return 'package.json "workspaces"';
  return undefined;
}

/** The top of the git work tree that holds `dir`, or undefined outside one (or without git). */
function gitTopLevel(dir) {
  try {
    const out = execFileSync('git', ['rev-parse', '--show-toplevel'], {
      cwd: dir, encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], windowsHide: true,
    });
    const top = out.replace(/\r?\n$/, '');
    return top === '' ? undefined : realpath(path.resolve(top));
  } catch {
    return undefined;
  }
}

function realpath(p) {
  try {
    return fs.realpathSync.native(p);
  } catch {
    return p;
  }
}

const isInside = (dir, root) => {
  const rel = path.relative(root, dir);
  return rel === '' || (!rel.startsWith('..') && !path.isAbsolute(rel));
};

/**
 * The workspace root seen from `start`: the nearest directory at or above it, and at or below the
 * top of its git work tree, that holds a workspace marker; else that top; outside git, `start`.
 * Returns { root, why } (why: how it was chosen, for --verbose).
 */
function findWorkspaceRoot(start) {
  const from = realpath(path.resolve(start));
  const top = gitTopLevel(from);
  if (top === undefined) return { root: from, why: 'not in a git work tree: the current directory' };
  if (!isInside(from, top)) return { root: top, why: 'the top of the git work tree' };
  for (let dir = from; ; dir = path.dirname(dir)) {
    const marker = workspaceMarker(dir);
    if (marker) return { root: dir, why: `the nearest directory with ${marker}` };
    if (dir === top || path.dirname(dir) === dir) break;
  }
  return { root: top, why: 'no workspace marker: the top of the git work tree' };
}

// ---------------------------------------------------------------------------------------------
// Base and head

function refExists(root, ref) {
  try {
    execFileSync('git', ['rev-parse', '--verify', '--quiet', ref], {
      cwd: root, stdio: ['ignore', 'ignore', 'ignore'], windowsHide: true,
    });
    return true;
  } catch {
    return false;
  }
}

const nonEmpty = (value) => (typeof value === 'string' && value !== '' ? value : undefined);

/** nx.json's defaultBase, or the affected.defaultBase of older versions, at `root`. */
function nxDefaultBase(root) {
  const nx = readJsonFile(path.join(root, 'nx.json'));
  if (!isObject(nx)) return undefined;
  const base = nonEmpty(nx.defaultBase);
  if (base) return { base, source: "nx.json's defaultBase" };
  const older = isObject(nx.affected) ? nonEmpty(nx.affected.defaultBase) : undefined;
  if (older) return { base: older, source: "nx.json's affected.defaultBase" };
  return undefined;
}

/**
 * The base revision and where it came from: --base, $NX_BASE, $TURBO_SCM_BASE, nx.json's
 * defaultBase (or affected.defaultBase), then the branch main, then master, where it exists
 * locally (refs/heads/X, given as X) or as origin's (refs/remotes/origin/X, given as origin/X).
 * `exists(ref)` answers whether git knows the ref. Throws a UsageError when none is found.
 */
function resolveBase({ flag, env, root, exists = (ref) => refExists(root, ref) }) {
  if (nonEmpty(flag)) return { base: flag, source: '--base' };
  for (const name of ['NX_BASE', 'TURBO_SCM_BASE']) {
    const value = nonEmpty(env[name]);
    if (value) return { base: value, source: `$${name}` };
  }
  const nx = nxDefaultBase(root);
  if (nx) return nx;
  for (const branch of ['main', 'master']) {
    if (exists(`refs/heads/${branch}`)) return { base: branch, source: `the branch ${branch}` };
    if (exists(`refs/remotes/origin/${branch}`)) return { base: `origin/${branch}`, source: `the branch origin/${branch}` };
  }
  throw new UsageError(
    'no base revision: there is no branch main or master; give one with --base REV ' +
      "(or NX_BASE / TURBO_SCM_BASE in the environment, or defaultBase in nx.json)",
    'affected',
  );
}

/** The head revision and where it came from: --head, $NX_HEAD, $TURBO_SCM_HEAD, else none (the working tree). */
function resolveHead({ flag, env }) {
  if (nonEmpty(flag)) return { head: flag, source: '--head' };
  for (const name of ['NX_HEAD', 'TURBO_SCM_HEAD']) {
    const value = nonEmpty(env[name]);
    if (value) return { head: value, source: `$${name}` };
  }
  return { head: undefined, source: 'the working tree' };
}

// ---------------------------------------------------------------------------------------------
// Changed files given from outside

/** The lines of --stdin: newline- or NUL-separated, blank ones dropped. */
function splitFileList(text) {
  return text.split(/\r?\n|\0/).map((line) => line.trim()).filter((line) => line !== '');
}

// The real path of a path that may not exist (a deleted file): its nearest existing ancestor's
// real path, with the rest appended.
function realpathLenient(p) {
  const rest = [];
  for (let dir = p; ; dir = path.dirname(dir)) {
    try {
      return path.join(fs.realpathSync.native(dir), ...rest.reverse());
    } catch {
      if (path.dirname(dir) === dir) return p;
      rest.push(path.basename(dir));
    }
  }
}

/**
 * The changed files as findAffected takes them: relative to `root`, with '/' separators, without
 * "./", each once, in the order given. Absolute paths are made relative to the root; a path
 * outside the root is left out with a warning (returned in `outside`).
 */
function normalizeChangedFiles(files, root, platform = process.platform) {
  const posix = path.posix;
  const seen = new Set();
  const list = [];
  const outside = [];
  const realRoot = realpath(root);
  for (const file of files) {
    let rel;
    const spelled = platform === 'win32' ? file.replace(/\\/g, '/') : file;
    if (path.isAbsolute(spelled) || (platform === 'win32' && /^[A-Za-z]:\//.test(spelled))) {
      const absolute = path.resolve(spelled);
      rel = path.relative(root, absolute);
      if (rel.startsWith('..') || path.isAbsolute(rel)) rel = path.relative(realRoot, realpathLenient(absolute));
      rel = rel.split(path.sep).join('/');
    } else {
      rel = spelled;
    }
    rel = posix.normalize(rel);
    if (rel === '..' || rel.startsWith('../') || posix.isAbsolute(rel) || /^[A-Za-z]:/.test(rel)) {
      outside.push(file);
      continue;
    }
    rel = rel.replace(/\/+$/, '');
    if (rel === '.' || rel === '' || seen.has(rel)) continue;
    seen.add(rel);
    list.push(rel);
  }
  return { files: list, outside };
}

/** Everything standard input holds, read synchronously. */
function readStandardInput() {
  const chunks = [];
  const buffer = Buffer.alloc(1 << 16);
  for (;;) {
    let n;
    try {
      n = fs.readSync(0, buffer, 0, buffer.length, null);
    } catch (error) {
      if (error.code === 'EAGAIN') {
        Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 10);
        continue;
      }
      if (error.code === 'EOF') break;
      throw error;
    }
    if (n === 0) break;
    chunks.push(Buffer.from(buffer.subarray(0, n)));
  }
  return Buffer.concat(chunks).toString('utf8');
}

// ---------------------------------------------------------------------------------------------
// Explanations

// Line 0 stands for no line of its own (a barrel passing a name on, deleted lines only).
const position = (file, line) => (line === undefined || line === null || line === 0 ? `${file}` : `${file}:${line}`);

/** The lockfile part of a reason: what the lockfile did to the package. */
function lockfileChange({ lockfile, package: pkg, from, to }) {
  const where = lockfile ?? 'the lockfile';
  const has = (v) => v !== undefined && v !== null;
  if (has(from) && has(to) && from === to) return `${where} changed what ${pkg} ${from} depends on`;
  if (has(from) && has(to)) return `${where} changed ${pkg} ${from} → ${to}`;
  if (has(to)) return `${where} added ${pkg} ${to}`;
  if (has(from)) return `${where} removed ${pkg} ${from}`;
  return `${where} changed ${pkg}`;
}

/**
 * One reason, as people read it: what follows "NAME  ← ". A symbol chain is written from the
 * project's end back to the change: each hop "file:line imports NAME" where it crosses from one
 * file to another, "file:line uses NAME" within a file (barrels passed on the way follow as
 * "through ..."), ending with "file:line changed".
 */
function describeReason(reason) {
  if (!isObject(reason)) return '(no reason given)';
  const hops = Array.isArray(reason.hops) ? reason.hops.filter(isObject) : [];
  // The hops from where the trace started, outermost first, then `start`: "file:line imports NAME"
  // where a hop crosses into another file, "uses NAME" within one.
  const chain = (startFile, start) => {
    const steps = hops.map((hop, i) => {
      const previous = i === 0 ? startFile : hops[i - 1].file;
      const verb = hop.file === previous ? 'uses' : 'imports';
      const through = Array.isArray(hop.barrels) && hop.barrels.length > 0 ? ` through ${hop.barrels.join(', ')}` : '';
      return `${position(hop.file, hop.line)} ${verb} ${hop.name}${through}`;
    });
    return [...steps.reverse(), start].join(' ← ');
  };
  switch (reason.kind) {
    case 'changedFile':
      return `${reason.file} changed`;
    case 'symbol': {
      const changed = isObject(reason.changed) ? reason.changed : {};
      const what = hops.length === 0 && changed.name ? ` ${changed.name}` : '';
      return chain(changed.file, `${position(changed.file, changed.line)} changed${what}`);
    }
    case 'globalInput':
      return `${reason.file} matches global input ${reason.input}`;
    case 'lockfile':
      return chain(reason.file, reason.file ? `${reason.file} imports ${reason.package} ← ${lockfileChange(reason)}` : lockfileChange(reason));
    case 'asset':
      return chain(reason.file, `${position(reason.file, reason.line)} refers to ${reason.asset}, which changed`);
    case 'tsconfigAlias':
      return chain(reason.file, `${position(reason.file, reason.line)} uses the path alias ${reason.alias}, which changed in tsconfig.base.json`);
    case 'removed':
      return chain(reason.file, reason.name
        ? `${reason.file} imported ${reason.name} from a module that was deleted or no longer re-exports it`
        : `${reason.file} imports a module that was deleted or no longer re-exports what it took`);
    case 'dependency':
      return `depends on ${reason.project}`;
    case 'widened':
      return `${reason.file}: ${reason.why} (counted as affected)`;
    default:
      return JSON.stringify(reason);
  }
}

/**
 * `talvek affected --explain` for people: one line per affected project, "NAME  ← reason", the
 * names padded to one width. `names` are the projects to show, in order.
 */
function formatExplain(names, reasons) {
  const width = names.reduce((w, name) => Math.max(w, name.length), 0);
  return names.map((name) => `${name.padEnd(width)}  ← ${describeReason(reasons?.[name])}\n`).join('');
}

/** The entries of notAffected that concern `name`. */
const notAffectedOf = (name, notAffected) => (Array.isArray(notAffected) ? notAffected.filter((e) => e && e.project === name) : []);

/**
 * `talvek affected --why NAME` for people. `result` holds affectedProjects, reasons and
 * notAffected as findAffected returns them with explain: true; NAME is a project of the workspace.
 */
function formatWhy(name, result) {
  if (result.affectedProjects.includes(name)) return formatExplain([name], result.reasons);
  const imports = notAffectedOf(name, result.notAffected);
  if (imports.length === 0) return `${name} is not affected: none of its files imports from a changed file.\n`;
  const lines = imports.map((entry) => {
    const names = Array.isArray(entry.names) ? entry.names : [];
    const what = names.length === 0 ? 'nothing by name' : names.join(', ');
    return `  ${position(entry.file, entry.line)} imports ${what} from ${entry.from}, which changed\n`;
  });
  const none = imports.length === 1 && (imports[0].names ?? []).length === 1 ? 'It does not reach a change.'
    : 'None of them reaches a change.';
  return `${name} is not affected. Its files import from changed files:\n${lines.join('')}${none}\n`;
}

/** The JSON of --why: the project's reason, or what it imports from changed files. */
function whyRecord(name, result) {
  if (result.affectedProjects.includes(name)) return { project: name, affected: true, reason: result.reasons?.[name] ?? null };
  return { project: name, affected: false, notAffected: notAffectedOf(name, result.notAffected) };
}

// ---------------------------------------------------------------------------------------------
// Commands

const byNameThenRoot = (a, b) => {
  if (a.name !== b.name) return a.name < b.name ? -1 : 1;
  const ra = a.root ?? a.sourceRoot ?? '';
  const rb = b.root ?? b.sourceRoot ?? '';
  return ra < rb ? -1 : ra > rb ? 1 : 0;
};

function formatTable(rows) {
  const widths = rows[0].map((_, column) => rows.reduce((width, row) => Math.max(width, row[column].length), 0));
  return rows
    .map((row) => row.map((cell, column) => (column === row.length - 1 ? cell : cell.padEnd(widths[column]))).join('  '))
    .join('\n');
}

// What a command needs around it: the add-on, where it runs, and where it writes.
class Context {
  constructor({ args, io }) {
    this.args = args;
    this.io = io;
  }

  note(text) {
    if (this.args.verbose) this.io.stderr(`talvek: ${text}\n`);
  }

  warn(text) {
    this.io.stderr(`talvek: warning: ${text}\n`);
  }

  root() {
    if (this.args.cwd !== undefined) {
      const root = path.resolve(this.io.cwd, this.args.cwd);
      this.note(`workspace root ${root} (--cwd)`);
      return root;
    }
    const { root, why } = findWorkspaceRoot(this.io.cwd);
    this.note(`workspace root ${root} (${why})`);
    return root;
  }

  addon() {
    const talvek = this.io.loadTalvek();
    if (this.args.verbose) {
      if (typeof talvek.setLogLevel === 'function') talvek.setLogLevel('debug');
      else this.io.stderr('talvek: note: this build of the add-on has no logging (no setLogLevel); --verbose shows only the choices of the command line\n');
    }
    return talvek;
  }

  projects(talvek, root) {
    const projects = talvek.discoverProjects(root);
    if (projects.length === 0) {
      this.warn(`no projects found in ${root}: nothing there names one (nx.json and project.json files, ` +
        'package.json "workspaces", pnpm-workspace.yaml, rush.json); is it the workspace root? --cwd DIR chooses another');
    } else {
      this.note(`${projects.length} project${projects.length === 1 ? '' : 's'} found`);
    }
    return projects;
  }
}

function listProjects(context) {
  const { args } = context;
  const root = context.root();
  const talvek = context.addon();
  const keep = nameFilter(args.projects, args.exclude);
  const projects = context.projects(talvek, root).filter((p) => keep(p.name)).sort(byNameThenRoot);
  if (args.json) return JSON.stringify(projects, null, 2) + '\n';
  if (projects.length === 0) return '';
  const shown = (p) => (p === '' ? '.' : p);
  const rows = projects.map((p) => [p.name, shown(p.root ?? p.sourceRoot), shown(p.sourceRoot)]);
  return formatTable([['NAME', 'ROOT', 'SOURCE ROOT'], ...rows]) + '\n';
}

// The changed files of --files and --stdin, relative to the root; undefined when neither is given.
function changedFilesGiven(context, root) {
  const { args, io } = context;
  if (args.files.length === 0 && !args.stdin) return undefined;
  const given = [...args.files];
  if (args.stdin) {
    if (io.stdinIsTTY) throw new UsageError('--stdin: standard input is a terminal; pipe the list of changed files in', 'affected');
    given.push(...splitFileList(io.readStdin()));
  }
  const { files, outside } = normalizeChangedFiles(given, root);
  for (const file of outside) context.warn(`${file} is outside the workspace root ${root}: left out of the changed files`);
  context.note(`${files.length} changed file${files.length === 1 ? '' : 's'} given (git's diff is not asked)`);
  return files;
}

function listAffected(context) {
  const { args, io } = context;
  const root = context.root();
  const files = changedFilesGiven(context, root);
  const { base, source: baseSource } = resolveBase({ flag: args.base, env: io.env, root });
  context.note(`base ${base} (${baseSource})`);
  const { head, source: headSource } = resolveHead({ flag: args.head, env: io.env });
  context.note(head === undefined ? 'head: the working tree' : `head ${head} (${headSource})`);

  const talvek = context.addon();
  const projects = context.projects(talvek, root);
  const explain = args.explain || args.why !== undefined;
  if (args.why !== undefined && !projects.some((p) => p.name === args.why)) {
    throw new UsageError(`--why: no project is named ${args.why} (talvek projects lists them)`, 'affected');
  }

  let result;
  if (files !== undefined && files.length === 0) {
    // Nothing changed: there is nothing to ask.
    context.note('no changed files: nothing is affected');
    result = { affectedProjects: [], warnings: [], ...(explain ? { reasons: {}, notAffected: [] } : {}) };
  } else {
    const options = { cwd: root, base, projects, enableProfiling: args.profile };
    if (head !== undefined) options.head = head;
    if (files !== undefined) options.files = files;
    if (explain) options.explain = true;
    if (args.lockfileStrategy !== undefined) options.lockfileStrategy = args.lockfileStrategy;
    if (args.rootTsconfigStrategy !== undefined) options.rootTsconfigStrategy = args.rootTsconfigStrategy;
    result = talvek.findAffected(options);
  }
  for (const warning of result.warnings ?? []) context.warn(warning);
  if (explain && !isObject(result.reasons)) {
    throw new Error(`${args.why !== undefined ? '--why' : '--explain'} needs a build of the add-on that explains its answers ` +
      '(this one returned no reasons)');
  }

  if (args.why !== undefined) {
    return args.json ? JSON.stringify(whyRecord(args.why, result), null, 2) + '\n' : formatWhy(args.why, result);
  }
  const keep = nameFilter(args.projects, args.exclude);
  const names = result.affectedProjects.filter(keep);
  if (explain) {
    if (!args.json) return formatExplain(names, result.reasons);
    const reasons = Object.fromEntries(names.map((name) => [name, result.reasons[name] ?? null]));
    const notAffected = (Array.isArray(result.notAffected) ? result.notAffected : []).filter((e) => e && keep(e.project));
    return JSON.stringify({ affectedProjects: names, reasons, notAffected }, null, 2) + '\n';
  }
  if (args.json) return JSON.stringify(names) + '\n';
  return names.map((name) => name + '\n').join('');
}

function version() {
  return require(path.join(__dirname, '..', 'package.json')).version;
}

const defaultIo = () => ({
  cwd: process.cwd(),
  env: process.env,
  stdout: (text) => process.stdout.write(text),
  stderr: (text) => process.stderr.write(text),
  readStdin: readStandardInput,
  stdinIsTTY: Boolean(process.stdin.isTTY),
  loadTalvek: () => require('..'),
});

/**
 * Runs the command line `argv` and returns its exit status: 0 with an answer, 1 when the
 * analysis (or the add-on) fails, 2 for a usage error. `io` gives what it runs with (see
 * defaultIo); tests pass an add-on of their own and capture the streams.
 */
function run(argv, io = {}) {
  io = { ...defaultIo(), ...io };
  let args;
  try {
    args = parseArgs(argv);
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    io.stderr(`talvek: ${error.message}\n\n${USAGES[error.command] ?? GENERAL_USAGE}`);
    return 2;
  }
  if (args.help) {
    io.stdout(USAGES[args.command] ?? GENERAL_USAGE);
    return 0;
  }
  if (args.version) {
    io.stdout(`${version()}\n`);
    return 0;
  }
  const context = new Context({ args, io });
  try {
    io.stdout(args.command === 'projects' ? listProjects(context) : listAffected(context));
    return 0;
  } catch (error) {
    if (error instanceof UsageError) {
      // Found after the command line was read: the message and where the options are told.
      io.stderr(`talvek: ${error.message}\nRun \`talvek ${error.command ?? ''}${error.command ? ' ' : ''}--help\` for the options.\n`);
      return 2;
    }
    const message = error && error.message ? error.message : String(error);
    io.stderr(`talvek: ${message.replace(/\s+$/, '').replace(/\n/g, ' ')}\n`);
    return 1;
  }
}

// Exits once both streams have written what they were given, without waiting for the add-on to
// free what the call built: the process is ending, and its memory goes with it.
function exitWhenFlushed(code) {
  let pending = 2;
  const flushed = () => {
    if (--pending === 0) process.exit(code);
  };
  process.stdout.write('', flushed);
  process.stderr.write('', flushed);
}

// Run as the program: the main module, or loaded by a launcher that points process.argv[1] at
// this file before requiring it (one that swaps in another build of the add-on, for instance).
function isProgram() {
  if (require.main === module) return true;
  return process.argv[1] !== undefined && realpath(path.resolve(process.argv[1])) === realpath(__filename);
}

if (isProgram()) {
  exitWhenFlushed(run(process.argv.slice(2)));
}

module.exports = {
  run,
  parseArgs,
  UsageError,
  compileGlob,
  nameFilter,
  findWorkspaceRoot,
  workspaceMarker,
  resolveBase,
  resolveHead,
  splitFileList,
  normalizeChangedFiles,
  describeReason,
  formatExplain,
  formatWhy,
  whyRecord,
  USAGES,
  GENERAL_USAGE,
};
