#!/usr/bin/env bash
# A failing entry deep in directories it made itself: the walk on threads undoes the
# entries from the failing one on, one rmdir per made directory, deepest first, each a
# lookup of up to n components, before the plain walk takes over at the failing entry.
# The plain walk (one CPU) leaves them and ends at once. Both runs print the same lines;
# only the time differs.
#   DEPTH  levels of "a/" before the entry's file (default 2000: a path within PATH_MAX)
#   LONG   1: a name of 32,700 levels instead, which no open can take (the first entry
#          fails at its open after making the levels the kernel allows)
# Usage: bench/deep_undo.sh   (after scripts/build.sh stub32 native)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
gen=$root/build/native/src/generator/kuv_fwsfx_gen
stub=$root/build/stub32/src/sfx_stub
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/deep.zip" "${DEPTH:-2000}" "${LONG:-0}" <<'PY'
import sys, zipfile
path, depth, long_name = sys.argv[1], int(sys.argv[2]), sys.argv[3] == "1"
with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
    info = zipfile.ZipInfo("tool"); info.external_attr = 0o100755 << 16
    z.writestr(info, "#!/bin/sh\nexit 0\n")
    name = "a/" * (32700 if long_name else depth) + "bad"
    info = zipfile.ZipInfo(name); info.external_attr = 0o100644 << 16
    z.writestr(info, "damaged bytes\n")
    info = zipfile.ZipInfo("pad"); info.external_attr = 0o100644 << 16
    z.writestr(info, b"\0" * (1 << 20))  # past the size below which one thread unpacks
# The stored data of the deep entry, changed: its CRC check fails.
data = bytearray(open(path, "rb").read())
at = data.find(b"damaged bytes\n")
data[at] ^= 0x20
open(path, "wb").write(bytes(data))
PY
"$gen" create -q --stub "$stub" --zip "$work/deep.zip" --cmd ./tool -o "$work/deep.run"
for cpus in one all; do
  rm -rf "$work/out" && mkdir "$work/out"
  start=$(date +%s%N)
  if [ $cpus = one ]; then
    taskset -c 0 "$work/deep.run" --sfx-extract-dir "$work/out" --sfx-extract-only >"$work/$cpus.out" 2>&1 || true
  else
    "$work/deep.run" --sfx-extract-dir "$work/out" --sfx-extract-only >"$work/$cpus.out" 2>&1 || true
  fi
  end=$(date +%s%N)
  echo "$cpus CPU(s): $(( (end - start) / 1000000 )) ms"
done
cmp -s "$work/one.out" "$work/all.out" && echo "same output" || echo "outputs differ"
