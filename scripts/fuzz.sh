#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz under AddressSanitizer and UndefinedBehaviorSanitizer
# with clang (build-fuzz/), writes seed corpora from the checkout's fixtures, and runs each target
# for TALVEK_FUZZ_SECONDS seconds (30 by default), printing its executions and time.
#   bash scripts/fuzz.sh [TARGET...]       (default: every target)
# Installs clang 16 and its runtime with apt when they are missing (Debian, as root). Expects
# `scripts/setup.sh --all` to have run. TALVEK_SKIP_FUZZ=1 skips it all.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if [[ ${TALVEK_SKIP_FUZZ:-} == 1 ]]; then
  echo "talvek fuzz: skipped (TALVEK_SKIP_FUZZ=1)" >&2
  exit 0
fi
seconds=${TALVEK_FUZZ_SECONDS:-30}
out=build-fuzz

if ! command -v clang++-16 >/dev/null 2>&1 || ! dpkg-query -W -f='${Status}' libclang-rt-16-dev 2>/dev/null | grep -q 'install ok installed'; then
  if [[ $(id -u) -eq 0 ]] && command -v apt-get >/dev/null 2>&1; then
    echo "talvek fuzz: installing clang-16 libclang-rt-16-dev" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends clang-16 libclang-rt-16-dev >/dev/null
  else
    echo "talvek fuzz: needs clang-16 and libclang-rt-16-dev (on Debian: apt-get install clang-16 libclang-rt-16-dev)" >&2
    exit 1
  fi
fi

targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
CC=clang-16 CXX=clang++-16 cmake -G Ninja -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" \
  -DTALVEK_SANITIZE=fuzzer-no-link,address,undefined -DTALVEK_BUILD_FUZZERS=ON -DTALVEK_BUILD_TESTS=OFF \
  -DTALVEK_BUILD_TOOLS=OFF >/dev/null
cmake --build "$out" --target "${targets[@]}"

# Seeds, one directory per target; the corpora that the runs grow are kept beside them.
seeds=$out/seeds
rm -rf "$seeds"
mkdir -p "$seeds"/{syntax_fuzz,surface_fuzz,parts_fuzz,diff_fuzz,lockfile_fuzz,config_fuzz,yaml_fuzz,glob_fuzz,ignore_fuzz}
node -e '
  const fs = require("fs"), path = require("path");
  const out = process.argv[1];
  const write = (target, name, bytes) => fs.writeFileSync(path.join(out, target, name.replace(/[^A-Za-z0-9_.]/g, "_")), bytes);
  const files = (dir, keep) => {
    const found = [];
    const walk = (d) => {
      for (const e of fs.readdirSync(d, { withFileTypes: true })) {
        const p = path.join(d, e.name);
        if (e.isDirectory()) { if (e.name !== "node_modules") walk(p); } else if (keep(p)) found.push(p);
      }
    };
    if (fs.existsSync(dir)) walk(dir);
    return found;
  };
  // Sources: the first byte picks the language (0 TypeScript, 1 TSX, 2 JavaScript).
  const { GENERATED_FILES } = require("./tests/oracle/corpus");
  const sources = Object.entries(GENERATED_FILES);
  for (const f of files("examples", (p) => /\.(ts|tsx|js|jsx|mjs|cjs)$/.test(p))) sources.push([f, fs.readFileSync(f, "utf8")]);
  for (const [name, text] of sources) {
    const language = name.endsWith(".tsx") ? 1 : /\.(js|jsx|mjs|cjs)$/.test(name) ? 2 : 0;
    const bytes = Buffer.concat([Buffer.from([language]), Buffer.from(text)]);
    write("syntax_fuzz", name, bytes);
    write("surface_fuzz", name, bytes);
    write("parts_fuzz", name, bytes);
  }
  // Lockfiles: the first byte picks the format, as the target reads it.
  const formats = { npm: 0, bun: 1, "yarn-classic": 2, "yarn-berry": 3, pnpm: 4 };
  for (const [dir, code] of Object.entries(formats)) {
    for (const f of files(path.join("tests/fixtures/lockfiles", dir), () => true)) {
      write("lockfile_fuzz", f, Buffer.concat([Buffer.from([code]), fs.readFileSync(f)]));
      if (code >= 3) write("yaml_fuzz", f, fs.readFileSync(f));
    }
  }
  for (const f of files(".", (p) => /(^|\/)(tsconfig[^/]*|nx|project|package|turbo|rush)\.json$/.test(p) && !p.startsWith("build"))) {
    write("config_fuzz", f, fs.readFileSync(f));
  }
  for (const f of files(".", (p) => /\.ya?ml$/.test(p) && !p.startsWith("build"))) write("yaml_fuzz", f, fs.readFileSync(f));
  const paths = "src/index.ts\nsrc/a/b/c.tsx\n.hidden/x.js\npackages/ui/src/Button.tsx\nREADME.md\nnode_modules/x/index.js\n";
  for (const pattern of ["**/*.ts", "src/**", "*.{ts,tsx}", "!(*.test).ts", "packages/*/src/**/[A-Z]*.tsx", "**/.*", "a?c/**/d", "{,**/}*.md"]) {
    write("glob_fuzz", pattern, pattern + "\n" + paths);
  }
  const ignore = fs.readFileSync(".gitignore", "utf8") + "\n*.log\n!keep.log\n/build/\ndocs/**/tmp\n\\#hash\n";
  write("ignore_fuzz", "gitignore", ignore + "\0" + paths + "build/\nkeep.log\nx.log\n");
' "$seeds"
# Diffs as git writes them for the analysis: this checkout's recent history.
for n in 1 2 3 4 5; do
  git log -p --unified=0 --no-color --format= --skip=$((n * 3)) -3 -- . >"$seeds/diff_fuzz/log$n" 2>/dev/null || true
done

for target in "${targets[@]}"; do
  corpus=$out/corpus/$target
  mkdir -p "$corpus"
  echo "# $target for ${seconds} s"
  "$out/$target" "$corpus" "$seeds/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
    -max_len=65536 -print_final_stats=1 2>"$out/$target.log" || {
    tail -60 "$out/$target.log" >&2
    echo "talvek fuzz: $target failed (log in $out/$target.log)" >&2
    exit 1
  }
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$out/$target.log" | tr '\n' ' '
  echo
done
