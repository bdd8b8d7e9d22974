#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (tree build/fuzz, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time, starting from the seeds
# in fuzz/corpus/. A crash, a leak, a sanitizer report or a broken check fails the script
# and leaves the input under build/fuzz/artifacts/<target>/.
# Usage: scripts/fuzz.sh [seconds per target]   (default 60; fuzz_extract gets twice that)
#        SFX_FUZZ_TARGETS="fuzz_extract" scripts/fuzz.sh 600   (one target only)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
targets=${SFX_FUZZ_TARGETS:-fuzz_trailer fuzz_extract fuzz_command_line}
tree="$root/build/fuzz"
werror=OFF
if [ "${CI:-}" = "true" ]; then werror=ON; fi

CC=clang CXX=clang++ cmake -S "$root" -B "$tree" -DSFX_FUZZ=ON -DSFX_SANITIZE=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSFX_WERROR=$werror >/dev/null
# shellcheck disable=SC2086
cmake --build "$tree" -j "$(nproc)" --target $targets -- --no-print-directory 2>&1 | sed -E '/^\[ *[0-9]+%\]/d'

# The harness works in a scratch directory of its own; as root it runs as nobody, so an
# extraction that escaped its directory could not reach anything that matters.
run=$(mktemp -d /tmp/sfx-fuzz-run-XXXXXX)
trap 'rm -rf "$run"' EXIT
as_user=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi

# Runs the target in its directory with the given arguments, as the fuzzing user, its
# output into the log. The stub's own messages are dropped (a line per refused entry,
# say); libFuzzer and the sanitizers still report.
run_target() {  # target log arguments...
  local target=$1 log=$2
  shift 2
  (cd "$run/$target" && TMPDIR="$run/$target/tmp" \
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "${as_user[@]}" "./$target" -close_fd_mask=3 "$@") >"$log" 2>&1
}

# fuzz_extract has the most to cover (every kind of entry, the walk's threads) and still
# reaches new edges after many minutes from the seeds: it runs twice as long as the others.
seconds_for() {  # target
  if [ "$1" = fuzz_extract ]; then echo $((seconds * 2)); else echo "$seconds"; fi
}

status=0
for target in $targets; do
  mkdir -p "$run/$target/corpus" "$run/$target/tmp" "$tree/artifacts/$target"
  cp "$root/fuzz/corpus/$target/"* "$run/$target/corpus/"
  cp "$tree/fuzz/$target" "$run/$target/"
  # The program fuzz_command_line's commands run lies beside it.
  if [ "$target" = fuzz_command_line ]; then cp "$tree/fuzz/fuzz_word_printer" "$run/$target/"; fi
  # Seeds too large to mutate at a useful rate (the archives that count 0xffff entries,
  # 5 MiB each) are run once each, whole, before the fuzzing.
  large=()
  if [ -d "$root/fuzz/corpus/${target}_large" ]; then
    mkdir -p "$run/$target/large"
    cp "$root/fuzz/corpus/${target}_large/"* "$run/$target/large/"
    large=("$run/$target/large/"*)
  fi
  if [ "${#as_user[@]}" -gt 0 ]; then
    chown -R nobody:nogroup "$run/$target"
    chmod 0755 "$run"
  fi
  artifacts="$run/$target/artifacts"
  mkdir -p "$artifacts" && chmod 0777 "$artifacts"
  if [ "${#large[@]}" -gt 0 ]; then
    echo "== $target: ${#large[@]} large seeds once each"
    if ! run_target "$target" "$run/$target/large.log" -artifact_prefix="$artifacts/" "${large[@]}"; then
      status=1
      tail -n 60 "$run/$target/large.log"
      echo "== $target FAILED on a large seed"
    fi
  fi
  echo "== $target: $(seconds_for "$target") s"
  if ! run_target "$target" "$run/$target/log" -max_total_time="$(seconds_for "$target")" -timeout=30 -rss_limit_mb=2048 \
         -max_len=65536 -print_final_stats=1 -dict="$root/fuzz/$target.dict" -artifact_prefix="$artifacts/" corpus; then
    status=1
    tail -n 60 "$run/$target/log"
    cp "$artifacts"/* "$tree/artifacts/$target/" 2>/dev/null || true
    echo "== $target FAILED; inputs kept in $tree/artifacts/$target/"
  else
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$run/$target/log" | sed "s/^/   /"
    echo "   corpus grew to $(ls "$run/$target/corpus" | wc -l) inputs"
  fi
done
exit "$status"
