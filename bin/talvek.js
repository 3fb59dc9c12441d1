#!/usr/bin/env node
'use strict';
// Command-line front end of the talvek add-on.

const path = require('node:path');

const USAGE = `Usage: talvek <command> [options]

Commands:
  projects            List the workspace's projects
  affected            Name the projects that the changes since --base affect

Options:
  --cwd DIR           Workspace root (default: the current directory)
  --json              Print JSON (project records, or the list of names)
  -h, --help          Show this help

Options of affected:
  --base REV          Base revision (required); compared from its merge base with HEAD
  --head REV          Head revision (default: the working tree)
  --lockfile-strategy none|direct|full          (default: direct)
  --root-tsconfig-strategy all|aliases|none     (default: aliases)
  --profile           Print a profiling report on standard error
`;

class UsageError extends Error {}

// Options that take a value, with the property of the parsed arguments they fill.
const VALUE_OPTIONS = {
  '--cwd': 'cwd',
  '--base': 'base',
  '--head': 'head',
  '--lockfile-strategy': 'lockfileStrategy',
  '--root-tsconfig-strategy': 'rootTsconfigStrategy',
};
const CHOICES = {
  lockfileStrategy: ['none', 'direct', 'full'],
  rootTsconfigStrategy: ['all', 'aliases', 'none'],
};
const AFFECTED_ONLY = ['base', 'head', 'lockfileStrategy', 'rootTsconfigStrategy', 'profile'];

function parseArgs(argv) {
  const args = { command: undefined, cwd: process.cwd(), json: false, help: false, profile: false };
  const given = new Set();
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const eq = arg.indexOf('=');
    const name = arg.startsWith('--') && eq > 0 ? arg.slice(0, eq) : arg;
    if (arg === '-h' || arg === '--help') {
      args.help = true;
    } else if (arg === '--json') {
      args.json = true;
    } else if (arg === '--profile') {
      args.profile = true;
      given.add('profile');
    } else if (Object.hasOwn(VALUE_OPTIONS, name)) {
      const inline = name !== arg;
      const value = inline ? arg.slice(eq + 1) : argv[++i];
      if (value === undefined || value === '' || (!inline && value.startsWith('--'))) {
        throw new UsageError(`${name} needs a value`);
      }
      const key = VALUE_OPTIONS[name];
      if (CHOICES[key] && !CHOICES[key].includes(value.toLowerCase())) {
        throw new UsageError(`${name} must be one of ${CHOICES[key].join(', ')}`);
      }
      args[key] = value;
      given.add(key);
    } else if (arg.startsWith('-')) {
      throw new UsageError(`unknown option ${arg}`);
    } else if (args.command === undefined) {
      args.command = arg;
    } else {
      throw new UsageError(`unexpected argument ${arg}`);
    }
  }
  if (args.help) return args;
  if (args.command === undefined) throw new UsageError('missing command');
  if (args.command !== 'projects' && args.command !== 'affected') throw new UsageError(`unknown command ${args.command}`);
  if (args.command === 'affected' && args.base === undefined) throw new UsageError('affected needs --base');
  if (args.command === 'projects') {
    const misplaced = AFFECTED_ONLY.find((key) => given.has(key));
    if (misplaced) throw new UsageError(`projects does not take ${Object.keys(VALUE_OPTIONS).find((o) => VALUE_OPTIONS[o] === misplaced) ?? '--profile'}`);
  }
  return args;
}

function formatTable(rows) {
  const widths = rows[0].map((_, column) => rows.reduce((width, row) => Math.max(width, row[column].length), 0));
  return rows
    .map((row) => row.map((cell, column) => (column === row.length - 1 ? cell : cell.padEnd(widths[column]))).join('  '))
    .join('\n');
}

function listProjects(talvek, args) {
  const projects = talvek.discoverProjects(path.resolve(args.cwd));
  if (args.json) {
    return JSON.stringify(projects, null, 2) + '\n';
  }
  if (projects.length === 0) {
    return 'No projects found.\n';
  }
  const shown = (p) => (p === '' ? '.' : p);
  const rows = projects
    .map((p) => [p.name, shown(p.root), shown(p.sourceRoot)])
    .sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0));
  return formatTable([['NAME', 'ROOT', 'SOURCE ROOT'], ...rows]) + '\n';
}

function listAffected(talvek, args) {
  const cwd = path.resolve(args.cwd);
  const options = { cwd, base: args.base, projects: talvek.discoverProjects(cwd), enableProfiling: args.profile };
  if (args.head !== undefined) options.head = args.head;
  if (args.lockfileStrategy !== undefined) options.lockfileStrategy = args.lockfileStrategy;
  if (args.rootTsconfigStrategy !== undefined) options.rootTsconfigStrategy = args.rootTsconfigStrategy;
  const { affectedProjects: names, warnings } = talvek.findAffected(options);
  for (const warning of warnings) process.stderr.write(`talvek: warning: ${warning}\n`);
  if (args.json) return JSON.stringify(names) + '\n';
  return names.map((name) => name + '\n').join('');
}

function main(argv) {
  let args;
  try {
    args = parseArgs(argv);
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    process.stderr.write(`talvek: ${error.message}\n\n${USAGE}`);
    return 2;
  }
  if (args.help) {
    process.stdout.write(USAGE);
    return 0;
  }
  try {
    const talvek = require('..');
    process.stdout.write(args.command === 'projects' ? listProjects(talvek, args) : listAffected(talvek, args));
    return 0;
  } catch (error) {
    const message = error && error.message ? error.message : String(error);
    process.stderr.write(`talvek: ${message.replace(/\s+$/, '').replace(/\n/g, ' ')}\n`);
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

exitWhenFlushed(main(process.argv.slice(2)));
