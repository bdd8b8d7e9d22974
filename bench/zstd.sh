#!/usr/bin/env bash
# Zstandard packages against deflate ones, on the same payloads: the package sizes at
# several levels, create's time on all CPUs beside `zip -r -6`, and extraction (the stub's
# --sfx-extract-only) held to 1 CPU, 2 CPUs and all of them with taskset.
#
# Payloads:
#   usrbin  a tar of /usr/bin, one file (about 460 MB here)
#   text    the bundle's text (bench/make_payload.py bundle: docs/notes.txt, 2 MiB) and
#           its tool, a code-like file of 3 MiB
#   bundle  the whole bundle: 4 incompressible 32 MiB blobs beside them
#
# The machine is shared: rounds are interleaved (deflate, zstd, deflate, zstd, ...) and
# each figure is the median of its rounds.
# Usage: bench/zstd.sh [usrbin|text|bundle ...]   (default: all three)
# Environment: SFX_BENCH_DIR (default /tmp/sfx-bench-zstd), ROUNDS (7), LEVELS
#   ("3 9 15 18 19": the sizes made), LEVEL (18, what zstd alone means: the level timed), GENERATOR and STUB (default
#   the static i386 product of build/stub32, built here).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${SFX_BENCH_DIR:-/tmp/sfx-bench-zstd}
rounds=${ROUNDS:-7}
levels=${LEVELS:-3 9 15 18 19}
level=${LEVEL:-18}
payloads=("$@")
if [ "${#payloads[@]}" -eq 0 ]; then payloads=(usrbin text bundle); fi

if [ -z "${GENERATOR:-}" ]; then bash "$root/scripts/build.sh" stub32 >/dev/null; fi
generator=${GENERATOR:-$root/build/stub32/src/generator/kuv_fwsfx_gen}
stub=${STUB:-$root/build/stub32/src/sfx_stub}
mkdir -p "$work"
cd "$work"
export SOURCE_DATE_EPOCH=1700000000
cpus=$(taskset -c -p $$ | sed 's/.*: //')
all=$(python3 -c "import os; print(len(os.sched_getaffinity(0)))")

echo "== machine: $(lscpu | sed -n 's/^Model name: *//p'), $all CPUs for this run, $(uname -sr)"
echo "   load: $(cut -d' ' -f1-3 /proc/loadavg)"

# Seconds of one run of the command, wall clock.
seconds() {
  python3 - "$@" <<'PY'
import subprocess, sys, time
start = time.perf_counter()
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
print(f"{time.perf_counter() - start:.4f}")
PY
}

median() {
  python3 -c "import statistics, sys; print(f'{statistics.median(float(x) for x in sys.argv[1:]):.3f}')" "$@"
}

make_payload() {  # kind
  local kind=$1
  [ -d "payload-$kind" ] && return
  case $kind in
    usrbin)
      mkdir -p payload-usrbin.new && tar -cf payload-usrbin.new/usr-bin.tar -C /usr bin 2>/dev/null || true ;;
    bundle)
      python3 "$root/bench/make_payload.py" bundle payload-bundle.new ;;
    text)
      make_payload bundle
      mkdir -p payload-text.new/docs
      cp payload-bundle/docs/notes.txt payload-text.new/docs/ && cp payload-bundle/fwtool payload-text.new/ ;;
  esac
  mv "payload-$kind.new" "payload-$kind"
}

create() {  # output method
  "$generator" create -q --stub "$stub" --dir "payload-$kind" --cmd true -o "$1" --method "$2"
}

for kind in "${payloads[@]}"; do
  make_payload "$kind"
  echo "== $kind: $(find "payload-$kind" -type f | wc -l) files, $(du -sb "payload-$kind" | cut -f1) bytes"
  stub_size=$(stat -c %s "$stub")
  create "deflate.run" deflate
  deflated=$(($(stat -c %s deflate.run) - stub_size - 300))
  echo "  archive sizes (bytes, ratio to deflate):"
  echo "    deflate    $deflated  1.000"
  for l in $levels; do
    create "zstd-$l.run" "zstd:$l"
    size=$(($(stat -c %s "zstd-$l.run") - stub_size - 300))
    echo "    zstd:$l $(printf '%10d' "$size")  $(python3 -c "print(f'{$size / $deflated:.3f}')")"
  done
  (cd "payload-$kind" && zip -q -r -6 "$work/zip.zip" .) && rm -f zip.zip
  # create on all CPUs beside zip -r -6, interleaved.
  zip_times=() zstd_times=() deflate_times=()
  for ((round = 0; round < (rounds + 1) / 2; round++)); do
    rm -f zip.zip
    zip_times+=("$(cd "payload-$kind" && seconds zip -q -r -6 "$work/zip.zip" .)")
    deflate_times+=("$(seconds "$generator" create -q --stub "$stub" --dir "payload-$kind" --cmd true -o t.run)")
    zstd_times+=("$(seconds "$generator" create -q --stub "$stub" --dir "payload-$kind" --cmd true -o t.run \
      --method "zstd:$level")")
  done
  zip_median=$(median "${zip_times[@]}")
  echo "  create, all CPUs, median s: zip -r -6 $zip_median;" \
    "deflate $(median "${deflate_times[@]}"); zstd:$level $(median "${zstd_times[@]}")" \
    "($(python3 -c "print(f'{$(median "${zstd_times[@]}") / $zip_median:.2f}')")x zip)"
  # Extraction, held to 1, 2 and all CPUs.
  first=$(echo "$cpus" | sed 's/[-,].*//')
  for held in 1 2 all; do
    case $held in
      1) set_=$first ;;
      2) set_="$first,$((first + 1))" ;;
      all) set_=$cpus ;;
    esac
    d_times=() z_times=()
    for ((round = 0; round < rounds; round++)); do
      for method in deflate "zstd-$level"; do
        rm -rf "x-$method" && mkdir "x-$method"
        t=$(seconds taskset -c "$set_" "./$method.run" --sfx-extract-dir "x-$method" --sfx-extract-only)
        if [ "$method" = deflate ]; then d_times+=("$t"); else z_times+=("$t"); fi
      done
    done
    d=$(median "${d_times[@]}")
    z=$(median "${z_times[@]}")
    echo "  extract-only, $held CPU(s), median s: deflate $d; zstd:$level $z" \
      "($(python3 -c "print(f'{$z / $d:.2f}')")x deflate)"
  done
  diff -r "payload-$kind" "x-zstd-$level/zstd-$level" >/dev/null && echo "  zstd extraction identical to the payload"
  rm -rf x-* t.run
done
