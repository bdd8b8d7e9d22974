#!/usr/bin/env bash
# Builds the two trees: build/stub32 (the static 32-bit product) and build/native (the
# same sources with the tests, under AddressSanitizer and UndefinedBehaviorSanitizer).
# Usage: scripts/build.sh [stub32|native|all]   (default: all)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
which=${1:-all}
jobs=$(nproc)
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi

build_tree() {
  local dir=$1; shift
  # compile_commands.json: what clang-tidy reads in scripts/test.sh.
  cmake -S "$root" -B "$root/build/$dir" -DSFX_WERROR=$werror -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" >/dev/null
  cmake --build "$root/build/$dir" -j "$jobs" -- --no-print-directory 2>&1 | sed -E '/^\[ *[0-9]+%\]/d'
}

if [ "$which" = all ] || [ "$which" = stub32 ]; then
  build_tree stub32 -DSFX_STUB32=ON -DCMAKE_BUILD_TYPE=Release
fi
if [ "$which" = all ] || [ "$which" = native ]; then
  build_tree native -DSFX_STUB32=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
