#!/usr/bin/env bash
# Sets up the machine, builds both trees and runs the whole test suite:
#  1. every unit and end-to-end test in the native build, under ASan and UBSan;
#  2. the end-to-end and generator tests again against the static 32-bit product;
#  3. the end-to-end tests once more against a native stub without sanitizers, under
#     valgrind's memcheck (an invalid access or a leak fails the run);
#  4. each fuzz target for a bounded time (SFX_FUZZ_SECONDS, default 60; fuzz_extract
#     twice that).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" all
jobs=$(nproc)

echo "== clang-tidy over src/ (.clang-tidy: its checks are errors)"
# Reads the native tree's compile_commands.json, which scripts/build.sh exports.
run-clang-tidy -quiet -p "$root/build/native" -j "$jobs" "^$root/src/" >"$root/build/clang-tidy.log" 2>&1 ||
  { grep -E '(warning|error): ' "$root/build/clang-tidy.log"; echo "clang-tidy found the above"; exit 1; }

echo "== clang-format over src/ and tests/ (.clang-format; the files listed in scripts/format-pending.txt excepted)"
# The tree was not formatted as a whole: the files that still differ are listed, and leave
# the list once formatted. Every other file, and every new one, is checked.
unformatted=0
while IFS= read -r file; do
  if grep -qxF "$file" "$root/scripts/format-pending.txt"; then continue; fi
  clang-format --dry-run -Werror "$root/$file" || unformatted=1
done < <(cd "$root" && find src tests \( -name '*.cpp' -o -name '*.h' \) | sort)
if [ "$unformatted" != 0 ]; then echo "clang-format found the above (clang-format -i FILE)"; exit 1; fi

echo "== native build, sanitizers on: all tests"
ctest --test-dir "$root/build/native" -j "$jobs" --output-on-failure

echo "== the product (static i386 stubs, static native generator): end-to-end and generator tests"
# The generator's tests also install the product tree into a scratch prefix, and its
# Debian package into a scratch root.
# The stubs with test keys and the keys come from the same tree.
SFX_TEST_STUB="$root/build/stub32/src/sfx_stub" \
SFX_TEST_GENERATOR="$root/build/stub32/src/generator/kuv_fwsfx_gen" \
SFX_TEST_TRUSTED_STUB="$root/build/stub32/src/sfx_stub_test_key" \
SFX_TEST_TWO_KEY_STUB="$root/build/stub32/src/sfx_stub_test_two_keys" \
SFX_TEST_TEMPLATE_STUB="$root/build/stub32/src/sfx_stub_template" \
SFX_TEST_KEY_DIR="$root/build/stub32/test_keys" \
  ctest --test-dir "$root/build/native" -j "$jobs" --output-on-failure -L 'e2e|generator'

echo "== native stub under valgrind memcheck: end-to-end tests"
# Left out, as the wrapper cannot stand in for the stub there: signal and SIGKILL cases
# (they signal the wrapper's shell), cases that compare messages naming the package's
# path (the wrapper runs a copy), runs under a umask that leaves the wrapper no
# directory to copy into or under a file size limit its copy of the package exceeds, or on
# a read-only file system, where it has nowhere to put its copy, and
# the case whose command holds a process the stub may not signal (the wrapper's shell then
# runs out of processes to fork, not the stub), runs under a low limit on open files
# (valgrind keeps descriptors of its own, so the wrapped stub cannot even be loaded), and
# the PID hoppers: a process that forks and leaves is stopped only by a SIGSTOP that lands
# within its next fork, some tens of microseconds, which a stub slowed down some thirty
# times by valgrind seldom manages within the freeze's bound in time; the wait then gives
# up with the hopper running. Also the runs that compare the package's path the stub names
# (the variable it exports, the size line of a file cut short), and the runs under a
# seccomp filter imitating an old kernel, which the wrapper's shell and valgrind meet too.
# And the command that unmounts the file system of its start directory: the wrapper's
# shell stands there, and keeps it busy.
cmake -S "$root" -B "$root/build/valgrind" -DSFX_SANITIZE=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build/valgrind" -j "$jobs" --target sfx_stub -- --no-print-directory 2>&1 | sed -E '/^\[ *[0-9]+%\]/d'
# Tests that give a run a private /tmp hide everything below /tmp, the tree itself when
# it lies there: the stub that valgrind runs is kept outside /tmp for this pass.
valgrind_dir=$(mktemp -d /var/tmp/sfx-valgrind-XXXXXX)
trap 'rm -rf "$valgrind_dir"' EXIT
chmod 0755 "$valgrind_dir"  # runs as user nobody read it too
cp "$root/build/valgrind/src/sfx_stub" "$valgrind_dir/sfx_stub"
# The wrapper is a script, which the test build's generator takes as a stub only when
# told to.
SFX_TEST_STUB="$root/scripts/valgrind-stub.sh" SFX_VALGRIND_STUB="$valgrind_dir/sfx_stub" SFX_TEST_UNCHECKED_STUB=1 \
  ctest --test-dir "$root/build/native" -j "$jobs" --output-on-failure -L e2e -E 'Termination|Sigkill|Interrupt|SignalThatEndsTheStub|InfoAgreesWithStub|VerifyAgreesWithStub|LookingRunsNothing|ListingADamagedPackage|WhateverTheUmask|FileSizeLimit|MayNotSignal|DescriptorLimit|LowLimitOnOpenFiles|FaultsInAPrivateTmp|PidHopper|StartDirectoryAndPackage|CutShort|OldPlatform|StartDirectoryUnmounted'

echo "== fuzz targets, ${SFX_FUZZ_SECONDS:-60} s each, fuzz_extract twice that"
bash "$root/scripts/fuzz.sh" "${SFX_FUZZ_SECONDS:-60}"
