#!/usr/bin/env bash
# Extraction benchmark: the stub's extraction against the archivers people already use, on
# the same archive, side by side, with floors (plain copies and pigz's inflate).
#
# Payloads, made here with fixed seeds (nothing is committed):
#   bundle  4 incompressible 32 MiB blobs, 2 MiB of text, a tool and a ca-bundle.crt
#   small   20,000 files of 1-8 KiB in a tree three levels deep
#   large   one 1 GiB compressible text file
#
# Usage: bench/extract.sh [bundle|small|large ...]      (default: all three)
# Environment: SFX_BENCH_DIR (work directory, default /tmp/sfx-bench-extract), RUNS (5),
#   BUFFER_SIZES (copy buffer sizes of the in-process driver, default "8192 65536 262144
#   1048576"), STUB (default build/stub32/src/sfx_stub).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${SFX_BENCH_DIR:-/tmp/sfx-bench-extract}
runs=${RUNS:-5}
buffer_sizes=${BUFFER_SIZES:-"8192 65536 262144 1048576"}
stub=${STUB:-$root/build/stub32/src/sfx_stub}
payloads=("$@")
if [ "${#payloads[@]}" -eq 0 ]; then payloads=(bundle small large); fi

bash "$root/scripts/setup.sh"
mkdir -p "$work"
cd "$work"

# --- in-process drivers, static i386 like the product, one per copy buffer size -------------
sources=("$root/src/extract/extract_archive.cpp" "$root/src/extract/extract_entry.cpp"
         "$root/src/extract/entry_name.cpp" "$root/src/extract/archive_directory.cpp" "$root/src/extract/entry_spans.cpp"
         "$root/src/common/visible_text.cpp"
         "$root/src/common/messages.cpp" "$root/src/common/termination.cpp" "$root/bench/extract_driver.cpp")
flags=(-std=c++17 -O2 -fno-exceptions -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -D_GNU_SOURCE -I"$root/src")
for size in $buffer_sizes; do
  newer=0
  for source in "${sources[@]}"; do if [ "$source" -nt "driver-$size" ]; then newer=1; fi; done
  if [ ! -x "driver-$size" ] || [ "$newer" = 1 ]; then
    g++ "${flags[@]}" -m32 -static -DSFX_EXTRACT_COPY_BUFFER_SIZE="$size" "${sources[@]}" \
      -L/usr/lib/i386-linux-gnu -lminizip -lz -o "driver-$size"
  fi
done

# --- payloads ---------------------------------------------------------------------------------

make_archive() {  # kind: payload/KIND, KIND.zip (Info-ZIP, level 6), KIND.tar.gz (pigz)
  local kind=$1
  if [ ! -f "$kind.zip" ]; then
    rm -rf "payload-$kind"
    python3 "$root/bench/make_payload.py" "$kind" "payload-$kind"
    (cd "payload-$kind" && zip -q -r -X "$work/$kind.zip" .)
    tar -C "payload-$kind" -cf - . | pigz -6 > "$kind.tar.gz"
  fi
}

# --- packages ---------------------------------------------------------------------------------
make_package() {
  local kind=$1
  bash "$root/scripts/build.sh" stub32 >/dev/null
  # The template's program is the shell's own `true`, not a file of the archive: the
  # generator says so, and that warning is expected here.
  "$root/build/stub32/src/generator/kuv_fwsfx_gen" create --stub "$stub" --zip "$kind.zip" --cmd true \
    -o "$kind.pkg" 2>/dev/null
}

stub_can_extract() {
  local kind=$1
  rm -rf probe && mkdir probe
  "$work/$kind.pkg" --sfx-extract-dir "$work/probe" --sfx-extract-only >/dev/null 2>&1
}

# --- measurements -----------------------------------------------------------------------------
report=$work/results.md
: > "$report"
for kind in "${payloads[@]}"; do
  make_archive "$kind"
  out=$work/out-$kind
  commands=(
    -n "unzip -qo" "unzip -qo $kind.zip -d $out"
    -n "bsdtar -xf" "bsdtar -xf $kind.zip -C $out"
    -n "7z x" "7z x -y -o$out $kind.zip >/dev/null"
    -n "floor: cp archive" "cp $kind.zip $out/copy.zip"
    -n "floor: cp -r tree" "cp -r payload-$kind/. $out/"
    -n "floor: pigz -d" "pigz -dc $kind.tar.gz > $out/inflated.tar"
  )
  for size in $buffer_sizes; do
    commands+=(-n "extractArchive, buffer $size" "./driver-$size $kind.zip $out")
  done
  if [ -x "$stub" ]; then
    make_package "$kind"
    if stub_can_extract "$kind"; then
      commands+=(-n "package --sfx-extract-only" "./$kind.pkg --sfx-extract-dir $out --sfx-extract-only >/dev/null")
    else
      echo "package: skipped, $stub does not extract a package yet" | tee -a "$report"
    fi
  fi
  echo "## $kind ($(du -m "$kind.zip" | cut -f1) MiB archive)" >> "$report"
  hyperfine --style basic --warmup 1 --runs "$runs" \
    --prepare "rm -rf $out && mkdir -p $out" --export-markdown "$work/$kind.md" "${commands[@]}" >/dev/null
  cat "$work/$kind.md" >> "$report"
  echo >> "$report"
  rm -rf "$out"
done

# --- peak memory: a 16 MiB archive against the 1 GiB one --------------------------------------
if [[ " ${payloads[*]} " == *" large "* ]]; then
  make_archive text16
  for kind in text16 large; do
    rm -rf "out-$kind" && mkdir -p "out-$kind"
    /usr/bin/time -f "%M" -o "rss-$kind" "./driver-65536" "$kind.zip" "out-$kind"
    rm -rf "out-$kind"
  done
  echo "Peak RSS (KiB), driver with a 64 KiB buffer: 16 MiB text $(cat rss-text16), 1 GiB text $(cat rss-large)" >> "$report"
fi
cat "$report"
