'use strict';
// Lockfile parsing on generated lockfiles of the sizes large monorepos reach: a ~30 MB npm
// package-lock.json (lockfileVersion 3), a ~20 MB pnpm-lock.yaml (lockfileVersion '9.0') and a
// ~20 MB yarn berry yarn.lock (__metadata version 8), all written into a temp dir from one
// seeded package graph, in the shapes the package managers write. For each file, in the same
// run: `talvek-lockfile --json FILE` (its own read and parse times and its peak RSS), and a child
// node process that reads the file and then times JSON.parse (npm) or the `yaml` package's parse
// (pnpm, yarn) with { uniqueKeys: false }: the default duplicate-key check is quadratic in the size
// of a mapping and takes minutes on these files. Medians; figures only. "entries written" counts
// the keys of npm's "packages", pnpm's importers, packages and snapshots, and yarn's entries.
// Usage: node bench/lockfile.js [--rounds N] [--scale F] [--tool PATH] [--keep]
//   --rounds  runs of each measurement per file (3; one yaml parse of 20 MB takes about 9 s)
//   --scale   multiplies the target sizes (0.05 for a quick look)
//   --tool    the talvek-lockfile binary to run (build/talvek-lockfile by default)

const { execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { median } = require('./timing');

const arg = (name) => {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : undefined;
};
const rounds = Number(arg('--rounds')) || 3;
const scale = Number(arg('--scale') ?? 1);
const keep = process.argv.includes('--keep');
if (!(scale > 0)) throw new Error('--scale takes a positive number');

const ROOT = path.join(__dirname, '..');
const TOOL = path.resolve(arg('--tool') ?? path.join(ROOT, 'build', 'talvek-lockfile'));
const YAML_MODULE = require.resolve('yaml', { paths: [path.join(ROOT, 'tests')] });
const MB = 1 << 20;
const WORKSPACES = 200;

// ---------------------------------------------------------------------------------------------
// The package graph: names with one to three versions (of different majors, so that the ranges
// of two versions never coincide), each version depending on versions of other names through
// the ranges a manifest would write.

function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const WORDS = ['core', 'utils', 'parser', 'plugin', 'loader', 'config', 'runtime', 'types', 'cli', 'server',
  'client', 'format', 'stream', 'glob', 'path', 'color', 'string', 'array', 'object', 'async', 'event', 'emitter',
  'cache', 'http', 'fetch', 'json', 'yaml', 'schema', 'babel', 'transform', 'preset', 'env', 'compat', 'polyfill',
  'shim', 'lint', 'style', 'css', 'dom', 'react', 'vue', 'test', 'mock', 'assert', 'diff', 'hash', 'crypto',
  'buffer', 'fs', 'watch', 'build', 'bundle', 'minify', 'source', 'map', 'resolve', 'module', 'graph', 'tree',
  'walk', 'queue', 'pool', 'worker', 'signal', 'locale', 'date', 'time', 'math', 'number', 'semver', 'ansi',
  'tty', 'prompt', 'log', 'debug', 'trace', 'error', 'retry', 'limit', 'merge', 'clone', 'deep', 'equal', 'is'];
const SCOPES = ['babel', 'types', 'eslint', 'jest', 'rollup', 'swc', 'emotion', 'aws-sdk', 'smithy', 'octokit',
  'radix-ui', 'tanstack', 'nestjs', 'angular', 'vitest', 'esbuild', 'sentry', 'opentelemetry', 'storybook', 'nx'];
const LICENSES = ['MIT', 'MIT', 'MIT', 'ISC', 'Apache-2.0', 'BSD-3-Clause', 'BSD-2-Clause'];

function buildGraph(nameCount, seed) {
  const rand = random(seed);
  const below = (n) => Math.floor(rand() * n);
  const names = new Set();
  while (names.size < nameCount) {
    const base = `${WORDS[below(WORDS.length)]}-${WORDS[below(WORDS.length)]}${names.size % 3 === 0 ? `-${below(100)}` : ''}`;
    names.add(rand() < 0.25 ? `@${SCOPES[below(SCOPES.length)]}/${base}` : base);
  }
  const byName = [];
  const instances = [];
  for (const name of names) {
    const versions = [];
    const count = rand() < 0.7 ? 1 : rand() < 0.7 ? 2 : 3;
    let major = below(5);
    for (let v = 0; v < count; v++) {
      const minor = below(30);
      const patch = below(20);
      const inst = {
        name, major, minor, patch, version: `${major}.${minor}.${patch}`,
        deps: [], optionalDeps: [], peers: [], ranges: new Set(), first: v === 0,
        license: LICENSES[below(LICENSES.length)],
        dev: rand() < 0.4, optional: rand() < 0.02, devOptional: false, peer: rand() < 0.02,
        bin: rand() < 0.05, engines: rand() < 0.3 ? `>=${[12, 14, 16, 18][below(4)]}` : null,
        installScript: rand() < 0.01, os: null, funding: rand() < 0.1,
      };
      if (inst.optional && rand() < 0.5) inst.os = ['darwin', 'linux', 'win32'][below(3)];
      if (!inst.dev && !inst.optional && rand() < 0.02) inst.devOptional = true;
      versions.push(inst);
      instances.push(inst);
      major += 1 + below(3);
    }
    byName.push(versions);
  }
  // The first 20 names act as the frameworks that others name as peers; they have no peers themselves.
  const frameworks = byName.slice(0, 20).map((v) => v[0]);
  const rangeFor = (target) => {
    const r = rand();
    if (r < 0.7) return `^${target.major}.${target.minor}.${rand() < 0.5 ? 0 : target.patch}`;
    if (r < 0.85) return `~${target.major}.${target.minor}.${target.patch}`;
    if (r < 0.95) return target.version;
    return `>=${target.major}.0.0`;
  };
  for (const inst of instances) {
    const wanted = below(8) + (rand() < 0.1 ? 8 : 0);
    const used = new Set([inst.name]);
    for (let d = 0; d < wanted; d++) {
      const versions = byName[below(byName.length)];
      if (used.has(versions[0].name)) continue;
      used.add(versions[0].name);
      const target = rand() < 0.8 ? versions[0] : versions[below(versions.length)];
      const range = rangeFor(target);
      target.ranges.add(range);
      (rand() < 0.03 ? inst.optionalDeps : inst.deps).push({ name: target.name, target, range });
    }
    if (!frameworks.includes(inst) && rand() < 0.06) {
      const peer = frameworks[below(frameworks.length)];
      if (!used.has(peer.name)) inst.peers.push({ name: peer.name, target: peer, range: `^${peer.major}.0.0`, optional: rand() < 0.2 });
    }
    inst.deps.sort(byDepName);
    inst.optionalDeps.sort(byDepName);
  }
  // The workspace's own packages: the root and packages/pkg-N, depending on registry packages
  // (first versions) and on each other.
  const workspaces = [];
  for (let w = 0; w < WORKSPACES; w++) {
    const deps = [];
    const devDeps = [];
    const used = new Set();
    const wanted = 5 + below(12);
    for (let d = 0; d < wanted; d++) {
      const target = byName[below(byName.length)][0];
      if (used.has(target.name)) continue;
      used.add(target.name);
      const range = `^${target.version}`;
      target.ranges.add(range);
      (rand() < 0.3 ? devDeps : deps).push({ name: target.name, target, range });
    }
    const members = [];
    for (let d = 0; d < below(4) && w > 0; d++) {
      const other = below(w);
      if (!members.includes(other)) members.push(other);
    }
    workspaces.push({ name: `@bench/pkg-${w}`, dir: `packages/pkg-${w}`, deps: deps.sort(byDepName), devDeps: devDeps.sort(byDepName), members });
  }
  const rootDevDeps = [];
  for (let d = 0; d < 20; d++) {
    const target = frameworks[d];
    const range = `^${target.version}`;
    target.ranges.add(range);
    rootDevDeps.push({ name: target.name, target, range });
  }
  rootDevDeps.sort(byDepName);
  return { instances, byName, workspaces, rootDevDeps };
}

function byDepName(a, b) {
  return a.name < b.name ? -1 : a.name > b.name ? 1 : 0;
}

const sha512 = (text, encoding) => crypto.createHash('sha512').update(text).digest(encoding);
const integrity = (inst) => `sha512-${sha512(`${inst.name}@${inst.version}`, 'base64')}`;
const bareName = (name) => name.slice(name.indexOf('/') + 1);

// ---------------------------------------------------------------------------------------------
// npm: package-lock.json v3. The first version of each name is hoisted to node_modules/NAME;
// another version is nested under the entry that needs it, down to three levels.

function npmLockfile(graph) {
  const packages = {};
  const root = { name: 'bench-root', version: '0.0.0', workspaces: ['packages/*'], devDependencies: {} };
  for (const d of graph.rootDevDeps) root.devDependencies[d.name] = d.range;
  packages[''] = root;
  const entry = (inst) => {
    const e = {
      version: inst.version,
      resolved: `https://registry.npmjs.org/${inst.name}/-/${bareName(inst.name)}-${inst.version}.tgz`,
      integrity: integrity(inst),
    };
    if (inst.dev) e.dev = true;
    if (inst.optional) e.optional = true;
    if (inst.devOptional) e.devOptional = true;
    if (inst.peer) e.peer = true;
    if (inst.installScript) e.hasInstallScript = true;
    e.license = inst.license;
    if (inst.deps.length > 0) e.dependencies = Object.fromEntries(inst.deps.map((d) => [d.name, d.range]));
    if (inst.optionalDeps.length > 0) e.optionalDependencies = Object.fromEntries(inst.optionalDeps.map((d) => [d.name, d.range]));
    if (inst.bin) e.bin = { [bareName(inst.name)]: 'bin/cli.js' };
    if (inst.os) e.os = [inst.os];
    if (inst.engines) e.engines = { node: inst.engines };
    if (inst.funding) e.funding = { url: `https://github.com/sponsors/${bareName(inst.name)}` };
    if (inst.peers.length > 0) {
      e.peerDependencies = Object.fromEntries(inst.peers.map((p) => [p.name, p.range]));
      const meta = inst.peers.filter((p) => p.optional);
      if (meta.length > 0) e.peerDependenciesMeta = Object.fromEntries(meta.map((p) => [p.name, { optional: true }]));
    }
    return e;
  };
  const place = (at, inst, depth) => {
    packages[at] = entry(inst);
    if (depth >= 3) return;
    for (const d of [...inst.deps, ...inst.optionalDeps]) {
      const nested = `${at}/node_modules/${d.name}`;
      if (!d.target.first && !(nested in packages)) place(nested, d.target, depth + 1);
    }
  };
  for (const versions of graph.byName) place(`node_modules/${versions[0].name}`, versions[0], 1);
  for (const w of graph.workspaces) {
    const member = { name: w.name, version: '1.0.0' };
    const deps = Object.fromEntries(w.deps.map((d) => [d.name, d.range]));
    for (const m of w.members) deps[graph.workspaces[m].name] = '*';
    if (Object.keys(deps).length > 0) member.dependencies = deps;
    if (w.devDeps.length > 0) member.devDependencies = Object.fromEntries(w.devDeps.map((d) => [d.name, d.range]));
    packages[w.dir] = member;
    packages[`node_modules/${w.name}`] = { resolved: w.dir, link: true };
  }
  const keys = Object.keys(packages).sort((a, b) => (a === '' ? -1 : b === '' ? 1 : a < b ? -1 : a > b ? 1 : 0));
  const sorted = {};
  for (const k of keys) sorted[k] = packages[k];
  const lock = { name: 'bench-root', version: '0.0.0', lockfileVersion: 3, requires: true, packages: sorted };
  return { text: `${JSON.stringify(lock, null, 2)}\n`, entries: keys.length };
}

// ---------------------------------------------------------------------------------------------
// YAML scalars as pnpm and yarn write them: plain where YAML allows, quoted otherwise.

const needsQuotes = (s) => !/^[A-Za-z0-9_./^~=+$]/.test(s) || s === '~' || /: |:$| #|[{}[\],]/.test(s)
  || /^(true|false|null|yes|no)$/i.test(s);
const single = (s) => (needsQuotes(s) ? `'${s.replace(/'/g, "''")}'` : s);
const double = (s) => (needsQuotes(s) ? JSON.stringify(s) : s);

// ---------------------------------------------------------------------------------------------
// pnpm: pnpm-lock.yaml, lockfileVersion '9.0'. A version with a peer is locked with the peer's
// version in parentheses, and its dependents name it that way too.

function pnpmLockfile(graph) {
  const out = ["lockfileVersion: '9.0'", '', 'settings:', '  autoInstallPeers: true', '  excludeLinksFromLockfile: false', '',
    'importers:', ''];
  const resolved = (inst) => (inst.peers.length > 0
    ? `${inst.version}${inst.peers.map((p) => `(${p.name}@${p.target.version})`).join('')}` : inst.version);
  const importer = (key, sections) => {
    out.push(`  ${single(key)}:`);
    for (const [section, deps] of sections) {
      if (deps.length === 0) continue;
      out.push(`    ${section}:`);
      for (const d of deps) out.push(`      ${single(d.name)}:`, `        specifier: ${single(d.range)}`, `        version: ${d.version}`);
    }
    out.push('');
  };
  const registry = (deps) => deps.map((d) => ({ name: d.name, range: d.range, version: resolved(d.target) }));
  importer('.', [['devDependencies', registry(graph.rootDevDeps)]]);
  for (const w of graph.workspaces) {
    const deps = registry(w.deps);
    for (const m of w.members) {
      const other = graph.workspaces[m];
      deps.push({ name: other.name, range: 'workspace:*', version: `link:../${path.basename(other.dir)}` });
    }
    deps.sort(byDepName);
    importer(w.dir, [['dependencies', deps], ['devDependencies', registry(w.devDeps)]]);
  }
  const instances = [...graph.instances].sort((a, b) => {
    const ka = `${a.name}@${a.version}`;
    const kb = `${b.name}@${b.version}`;
    return ka < kb ? -1 : ka > kb ? 1 : 0;
  });
  out.push('packages:', '');
  for (const inst of instances) {
    out.push(`  ${single(`${inst.name}@${inst.version}`)}:`, `    resolution: {integrity: ${integrity(inst)}}`);
    if (inst.engines) out.push(`    engines: {node: ${single(inst.engines)}}`);
    if (inst.os) out.push(`    os: [${inst.os}]`);
    if (inst.bin) out.push('    hasBin: true');
    if (inst.peers.length > 0) {
      out.push('    peerDependencies:');
      for (const p of inst.peers) out.push(`      ${single(p.name)}: ${single(p.range)}`);
      const meta = inst.peers.filter((p) => p.optional);
      if (meta.length > 0) {
        out.push('    peerDependenciesMeta:');
        for (const p of meta) out.push(`      ${single(p.name)}:`, '        optional: true');
      }
    }
    out.push('');
  }
  out.push('snapshots:', '');
  for (const inst of instances) {
    const key = `  ${single(`${inst.name}@${resolved(inst)}`)}:`;
    const body = [];
    for (const [section, deps] of [['dependencies', inst.deps], ['optionalDependencies', inst.optionalDeps]]) {
      if (deps.length === 0) continue;
      body.push(`    ${section}:`);
      for (const d of deps) body.push(`      ${single(d.name)}: ${resolved(d.target)}`);
    }
    if (inst.optional) body.push('    optional: true');
    if (inst.deps.length > 6) body.push('    transitivePeerDependencies:', '      - supports-color');
    if (body.length === 0) out.push(`${key} {}`);
    else out.push(key, ...body);
    out.push('');
  }
  out.pop();
  return { text: `${out.join('\n')}\n`, entries: 2 * instances.length + 1 + graph.workspaces.length };
}

// ---------------------------------------------------------------------------------------------
// yarn berry: yarn.lock with __metadata version 8. An entry's key lists every descriptor that
// resolves to it; entries are sorted by key.

function yarnLockfile(graph) {
  const entries = [];
  for (const inst of graph.instances) {
    const ranges = inst.ranges.size > 0 ? [...inst.ranges] : [`^${inst.version}`];
    const key = ranges.map((r) => `${inst.name}@npm:${r}`).sort().join(', ');
    const body = [`  version: ${inst.version}`, `  resolution: "${inst.name}@npm:${inst.version}"`];
    const deps = [...inst.deps, ...inst.optionalDeps].sort(byDepName);
    if (deps.length > 0) {
      body.push('  dependencies:');
      for (const d of deps) body.push(`    ${double(d.name)}: "npm:${d.range}"`);
    }
    if (inst.peers.length > 0) {
      body.push('  peerDependencies:');
      for (const p of inst.peers) body.push(`    ${double(p.name)}: ${double(p.range)}`);
      const meta = inst.peers.filter((p) => p.optional);
      if (meta.length > 0) {
        body.push('  peerDependenciesMeta:');
        for (const p of meta) body.push(`    ${double(p.name)}:`, '      optional: true');
      }
    }
    if (inst.optionalDeps.length > 0) {
      body.push('  dependenciesMeta:');
      for (const d of inst.optionalDeps) body.push(`    ${double(d.name)}:`, '      optional: true');
    }
    if (inst.bin) body.push('  bin:', `    ${double(bareName(inst.name))}: ./bin/cli.js`);
    body.push(`  checksum: 10c0/${sha512(`${inst.name}@${inst.version}`, 'hex')}`);
    if (inst.os) body.push(`  conditions: os=${inst.os}`);
    body.push('  languageName: node', '  linkType: hard');
    entries.push([key, body]);
  }
  const rootDeps = graph.rootDevDeps;
  entries.push(['bench-root@workspace:.', ['  version: 0.0.0-use.local', '  resolution: "bench-root@workspace:."',
    '  dependencies:', ...rootDeps.map((d) => `    ${double(d.name)}: "npm:${d.range}"`),
    '  languageName: unknown', '  linkType: soft']]);
  const referenced = new Set(graph.workspaces.flatMap((w) => w.members));
  graph.workspaces.forEach((w, index) => {
    const deps = [...w.deps, ...w.devDeps].map((d) => [d.name, `npm:${d.range}`]);
    for (const m of w.members) deps.push([graph.workspaces[m].name, 'workspace:^']);
    deps.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
    const descriptors = [`${w.name}@workspace:${w.dir}`];
    if (referenced.has(index)) descriptors.unshift(`${w.name}@workspace:^`);
    const body = ['  version: 0.0.0-use.local', `  resolution: "${w.name}@workspace:${w.dir}"`];
    if (deps.length > 0) body.push('  dependencies:', ...deps.map(([n, r]) => `    ${double(n)}: "${r}"`));
    body.push('  languageName: unknown', '  linkType: soft');
    entries.push([descriptors.join(', '), body]);
  });
  entries.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
  const out = ['# This file is generated by running "yarn install" inside your project.',
    '# Manual changes might be lost - proceed with caution!', '', '__metadata:', '  version: 8', '  cacheKey: 10c0', ''];
  for (const [key, body] of entries) out.push(`"${key}":`, ...body, '');
  out.pop();
  return { text: `${out.join('\n')}\n`, entries: entries.length };
}

// ---------------------------------------------------------------------------------------------

// The lockfile from `write` grown to about `bytes`. Two small trials fit bytes = fixed + per name × names
// (the workspace's own packages are the fixed part), and the fit gives the number of names.
function sized(write, bytes, seed) {
  const trial = (names) => write(buildGraph(names, seed)).text.length;
  const [n1, n2] = [1000, 3000];
  const [b1, b2] = [trial(n1), trial(n2)];
  const perName = (b2 - b1) / (n2 - n1);
  const names = Math.max(100, Math.round(n1 + (bytes - b1) / perName));
  return write(buildGraph(names, seed));
}

const NODE_CHILD = `
const fs = require('node:fs');
const [file, parser, yamlModule] = process.argv.slice(1);
const text = fs.readFileSync(file, 'utf8');
let parse;
if (parser === 'json') parse = () => JSON.parse(text);
else {
  const YAML = require(yamlModule);
  parse = () => YAML.parse(text, { uniqueKeys: false });
}
const start = process.hrtime.bigint();
const value = parse();
const ms = Number(process.hrtime.bigint() - start) / 1e6;
if (!value || typeof value !== 'object') throw new Error('parsed to no mapping');
console.log(JSON.stringify({ ms, rssKiB: process.resourceUsage().maxRSS }));
`;

const run = (file, args) => execFileSync(file, args, { encoding: 'utf8', maxBuffer: 1 << 26, stdio: ['ignore', 'pipe', 'pipe'] });
// A child started straight from node carries node's resident set into its getrusage peak (Linux
// keeps the high-water mark of the image it replaces at exec), so the tool starts from a small shell.
const runTool = (args) => run('/bin/sh', ['-c', '"$@"; exit $?', 'sh', TOOL, ...args]);

const FORMATS = [
  { label: 'npm package-lock.json v3', file: 'package-lock.json', mb: 30, write: npmLockfile, parser: 'json', nodeLabel: 'JSON.parse' },
  { label: "pnpm-lock.yaml '9.0'", file: 'pnpm-lock.yaml', mb: 20, write: pnpmLockfile, parser: 'yaml', nodeLabel: 'yaml.parse' },
  { label: 'yarn.lock berry v8', file: 'yarn.lock', mb: 20, write: yarnLockfile, parser: 'yaml', nodeLabel: 'yaml.parse' },
];

const f1 = (v) => (v === undefined || v === null || Number.isNaN(v) ? '-' : Number(v).toFixed(1));
const haveTool = fs.existsSync(TOOL);
const failures = [];
const placeholders = [];
const rows = [];
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'talvek-lockfile-'));
try {
  for (const format of FORMATS) {
    process.stdout.write(`generating ${format.file} (about ${f1(format.mb * scale)} MB) ... `);
    const started = process.hrtime.bigint();
    const { text, entries } = sized(format.write, format.mb * scale * MB, 17);
    const file = path.join(dir, format.file);
    fs.writeFileSync(file, text);
    const bytes = Buffer.byteLength(text);
    console.log(`${f1(bytes / MB)} MB, ${entries} entries, ${f1(Number(process.hrtime.bigint() - started) / 1e9)} s`);

    const node = [];
    for (let i = 0; i < rounds; i++) node.push(JSON.parse(run(process.execPath, ['-e', NODE_CHILD, file, format.parser, YAML_MODULE])));
    const tool = [];
    if (haveTool) {
      try {
        for (let i = 0; i < rounds; i++) tool.push(JSON.parse(runTool(['--json', file])));
      } catch (e) {
        tool.length = 0;
        failures.push(`${format.file}: ${String(e.stderr || e.message).trim().split('\n')[0]}`);
      }
    }
    const mid = (list, key) => (list.length === 0 ? undefined : median(list.map((v) => v[key])));
    const nodeMs = mid(node, 'ms');
    const parseMs = mid(tool, 'parse_ms');
    const rssKiB = mid(tool, 'max_rss_kib');
    // A parser that is still a placeholder finds nothing; its time says nothing either.
    const parsed = tool.length > 0 && tool[0].packages > 0;
    if (tool.length > 0 && !parsed) placeholders.push(format.file);
    rows.push([format.label, f1(bytes / MB), entries, tool.length ? tool[0].packages : '-',
      tool.length ? tool[0].direct_dependencies : '-', tool.length ? tool[0].ranges : '-', f1(mid(tool, 'read_ms')),
      f1(parseMs), `${format.nodeLabel} ${f1(nodeMs)}`, parsed && parseMs > 0 ? (nodeMs / parseMs).toFixed(1) : '-',
      rssKiB === undefined ? '-' : f1(rssKiB / 1024), rssKiB === undefined ? '-' : ((rssKiB * 1024) / bytes).toFixed(2),
      f1(mid(node, 'rssKiB') / 1024)]);
  }
} finally {
  if (keep) console.log(`kept ${dir}`);
  else fs.rmSync(dir, { recursive: true, force: true });
}

function print(title, head, table) {
  console.log(`\n${title}`);
  const widths = head.map((h, i) => Math.max(String(h).length, ...table.map((r) => String(r[i]).length)));
  const line = (cells) => cells.map((c, i) => (i === 0 ? String(c).padEnd(widths[i]) : String(c).padStart(widths[i]))).join('  ');
  console.log(line(head));
  for (const r of table) console.log(line(r));
}

console.log(`\nrounds: ${rounds}; medians; node's parse is timed in its own process after its read; yaml.parse runs`);
console.log('with { uniqueKeys: false } (the default duplicate-key check is quadratic);');
console.log('ratio = node parse / talvek parse; RSS/file = talvek peak RSS / file bytes');
print('talvek-lockfile --json beside a parse in node', ['lockfile', 'MB', 'entries written', 'packages', 'direct deps',
  'ranges', 'read ms', 'parse ms', 'node parse ms (yaml: uniqueKeys false)', 'ratio', 'peak RSS MB', 'RSS/file',
  'node RSS MB'], rows);
if (!haveTool) console.log(`\ntalvek-lockfile: ${TOOL} is not built; node figures only`);
for (const failure of failures) console.log(`\ntalvek-lockfile failed on ${failure}`);
if (placeholders.length > 0) console.log(`\nno packages found in ${placeholders.join(', ')}: a placeholder parser, no ratio`);
