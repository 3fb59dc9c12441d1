#!/usr/bin/env bash
# Runs the unit tests (C++) and the add-on tests (node:test); expects scripts/setup.sh to have run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir build --output-on-failure -j "$jobs"
# Files listed by the shell: `node --test DIR` means different things across Node versions.
node --test tests/js/*.test.js
