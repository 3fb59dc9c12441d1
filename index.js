'use strict';
// The compiled add-on lands at a fixed path (scripts/setup.sh builds it).
const path = require('node:path');

const addon = require(path.join(__dirname, 'build', 'talvek.node'));

module.exports = {
  discoverProjects: addon.discoverProjects,
  findAffected: addon.findAffected,
};
