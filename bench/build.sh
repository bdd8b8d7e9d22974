#!/usr/bin/env bash
# Building packages: `kuv_fwsfx_gen create --dir` against Info-ZIP `zip -r -6` on the same
# payload trees, side by side in one hyperfine run, with the sizes each makes and the
# peak memory of create.
#
# Payloads, made with bench/make_payload.py's fixed seeds (the trees of bench/extract.sh):
#   bundle  4 incompressible 32 MiB blobs, 2 MiB of text, a tool and a ca-bundle.crt
#   small   20,000 files of 1-8 KiB in a tree three levels deep
#
# Usage: bench/build.sh [bundle|small ...]      (default: both)
# Environment: SFX_BENCH_DIR (work directory, default /tmp/sfx-bench-build, on disk; the
#   trees are kept for reruns), RUNS (10), GENERATOR and STUB (default the static i386
#   product of build/stub32, built here), OLD_GENERATOR (another generator to time beside
#   it, such as an earlier version's).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${SFX_BENCH_DIR:-/tmp/sfx-bench-build}
runs=${RUNS:-10}
payloads=("$@")
if [ "${#payloads[@]}" -eq 0 ]; then payloads=(bundle small); fi

bash "$root/scripts/setup.sh"
if [ -z "${GENERATOR:-}" ]; then bash "$root/scripts/build.sh" stub32 >/dev/null; fi
generator=${GENERATOR:-$root/build/stub32/src/generator/kuv_fwsfx_gen}
stub=${STUB:-$root/build/stub32/src/sfx_stub}
mkdir -p "$work/out"
cd "$work"
# One time for every entry, so that every package of a payload is the same bytes.
export SOURCE_DATE_EPOCH=1700000000

echo "== machine"
lscpu | sed -n 's/^Model name: *//p'
echo "$(nproc) CPUs, $(free -g | awk '/Mem:/ {print $2}') GiB, $(uname -sr), trees on $(df --output=fstype . | tail -1)"

# The template's program is the shell's `true`, not a file of the payload: create warns,
# and -q keeps that out of the timings.
create() {  # generator output [options]
  echo "$1 create -q --stub $stub --dir payload-$kind --cmd true -o $2 ${*:3}"
}

for kind in "${payloads[@]}"; do
  if [ ! -d "payload-$kind" ]; then
    python3 "$root/bench/make_payload.py" "$kind" "payload-$kind.new" && mv "payload-$kind.new" "payload-$kind"
  fi
  echo "== $kind: $(find "payload-$kind" -type f | wc -l) files, $(du -sh --apparent-size "payload-$kind" | cut -f1)"
  commands=(-n "zip -r -6" "cd payload-$kind && zip -q -r -6 $work/out/zip.zip ."
            -n "create --dir" "$(create "$generator" out/pkg.run)"
            -n "create --dir --threads 1" "$(create "$generator" out/pkg1.run --threads 1)")
  if [ -n "${OLD_GENERATOR:-}" ]; then
    commands+=(-n "create --dir, OLD_GENERATOR" "$(create "$OLD_GENERATOR" out/old.run)")
  fi
  # A machine shared with other work may refuse a fork now and then: run the table again.
  for attempt in 1 2 3; do
    if hyperfine --warmup 1 --runs "$runs" --prepare "rm -f $work/out/*" --export-json "$work/$kind.json" \
      "${commands[@]}" >/dev/null; then
      break
    fi
    if [ "$attempt" = 3 ]; then exit 1; fi
    echo "  (hyperfine failed; again)"
    sleep 10
  done
  python3 - "$work/$kind.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
reference = results[0]["mean"]
for r in results:
    print(f"  {r['command']:30s} {r['mean']:7.3f} s +- {r['stddev']:.3f}  {r['mean'] / reference:5.2f}x zip")
PY
  # The outputs of one more run of each, kept for their sizes.
  (cd "payload-$kind" && zip -q -r -6 "$work/out/zip.zip" .)
  eval "$(create "$generator" out/pkg.run)"
  eval "$(create "$generator" out/pkg1.run --threads 1)"
  zip_size=$(stat -c %s out/zip.zip)
  package_size=$(stat -c %s out/pkg.run)
  stub_size=$(stat -c %s "$stub")
  archive_size=$((package_size - stub_size - 300))
  echo "  sizes: zip -6 $zip_size bytes; package $package_size, of which the archive $archive_size" \
    "($(python3 -c "print(f'{$archive_size / $zip_size:.4f}')")x zip's)"
  if cmp -s out/pkg.run out/pkg1.run; then
    echo "  the package of $(nproc) CPUs' threads and of one thread: byte-identical"
  else
    echo "  the package of $(nproc) CPUs' threads and of one thread DIFFER"
  fi
  rm -f out/pkg.run
  /usr/bin/time -f "  peak memory of create --dir: %M KiB" sh -c "$(create "$generator" out/pkg.run)"
  status=0
  unzip -tqq out/pkg.run >/dev/null 2>&1 || status=$?
  # 1: the warning about the stub's bytes before the archive; 0 cannot occur for a package.
  if [ "$status" -le 1 ]; then echo "  unzip -t: no errors"; else echo "  unzip -t FAILED ($status)"; fi
  rm -f out/*
done
