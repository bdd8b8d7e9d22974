#!/usr/bin/env bash
# Extraction benchmark: the stub's extraction against the archivers people already use, on
# the same archive, side by side in one hyperfine run per payload, with floors; every
# figure is printed beside the fastest peer's of the same run, with the ratio.
#
# Payloads, made here with fixed seeds (nothing is committed):
#   bundle  4 incompressible 32 MiB blobs, 2 MiB of text, a tool and a ca-bundle.crt
#   small   20,000 files of 1-8 KiB in a tree three levels deep
#   large   one 1 GiB compressible text file
#   tiny    one 1 KiB file
#   pieces  the large payload's archive as our generator writes it (create --dir): its
#           text entry in independent pieces, with their index
#
# Usage: bench/extract.sh [bundle|small|large|tiny|pieces ...]      (default: all five)
# Environment: SFX_BENCH_DIR (work directory, default /tmp/sfx-bench-extract, on disk;
#   about 3 GiB, kept for reruns), RUNS (5; tiny runs 40 times as often), STUB (default
#   build/stub32/src/sfx_stub), BASELINE_STUB (another stub, say main's, whose package
#   rows are added for comparison), CPUS (a taskset CPU list, say 5 or 5,6: every command,
#   peers and floors too, runs held to those CPUs).
# The peers bsdtar (libarchive-tools) and 7z (p7zip-full) are for this benchmark only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${SFX_BENCH_DIR:-/tmp/sfx-bench-extract}
runs=${RUNS:-5}
stub=${STUB:-$root/build/stub32/src/sfx_stub}
baseline=${BASELINE_STUB:-}
payloads=("$@")
if [ "${#payloads[@]}" -eq 0 ]; then payloads=(bundle small large tiny pieces); fi
held=""
if [ -n "${CPUS:-}" ]; then held="taskset -c $CPUS "; fi

bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" stub32 >/dev/null
generator=$root/build/stub32/src/generator/kuv_fwsfx_gen
mkdir -p "$work"
cd "$work"
rm -rf "$work"/out-*

# --- the in-process driver, static i386 like the product -------------------------------------
sources=("$root"/src/extract/*.cpp "$root"/src/setup/*.cpp "$root"/src/common/*.cpp "$root/src/launcher/run_policy.cpp"
         "$root/bench/extract_driver.cpp")
newer=0
for source in "${sources[@]}" "$root"/src/extract/*.h "$root"/src/setup/*.h; do if [ "$source" -nt driver ]; then newer=1; fi; done
if [ ! -x driver ] || [ "$newer" = 1 ]; then
  g++ -std=c++17 -O2 -fno-exceptions -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -D_GNU_SOURCE -I"$root/src" \
    -m32 -static -pthread "${sources[@]}" -L/usr/lib/i386-linux-gnu -lminizip -lz -ldeflate -lzstd -o driver
fi

# --- payloads and packages --------------------------------------------------------------------
make_archive() {  # kind: payload-KIND, KIND.zip (Info-ZIP, level 6; pieces: our generator's)
  local kind=$1
  if [ "$kind" = pieces ] && [ ! -f pieces.zip ]; then
    make_archive large
    # The archive as create --dir writes it, cut out of a package (its end record last,
    # without a comment).
    "$generator" create --stub "$stub" --dir payload-large --cmd big.txt -q -o pieces-source.pkg
    python3 - pieces-source.pkg pieces.zip <<'EOF'
import os, struct, sys
size = os.path.getsize(sys.argv[1])
with open(sys.argv[1], 'rb') as f:
    f.seek(size - 70000)
    tail = f.read()
    at = tail.rfind(b'PK\x05\x06')
    directory_size, directory_offset = struct.unpack('<II', tail[at + 12:at + 20])
    end = size - 70000 + at + 22
    start = end - 22 - directory_size - directory_offset
    f.seek(start)
    with open(sys.argv[2], 'wb') as out:
        left = end - start
        while left:
            block = f.read(min(left, 1 << 24))
            out.write(block)
            left -= len(block)
EOF
    rm -f pieces-source.pkg
  fi
  if [ ! -f "$kind.zip" ]; then
    rm -rf "payload-$kind"
    if [ "$kind" = tiny ]; then
      mkdir -p payload-tiny
      python3 -c 'import random; r = random.Random(5); print("".join(r.choice("abcdefgh \n") for _ in range(1023)), end="")' \
        > payload-tiny/one.txt
    else
      python3 "$root/bench/make_payload.py" "$kind" "payload-$kind"
    fi
    (cd "payload-$kind" && zip -q -r -X "$work/$kind.zip" .)
  fi
}

# The command is `true`, a two-line script the package carries (the stub runs the
# template's program from the extraction directory), added to a copy of the archive.
make_package() {  # STUB NAME KIND
  if [ ! -f "$3-run.zip" ]; then
    mkdir -p program && printf '#!/bin/sh\nexit 0\n' > program/true && chmod 755 program/true
    cp "$3.zip" "$3-run.zip" && (cd program && zip -q -X "$work/$3-run.zip" true)
  fi
  "$generator" create --stub "$1" --zip "$3-run.zip" --cmd true -o "$2" >/dev/null
}

# --- one table per payload ----------------------------------------------------------------------
report=$work/results.md
: > "$report"
for kind in "${payloads[@]}"; do
  make_archive "$kind"
  make_package "$stub" "$kind.pkg" "$kind"
  out=$work/out-$kind
  mkdir -p "$out"
  count=$runs
  if [ "$kind" = tiny ]; then count=$((runs * 40)); fi
  commands=(
    -n "peer: unzip -qo" "${held}unzip -qo $kind.zip -d $out"
    -n "peer: bsdtar -xf" "${held}bsdtar -xf $kind.zip -C $out"
    -n "peer: 7z x" "${held}7z x -y -o$out $kind.zip"
    -n "floor: cp archive" "${held}cp $kind.zip $out/copy.zip"
    -n "extractArchive, plain walk (one thread, minizip's stream)" "${held}./driver $kind.zip $out 1 minizip"
    -n "extractArchive, one thread" "${held}./driver $kind.zip $out 1"
    -n "extractArchive" "${held}./driver $kind.zip $out"
    -n "package --sfx-extract-only" "${held}./$kind.pkg --sfx-extract-dir $out --sfx-extract-only"
    -n "package, whole default run" "${held}./$kind.pkg"
  )
  if [ -n "$baseline" ]; then
    make_package "$baseline" "$kind-baseline.pkg" "$kind"
    commands+=(-n "baseline package --sfx-extract-only" "${held}./$kind-baseline.pkg --sfx-extract-dir $out --sfx-extract-only"
               -n "baseline package, whole default run" "${held}./$kind-baseline.pkg")
  fi
  # No warm-up runs: hyperfine prepares only the timed ones, and a package refuses a full
  # directory. The payload was just written and zipped, so the page cache is warm. With -N
  # the prepare command is not run through a shell either: hence sh -c.
  hyperfine -N --style basic --runs "$count" --output null \
    --prepare "sh -c 'rm -rf $out 2>>$work/prepare.log || { sleep 1; rm -rf $out; }; mkdir -p $out'" --export-json "$work/$kind.json" "${commands[@]}" >/dev/null
  rm -rf "$out"
  python3 - "$work/$kind.json" "$kind" "$(du -m "$kind.zip" | cut -f1)" >> "$report" <<'EOF'
import json, sys
results = json.load(open(sys.argv[1]))['results']
peers = [r for r in results if r['command'].startswith('peer: ')]
best = min(peers, key=lambda r: r['mean'])
print(f"## {sys.argv[2]} ({sys.argv[3]} MiB archive); best peer {best['command'][6:]}\n")
print('| command | mean | ratio to the best peer |')
print('|---|---|---|')
for r in results:
    print(f"| {r['command']} | {r['mean'] * 1000:.1f} ± {r['stddev'] * 1000:.1f} ms | {r['mean'] / best['mean']:.2f}x |")
print()
EOF
  # Anonymous memory (neither mapped files nor the page cache), the package alone.
  rm -rf "$out" && mkdir -p "$out"
  echo "Peak anonymous memory of package --sfx-extract-only: $(python3 "$root/bench/anon_peak.py" \
    "./$kind.pkg" --sfx-extract-dir "$out" --sfx-extract-only) KiB" >> "$report"
  echo >> "$report"
  rm -rf "$out"
done

# --- twenty runs at once ----------------------------------------------------------------------
if [[ " ${payloads[*]} " == *" bundle "* ]]; then
  failed=0
  start=$(date +%s.%N)
  for i in $(seq 20); do
    rm -rf "par-$i" && mkdir "par-$i"
    ./bundle.pkg --sfx-extract-dir "par-$i" --sfx-extract-only >/dev/null &
  done
  for job in $(jobs -p); do wait "$job" || failed=$((failed + 1)); done
  end=$(date +%s.%N)
  for i in $(seq 20); do
    if ! diff -r -x true payload-bundle "par-$i/bundle" >/dev/null; then failed=$((failed + 1)); fi
    rm -rf "par-$i"
  done
  echo "Twenty bundle runs at once: $(python3 -c "print(f'{$end - $start:.2f}')") s, $failed failed or differ" >> "$report"
fi
cat "$report"
