#!/usr/bin/env bash
# Installs what the build needs and builds the add-on. On Debian as root, missing system packages
# are installed with apt-get; elsewhere the script stops and lists them.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

packages=(g++ cmake ninja-build pkg-config git libre2-dev libsimdjson-dev libfmt-dev libyaml-dev libgtest-dev libgmock-dev)

have_package() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

missing=()
if command -v dpkg-query >/dev/null 2>&1; then
  for p in "${packages[@]}"; do
    have_package "$p" || missing+=("$p")
  done
else
  for tool in g++ cmake ninja pkg-config git; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
  done
  if ((${#missing[@]} == 0)) && ! pkg-config --exists re2 fmt yaml-0.1 2>/dev/null; then
    missing+=(re2 simdjson fmt libyaml googletest)
  fi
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

# npm packages (headers, grammar sources, test oracles); reinstalled only when the lockfile changed.
lock_stamp=node_modules/.talvek-lock
if [[ ! -f $lock_stamp ]] || ! cmp -s package-lock.json "$lock_stamp"; then
  npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
  cp package-lock.json "$lock_stamp"
fi

build_dir=build
if [[ ! -f $build_dir/build.ninja ]]; then
  cmake -G Ninja -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build_dir"
