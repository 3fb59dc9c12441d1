#!/usr/bin/env bash
# Builds the libFuzzer targets under ASan and UBSan, and writes a seed corpus from the generated
# oracle files: syntax_fuzz (the syntax tree and the semantic model) and surface_fuzz (the
# module-surface scan, against the tree-based extraction).
#   bash tests/fuzz/build.sh [OUT_DIR]          (default: build-fuzz)
#   OUT_DIR/syntax_fuzz OUT_DIR/corpus OUT_DIR/seeds -max_total_time=600
#   OUT_DIR/surface_fuzz OUT_DIR/surface-corpus OUT_DIR/seeds -max_total_time=600
# Needs clang with libFuzzer (clang 14 on Debian). Sources of src/semantic that include anything
# from src/support (which needs <expected>, not available to clang 14 with libstdc++ 12) are left out.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
out=${1:-build-fuzz}
mkdir -p "$out/obj" "$out/seeds" "$out/corpus" "$out/surface-corpus"
CC=${CC:-clang}
CXX=${CXX:-clang++}
flags=(-DFMT_HEADER_ONLY -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)

ts=node_modules/tree-sitter/vendor/tree-sitter/lib
tsts=node_modules/tree-sitter-typescript
tsjs=node_modules/tree-sitter-javascript
c_sources=("$ts/src/lib.c:$ts/src"
  "$tsts/typescript/src/parser.c:$tsts/typescript/src" "$tsts/typescript/src/scanner.c:$tsts/typescript/src"
  "$tsts/tsx/src/parser.c:$tsts/tsx/src" "$tsts/tsx/src/scanner.c:$tsts/tsx/src"
  "$tsjs/src/parser.c:$tsjs/src" "$tsjs/src/scanner.c:$tsjs/src")
cpp_sources=()
for f in src/semantic/syntax/*.cpp src/semantic/*.cpp; do
  case $f in src/semantic/surface_file.cpp | src/semantic/surface_check.cpp) continue ;; esac
  # (and those that reach support/error.hpp through the component readers)
  # (support/cancel.hpp needs no <expected>)
  grep -E '#include "(support/|semantic/script_blocks.hpp|semantic/component_program.hpp)' "$f" |
    grep -qv 'support/cancel.hpp' || cpp_sources+=("$f")
done
# The extraction that the surface scan is checked against, and the log facade it writes to: these
# include support/ headers that clang 14 reads (none of them needs <expected>).
surface_sources=(src/semantic/imports_exports.cpp src/semantic/commonjs.cpp src/support/log.cpp src/support/cancel.cpp)

objects=()
pids=()
compile() {  # object, then the compiler command
  local object=$1
  shift
  if [[ ! -f $object || $object -ot ${@: -1} ]]; then "$@" -o "$object" & pids+=($!); fi
  objects+=("$object")
}
for entry in "${c_sources[@]}"; do
  source=${entry%%:*}
  include=${entry#*:}
  name=$(echo "$source" | tr '/' '_')
  compile "$out/obj/$name.o" "$CC" "${flags[@]}" -std=c11 -w -I"$include" -I"$ts/include" -c "$source"
done
for source in "${cpp_sources[@]}" "${surface_sources[@]}" tests/fuzz/syntax_fuzz.cpp tests/fuzz/surface_fuzz.cpp; do
  name=$(echo "$source" | tr '/' '_')
  # C++ sources are always rebuilt: their headers change under them.
  rm -f "$out/obj/$name.o"
  compile "$out/obj/$name.o" "$CXX" "${flags[@]}" -std=c++2b -Wall -Wextra -Isrc -I"$ts/include" -c "$source"
done
for pid in "${pids[@]}"; do wait "$pid"; done
# Every object but the targets' own goes into one archive, so that each target links only what it
# reaches.
library=()
for object in "${objects[@]}"; do
  case $object in *tests_fuzz_*) ;; *) library+=("$object") ;; esac
done
rm -f "$out/fuzz_lib.a"
ar rcs "$out/fuzz_lib.a" "${library[@]}"
for target in syntax_fuzz surface_fuzz; do
  "$CXX" "${flags[@]}" -fsanitize=fuzzer "$out/obj/tests_fuzz_$target.cpp.o" "$out/fuzz_lib.a" -o "$out/$target"
done

# Seeds: the first byte picks the language (0 TypeScript, 1 TSX, 2 JavaScript).
node -e '
  const fs = require("fs"), path = require("path");
  const { GENERATED_FILES } = require("./tests/oracle/corpus");
  const out = process.argv[1];
  for (const [name, text] of Object.entries(GENERATED_FILES)) {
    const language = name.endsWith(".tsx") ? 1 : /\.(js|jsx)$/.test(name) ? 2 : 0;
    fs.writeFileSync(path.join(out, name.replace(/[^A-Za-z0-9_.]/g, "_")), Buffer.concat([Buffer.from([language]), Buffer.from(text)]));
  }' "$out/seeds"
echo "built $out/syntax_fuzz and $out/surface_fuzz; seeds in $out/seeds"
