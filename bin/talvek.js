#!/usr/bin/env node
'use strict';
// Command-line front end of the talvek add-on.

const path = require('node:path');

const USAGE = `Usage: talvek <command> [options]

Commands:
  projects            List the workspace's projects

Options:
  --cwd DIR           Workspace root (default: the current directory)
  --json              Print the raw project records as JSON
  -h, --help          Show this help
`;

class UsageError extends Error {}

function parseArgs(argv) {
  const args = { command: undefined, cwd: process.cwd(), json: false, help: false };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '-h' || arg === '--help') {
      args.help = true;
    } else if (arg === '--json') {
      args.json = true;
    } else if (arg === '--cwd' || arg.startsWith('--cwd=')) {
      const value = arg === '--cwd' ? argv[++i] : arg.slice('--cwd='.length);
      if (value === undefined || value === '' || (arg === '--cwd' && value.startsWith('--'))) {
        throw new UsageError('--cwd needs a directory');
      }
      args.cwd = value;
    } else if (arg.startsWith('-')) {
      throw new UsageError(`unknown option ${arg}`);
    } else if (args.command === undefined) {
      args.command = arg;
    } else {
      throw new UsageError(`unexpected argument ${arg}`);
    }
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
    return JSON.stringify(projects, null, 2);
  }
  if (projects.length === 0) {
    return 'No projects found.';
  }
  const shown = (p) => (p === '' ? '.' : p);
  const rows = projects
    .map((p) => [p.name, shown(p.root), shown(p.sourceRoot)])
    .sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0));
  return formatTable([['NAME', 'ROOT', 'SOURCE ROOT'], ...rows]);
}

function main(argv) {
  let args;
  try {
    args = parseArgs(argv);
    if (args.help) {
      process.stdout.write(USAGE);
      return 0;
    }
    if (args.command === undefined) throw new UsageError('missing command');
    if (args.command !== 'projects') throw new UsageError(`unknown command ${args.command}`);
  } catch (error) {
    if (!(error instanceof UsageError)) throw error;
    process.stderr.write(`talvek: ${error.message}\n\n${USAGE}`);
    return 2;
  }
  try {
    const talvek = require('..');
    process.stdout.write(listProjects(talvek, args) + '\n');
    return 0;
  } catch (error) {
    process.stderr.write(`talvek: ${error && error.message ? error.message : String(error)}\n`);
    return 1;
  }
}

process.exitCode = main(process.argv.slice(2));
