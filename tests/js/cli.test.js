'use strict';
// The command line: output, exit statuses and error lines.

const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { test } = require('node:test');
const { TempRepo } = require('../fixtures/repo');

const cli = path.join(__dirname, '..', '..', 'bin', 'talvek.js');
const talvek = (...args) => spawnSync(process.execPath, [cli, ...args], { encoding: 'utf8' });

test('talvek projects prints an aligned table, or the records as JSON', (t) => {
  const repo = TempRepo.create({
    files: {
      'package.json': { name: 'root', workspaces: ['packages/*', 'apps/*'] },
      'packages/ui-kit/package.json': { name: '@x/ui-kit' },
      'apps/web/package.json': { name: 'web' },
    },
  });
  t.after(() => repo.destroy());

  const table = talvek('projects', '--cwd', repo.dir);
  assert.equal(table.status, 0, table.stderr);
  assert.equal(
    table.stdout,
    ['NAME       ROOT             SOURCE ROOT', '@x/ui-kit  packages/ui-kit  packages/ui-kit', 'web        apps/web         apps/web', ''].join('\n'),
  );

  const json = talvek('projects', `--cwd=${repo.dir}`, '--json');
  assert.equal(json.status, 0, json.stderr);
  const records = JSON.parse(json.stdout);
  assert.deepEqual(records.map((p) => p.name).sort(), ['@x/ui-kit', 'web']);
  assert.deepEqual(Object.keys(records[0]), ['name', 'sourceRoot', 'implicitDependencies', 'targets', 'root', 'configDependencies']);
});

test('errors are one line on stderr with status 1; usage errors status 2', () => {
  const missing = talvek('projects', '--cwd', '/nonexistent/talvek');
  assert.equal(missing.status, 1);
  assert.equal(missing.stdout, '');
  assert.equal(
    missing.stderr,
    'talvek: Invalid configuration: cannot resolve workspace root /nonexistent/talvek: No such file or directory (os error 2)\n',
  );

  for (const args of [[], ['projects', '--bogus'], ['frobnicate'], ['projects', '--cwd'], ['projects', '--cwd', '--json'], ['projects', 'extra']]) {
    const r = talvek(...args);
    assert.equal(r.status, 2, args.join(' '));
    assert.match(r.stderr, /^talvek: .+\n\nUsage: talvek <command>/);
  }

  const help = talvek('--help');
  assert.equal(help.status, 0);
  assert.match(help.stdout, /^Usage: talvek <command>/);
});
