'use strict';
// The entry of the package: loads the compiled add-on and exports its functions.
// The binary comes from the platform package of this machine (an optional dependency, one per
// target), else from a build of this checkout (build/talvek.node), else loading fails with one
// error that names the platform and how to build from source.

const fs = require('node:fs');
const path = require('node:path');
const { PLATFORM_PACKAGES, platformKey } = require('./platform.js');

function isMissing(error, request) {
  return error && error.code === 'MODULE_NOT_FOUND' && String(error.message).includes(`'${request}'`);
}

function loadAddon() {
  const key = platformKey();
  const name = PLATFORM_PACKAGES[key];
  if (name) {
    try {
      return require(name);
    } catch (error) {
      // A platform package that is installed but cannot be loaded (an older C library, a
      // damaged file) is reported as it is; only its absence falls through to a local build.
      if (!isMissing(error, name)) throw error;
    }
  }
  const local = path.join(__dirname, 'build', 'talvek.node');
  if (fs.existsSync(local)) return require(local);
  const why = name
    ? `its platform package ${name} is not installed (an optional dependency of talvek: install without --omit=optional)`
    : `no platform package is published for it (there are: ${Object.keys(PLATFORM_PACKAGES).join(', ')})`;
  throw new Error(
    `talvek: no binary for ${key}: ${why}, and there is no local build at ${local}. ` +
      'To build from source, clone the talvek repository and run `npm run build` in it ' +
      '(it needs g++ 12, CMake, Ninja, and the Debian packages libfmt-dev and libyaml-dev or their equivalents).',
  );
}

const addon = loadAddon();

module.exports = {
  discoverProjects: addon.discoverProjects,
  findAffected: addon.findAffected,
  discoverProjectsAsync: addon.discoverProjectsAsync,
  findAffectedAsync: addon.findAffectedAsync,
  setLogLevel: addon.setLogLevel,
};
