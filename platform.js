'use strict';
// The targets that have a platform package, and the key of the machine this runs on.

const fs = require('node:fs');

/** Platform packages by target key; each holds talvek.node compiled for that target. */
const PLATFORM_PACKAGES = {
  'linux-x64-gnu': 'talvek-linux-x64-gnu',
  'linux-arm64-gnu': 'talvek-linux-arm64-gnu',
  'linux-x64-musl': 'talvek-linux-x64-musl',
  'darwin-arm64': 'talvek-darwin-arm64',
  'darwin-x64': 'talvek-darwin-x64',
};

/** glibc or musl: a Node.js built against glibc reports the glibc it runs with. */
function linuxLibc() {
  try {
    const header = process.report && process.report.getReport().header;
    if (header) return header.glibcVersionRuntime ? 'gnu' : 'musl';
  } catch {
    // Reports can be disabled; look for musl's dynamic linker instead.
  }
  try {
    return fs.readdirSync('/lib').some((name) => name.startsWith('ld-musl-')) ? 'musl' : 'gnu';
  } catch {
    return 'gnu';
  }
}

/** "linux-x64-gnu", "darwin-arm64", ...: the target key of this machine. */
function platformKey() {
  const { platform, arch } = process;
  return platform === 'linux' ? `${platform}-${arch}-${linuxLibc()}` : `${platform}-${arch}`;
}

module.exports = { PLATFORM_PACKAGES, platformKey };
