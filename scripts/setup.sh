#!/usr/bin/env bash
# Installs what the build needs and builds the add-on (build/talvek.node).
#   bash scripts/setup.sh         the add-on alone: what `npm run build` and `npm run demo` need
#   bash scripts/setup.sh --all   also the unit tests and developer programs, the test install
#                                 (tests/: oracles, corpora, baselines) and the Node.js binaries
#                                 the add-on tests run under (tests/node-lines/, Linux x64)
# On Debian as root, missing system packages are installed with apt-get; elsewhere the script
# stops and lists them.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

all=false
case ${1:-} in
  --all) all=true ;;
  '') ;;
  *) echo "usage: bash scripts/setup.sh [--all]" >&2; exit 2 ;;
esac

packages=(g++ cmake ninja-build git ca-certificates libfmt-dev libyaml-dev)
$all && packages+=(libgtest-dev libgmock-dev)

have_package() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=()
if command -v dpkg-query >/dev/null 2>&1; then
  for p in "${packages[@]}"; do
    have_package "$p" || missing+=("$p")
  done
else
  for tool in g++ cmake ninja git; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
fi

if ((${#missing[@]} > 0)); then
  if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null 2>&1; then
    echo "talvek setup: installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "talvek setup: missing system packages: ${missing[*]} (on Debian: apt-get install ${missing[*]})" >&2
    exit 1
  fi
fi

# An npm install from a lockfile, redone only when the lockfile changed.
npm_install() {  # directory
  local stamp=$1/node_modules/.talvek-lock
  if [[ ! -f $stamp ]] || ! cmp -s "$1/package-lock.json" "$stamp"; then
    (cd "$1" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
    cp "$1/package-lock.json" "$stamp"
  fi
}

# The build's own npm packages: Node-API headers and the grammar sources.
npm_install .
if $all; then
  npm_install tests
  if [[ $(uname -s) == Linux && $(uname -m) == x86_64 ]]; then
    npm_install tests/node-lines
  fi
fi

build_dir=build
if $all; then
  cmake -G Ninja -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTALVEK_BUILD_TESTS=ON -DTALVEK_BUILD_TOOLS=ON >/dev/null
  cmake --build "$build_dir"
else
  if [[ ! -f $build_dir/build.ninja ]]; then
    cmake -G Ninja -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTALVEK_BUILD_TESTS=OFF -DTALVEK_BUILD_TOOLS=OFF >/dev/null
  fi
  cmake --build "$build_dir" --target talvek_addon
fi
