'use strict';
// The prepack check of the packages in this directory (run by `npm pack` in the package's own
// directory): a package is packed only when it is complete.
//   A platform package needs its talvek.node, compiled for the os and cpu its manifest names.
//   The main package needs the files it lists (scripts/package.js copies them in), and a
//   platform package of the same version in this directory for each optional dependency.
// Exits with status 1 and one line per fault otherwise.

const fs = require('node:fs');
const path = require('node:path');

// Object-file headers: ELF's e_machine, Mach-O's cputype (64-bit objects only).
const ELF_MACHINES = { x64: 62, arm64: 183 };
const MACHO_CPUS = { x64: 0x01000007, arm64: 0x0100000c };

/** What is wrong with a binary for `os`/`cpu`, or null. */
function binaryFault(file, os, cpu) {
  let header;
  try {
    const fd = fs.openSync(file, 'r');
    header = Buffer.alloc(64);
    const read = fs.readSync(fd, header, 0, 64, 0);
    fs.closeSync(fd);
    if (read < 64) return `${file} is not a compiled add-on (${read} bytes)`;
  } catch (error) {
    return `${file} is missing: copy the build of this target there first (${error.code})`;
  }
  if (os === 'linux') {
    if (header.readUInt32BE(0) !== 0x7f454c46) return `${file} is not an ELF file`;
    const machine = header.readUInt16LE(18);
    if (machine !== ELF_MACHINES[cpu]) return `${file} is built for ELF machine ${machine}, not ${cpu}`;
  } else if (os === 'darwin') {
    if (header.readUInt32LE(0) !== 0xfeedfacf) return `${file} is not a 64-bit Mach-O file`;
    const cputype = header.readUInt32LE(4);
    if (cputype !== MACHO_CPUS[cpu]) return `${file} is built for Mach-O cpu ${cputype.toString(16)}, not ${cpu}`;
  } else {
    return `no check for binaries of ${os}`;
  }
  return null;
}

function faults(dir) {
  const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'package.json'), 'utf8'));
  const out = [];
  if (manifest.main === 'talvek.node') {
    const fault = binaryFault(path.join(dir, 'talvek.node'), manifest.os[0], manifest.cpu[0]);
    if (fault) out.push(fault);
    return out;
  }
  for (const file of manifest.files) {
    if (!fs.existsSync(path.join(dir, file))) out.push(`${file} is missing: scripts/package.js copies it in`);
  }
  const siblings = new Map();
  for (const entry of fs.readdirSync(path.dirname(dir), { withFileTypes: true })) {
    const file = path.join(path.dirname(dir), entry.name, 'package.json');
    if (entry.isDirectory() && fs.existsSync(file)) {
      const sibling = JSON.parse(fs.readFileSync(file, 'utf8'));
      siblings.set(sibling.name, sibling.version);
    }
  }
  for (const [name, version] of Object.entries(manifest.optionalDependencies ?? {})) {
    if (!siblings.has(name)) out.push(`optional dependency ${name} has no package in ${path.dirname(dir)}`);
    else if (siblings.get(name) !== version || version !== manifest.version) {
      out.push(`optional dependency ${name}@${version}: its package is ${siblings.get(name)}, talvek is ${manifest.version}`);
    }
  }
  return out;
}

if (require.main === module) {
  const found = faults(process.cwd());
  for (const fault of found) process.stderr.write(`talvek pack: ${fault}\n`);
  process.exitCode = found.length ? 1 : 0;
}

module.exports = { faults, binaryFault };
