'use strict';
// The workspace check of workspace.js over a list of real repositories and commit ranges, with a
// summary table per repository.
//
// The list (real_repos.json beside this file) names each repository (its GitHub owner/name, the
// directory of its checkout under --repos) and its ranges. A checkout is a git clone of the
// repository; each range's head is checked out (detached, forced) before it is asked, so the
// checkout must hold no work of its own.
//
// Usage: node --max-old-space-size=8192 tests/oracle/real_repos.js --repos DIR [--list FILE]
//          [--only NAME]... [--addon PATH] [--nx] [--cascade] [--time-limit SECONDS] [--json OUT]
//          [--verbose]
//   --repos    the directory that holds the checkouts (DIR/<checkout> for each entry)
//   --json     writes every range's full result to OUT
//   --verbose  prints each range's report (workspace.js's text) as it goes
// Recall is over the union of the ranges: Σ|TS ∩ talvek| / Σ|TS|; precision likewise over
// Σ|talvek|. Nx's column is the total number of projects Nx names over the ranges, or why it
// did not run.

const fs = require('node:fs');
const path = require('node:path');
const { checkRange, report, splitRange } = require('./workspace');

function parseArgs(argv) {
  const o = { list: path.join(__dirname, 'real_repos.json'), only: [], nx: false, cascade: false, timeLimit: 180, verbose: false };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => { if (i + 1 >= argv.length) throw new Error(`${a} needs a value`); return argv[++i]; };
    if (a === '--repos') o.repos = next();
    else if (a === '--list') o.list = next();
    else if (a === '--only') o.only.push(next());
    else if (a === '--addon') o.addon = next();
    else if (a === '--nx') o.nx = true;
    else if (a === '--cascade') o.cascade = true;
    else if (a === '--time-limit') o.timeLimit = Number(next());
    else if (a === '--json') o.json = next();
    else if (a === '--verbose') o.verbose = true;
    else throw new Error(`unknown argument ${a}`);
  }
  if (!o.repos) throw new Error('usage: node tests/oracle/real_repos.js --repos DIR [--list FILE] [--only NAME]... [--addon PATH] [--nx] [--cascade] [--time-limit S] [--json OUT] [--verbose]');
  return o;
}

/** Totals over one repository's results. */
function summarise(results) {
  let ts = 0;
  let ours = 0;
  let common = 0;
  let nxTotal = 0;
  let nxRan = 0;
  let nxReason;
  const misses = [];
  let wTs = 0;
  let wOurs = 0;
  let wCommon = 0;
  let withMembers = false;
  for (const r of results) {
    if (r.error) continue;
    const w = r.withMembers ?? { talvek: r.talvek };
    if (r.withMembers) withMembers = true;
    wTs += r.typescript.length;
    wOurs += w.talvek.length;
    wCommon += r.typescript.filter((n) => w.talvek.includes(n)).length;
    ts += r.typescript.length;
    ours += r.talvek.length;
    common += r.typescript.filter((n) => r.talvek.includes(n)).length;
    if (r.nx?.ran) { nxRan++; nxTotal += r.nx.projects.length; } else if (r.nx) nxReason = r.nx.reason;
    for (const m of r.missing) misses.push({ range: `${r.base}..${r.head}`, ...m });
  }
  return {
    ranges: results.length,
    failed: results.filter((r) => r.error).length,
    timedOut: results.filter((r) => r.stats?.timedOut).length,
    typescript: ts,
    talvek: ours,
    common,
    recall: ts ? common / ts : 1,
    precision: ours ? common / ours : 1,
    withMembers: withMembers ? { recall: wTs ? wCommon / wTs : 1, precision: wOurs ? wCommon / wOurs : 1 } : null,
    nx: nxRan ? `${nxTotal} (${nxRan} ranges)` : (nxReason ? 'could not run' : '-'),
    nxReason,
    misses,
  };
}

const pct = (x) => `${(100 * x).toFixed(1)}%`;

function table(rows, out = console.log) {
  const head = ['repository', 'kind', 'ranges', 'TS projects', 'talvek projects', 'common', 'recall', 'precision', 'Nx projects'];
  const lines = [head, ...rows.map(({ entry, s }) => [entry.name, entry.kind ?? '', `${s.ranges}${s.failed ? ` (${s.failed} failed)` : ''}${s.timedOut ? ` (${s.timedOut} timed out)` : ''}`,
    String(s.typescript), String(s.talvek), String(s.common), pct(s.recall), pct(s.precision), String(s.nx)])];
  const widths = head.map((_, i) => Math.max(...lines.map((l) => l[i].length)));
  out(lines.map((l) => `| ${l.map((c, i) => c.padEnd(widths[i])).join(' | ')} |`).join('\n').replace(/\n/, `\n|${widths.map((w) => '-'.repeat(w + 2)).join('|')}|\n`));
}

function main(argv) {
  const o = parseArgs(argv);
  const list = JSON.parse(fs.readFileSync(o.list, 'utf8'));
  const addon = o.addon ? require(path.resolve(o.addon)) : require('../../index.js');
  const rows = [];
  const all = [];
  for (const entry of list.repositories) {
    if (o.only.length && !o.only.includes(entry.name)) continue;
    const dir = path.join(o.repos, entry.checkout ?? entry.name);
    if (!fs.existsSync(dir)) { console.log(`${entry.name}: no checkout at ${dir} (git clone the repository ${entry.repository} there)`); continue; }
    const results = [];
    for (const range of entry.ranges) {
      const { base, head } = splitRange(range);
      let r;
      try {
        r = checkRange({ repo: dir, base, head, addon, nx: o.nx, checkout: true, cascade: o.cascade, timeLimit: o.timeLimit, maxFiles: entry.maxFiles ?? 30000 });
        if (o.verbose) report(r);
      } catch (e) {
        r = { repo: dir, base, head, error: e.message };
        console.log(`${entry.name} ${range}: ${e.message}`);
      }
      results.push(r);
    }
    const s = summarise(results);
    rows.push({ entry, s });
    all.push({ name: entry.name, repository: entry.repository, summary: s, results });
    console.log(`${entry.name}: recall ${pct(s.recall)}, precision ${pct(s.precision)} over ${s.ranges} ranges`);
    if (s.withMembers) console.log(`  given every package.json member as a project too: recall ${pct(s.withMembers.recall)}, precision ${pct(s.withMembers.precision)}`);
    for (const m of s.misses) {
      const b = m.because.find((x) => x.symbol) ?? m.because[0];
      console.log(`  miss ${m.range} ${m.project}: ${b.file}${b.line ? `:${b.line}` : ''} ${b.symbol ? `'${b.symbol}' from ${b.from}` : ''} ${b.text ?? b.reference ?? ''}`);
    }
  }
  table(rows);
  for (const { entry, s } of rows) if (s.nxReason) console.log(`Nx on ${entry.name}: ${s.nxReason}`);
  if (o.json) fs.writeFileSync(o.json, JSON.stringify(all, null, 2));
  return rows.every(({ s }) => s.recall === 1) ? 0 : 1;
}

module.exports = { summarise, table };

if (require.main === module) {
  try {
    process.exitCode = main(process.argv.slice(2));
  } catch (error) {
    console.error(error.stack ?? error.message);
    process.exitCode = 2;
  }
}
