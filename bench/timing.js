'use strict';
// Timing helpers shared by the benchmark drivers.

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

/** Milliseconds that `fn` takes. */
function time(fn) {
  const start = process.hrtime.bigint();
  fn();
  return Number(process.hrtime.bigint() - start) / 1e6;
}

// A node program (run with `-e`, the path of a JSON list of files as its argument) that reads
// every file once and prints {ms, bytes}: the plain-read baseline of the benchmarks.
const READ_CHILD = `
const fs = require('node:fs');
const files = JSON.parse(fs.readFileSync(process.argv[1], 'utf8'));
const start = process.hrtime.bigint();
let bytes = 0;
for (const f of files) bytes += fs.readFileSync(f).length;
console.log(JSON.stringify({ ms: Number(process.hrtime.bigint() - start) / 1e6, bytes }));
`;

module.exports = { median, time, READ_CHILD };
