#!/usr/bin/env bash
# The tests once more under sanitizers, in build directories of their own:
#   build-asan/  everything with AddressSanitizer and UndefinedBehaviorSanitizer: the unit tests,
#                the developer programs (which some add-on tests run),
#                then the add-on tests under the node on PATH with the sanitizer's runtime
#                preloaded (from a copy of the checkout whose build/ is build-asan/);
#   build-tsan/  the unit tests of the threads (the pool, cancellation, the background release,
#                the surface cache, the process runner, the index, the resolver) with
#                ThreadSanitizer. Node.js itself is not built for it, so the worker-thread tests
#                of the add-on run under AddressSanitizer only.
# Expects `scripts/setup.sh --all` to have run. TALVEK_SKIP_SANITIZERS=1 skips it all.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if [[ ${TALVEK_SKIP_SANITIZERS:-} == 1 ]]; then
  echo "talvek sanitize: skipped (TALVEK_SKIP_SANITIZERS=1)" >&2
  exit 0
fi
jobs=$(nproc 2>/dev/null || echo 2)
flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1"
  -DTALVEK_BUILD_TESTS=ON)

echo "# unit tests and add-on tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -G Ninja -S . -B build-asan "${flags[@]}" -DTALVEK_SANITIZE=address,undefined -DTALVEK_UNIT_TESTS= -DTALVEK_BUILD_TOOLS=ON >/dev/null
cmake --build build-asan
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Left out: the deep-nesting test, whose well-formedness check walks every node's ancestors
# (minutes under AddressSanitizer, a second without).
ASAN_OPTIONS=detect_leaks=1 ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900 \
  -E DeepNestingDoesNotOverflowTheStack

copy=$(mktemp -d "${TMPDIR:-/tmp}/talvek-asan-XXXXXX")
trap 'rm -rf "$copy"' EXIT
git ls-files -z | xargs -0 cp --parents -t "$copy"
ln -s "$PWD/node_modules" "$copy/node_modules"
ln -s "$PWD/tests/node_modules" "$copy/tests/node_modules"
ln -s "$PWD/build-asan" "$copy/build"
# Node.js's own allocations are not freed at exit by design: leaks are not reported there.
(cd "$copy" && LD_PRELOAD="$(g++ -print-file-name=libasan.so)" ASAN_OPTIONS=detect_leaks=0 TALVEK_SANITIZED_BUILD=1 \
  node --test tests/js/*.test.js)

echo "# unit tests of the threads under ThreadSanitizer"
cmake -G Ninja -S . -B build-tsan "${flags[@]}" -DTALVEK_SANITIZE=thread -DTALVEK_BUILD_TOOLS=OFF \
  "-DTALVEK_UNIT_TESTS=parallel;cancel;background_release;surface_cache;process;index;resolver" >/dev/null
cmake --build build-tsan --target talvek_unit_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 build-tsan/talvek_unit_tests
