#!/usr/bin/env bash
# Sets up the machine, builds both trees and runs the whole test suite:
#  1. every unit and end-to-end test in the native build, under ASan and UBSan;
#  2. the end-to-end tests again against the static 32-bit product;
#  3. each fuzz target for a bounded time (SFX_FUZZ_SECONDS, default 60).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" all
jobs=$(nproc)

echo "== native build, sanitizers on: all tests"
ctest --test-dir "$root/build/native" -j "$jobs" --output-on-failure

echo "== static 32-bit product: end-to-end tests"
SFX_TEST_STUB="$root/build/stub32/src/sfx_stub" \
SFX_TEST_GENERATOR="$root/build/stub32/src/generator/kuv_fwsfx_gen" \
  ctest --test-dir "$root/build/native" -j "$jobs" --output-on-failure -L e2e

echo "== fuzz targets, ${SFX_FUZZ_SECONDS:-60} s each"
bash "$root/scripts/fuzz.sh" "${SFX_FUZZ_SECONDS:-60}"
