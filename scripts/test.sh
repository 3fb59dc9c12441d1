#!/usr/bin/env bash
# Runs the unit tests (C++) once, then the add-on tests (node:test) under each Node.js line of
# tests/node-lines (TALVEK_NODE_LINES="22 24" picks some); where those binaries are not installed
# (not Linux x64), under the node on PATH. Expects `scripts/setup.sh --all` to have run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
jobs=$(nproc 2>/dev/null || echo 2)
ctest --test-dir build --output-on-failure -j "$jobs"

nodes=()
for line in ${TALVEK_NODE_LINES:-20 22 24 26}; do
  binary=tests/node-lines/node_modules/node$line/bin/node
  if [[ -x $binary ]]; then
    nodes+=("$PWD/$binary")
  elif [[ -n ${TALVEK_NODE_LINES:-} ]]; then
    echo "talvek test: Node.js $line is not installed in tests/node-lines (run scripts/setup.sh --all)" >&2
    exit 1
  fi
done
if ((${#nodes[@]} == 0)); then
  echo "talvek test: no Node.js lines installed in tests/node-lines; the add-on tests run under $(node --version)" >&2
  nodes=("$(command -v node)")
fi

for node in "${nodes[@]}"; do
  echo "# add-on tests under Node.js $("$node" --version)"
  # Files listed by the shell: `node --test DIR` means different things across Node versions.
  # The line's own directory first on PATH, so that the tests' children and `npm` run under it.
  PATH="$(dirname "$node"):$PATH" "$node" --test tests/js/*.test.js
done
