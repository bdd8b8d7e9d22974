#!/usr/bin/env bash
# Runs the package benchmarks and prints each against its reference, with the ratio.
#   bench/run.sh            all of them
# Builds build/bench (native, no sanitizers) and build/bench32 (the static i386 product's
# flags). Data files go to $SFX_BENCH_DIR (default /dev/shm: the page cache is measured,
# not the disk); about 1 GiB is needed there while it runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
data=${SFX_BENCH_DIR:-/dev/shm}/sfx_bench.$$
mkdir -p "$data"
trap 'rm -rf "$data"' EXIT
export SFX_BENCH_DIR=$data

build() {
  cmake -S "$root" -B "$root/build/$1" -DSFX_BENCH=ON -DSFX_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release "${@:2}" >/dev/null
  cmake --build "$root/build/$1" -j "$(nproc)" --target "${targets[@]}" -- --no-print-directory >/dev/null
}
targets=(sfx_carve_tool sfx_package_bench); build bench -DSFX_STUB32=OFF
targets=(sfx_carve_tool sfx_stub); build bench32 -DSFX_STUB32=ON
native=$root/build/bench/bench
i386=$root/build/bench32/bench

echo "== machine"
lscpu | sed -n 's/^Model name: *//p'
echo "$(nproc) CPUs, $(free -g | awk '/Mem:/ {print $2}') GiB, $(uname -sr), data on $(df --output=fstype "$data" | tail -1)"

echo "== in process (Google Benchmark, native)"
"$native/sfx_package_bench" --benchmark_min_time=0.5 --benchmark_repetitions=5 \
  --benchmark_report_aggregates_only=true --benchmark_format=json --benchmark_out="$data/bench.json" \
  --benchmark_out_format=json >/dev/null
python3 - "$data/bench.json" <<'PY'
import json, sys
rows = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
for name, t in rows.items():
    print(f"  {name:28s} {t:9.2f} ms")
s, r = rows["versionSearch64MiB"], rows["sequentialRead64MiB"]
print(f"  version search / sequential read, 64 MiB: {s / r:.2f}x (target <= 1.5x)")
print(f"  byte-by-byte probing, per MiB: {rows['bytewiseProbe1MiB']:.0f} ms; "
      f"for 64 MiB about {rows['bytewiseProbe1MiB'] * 64 / 1000:.1f} s")
PY

# Test inputs: a 64 MiB file without version section, a package around a 256 MiB stored
# archive (Info-ZIP zip) built on the 32-bit stub, and one around a 16 MiB archive.
head -c 64M /dev/urandom >"$data/noversion"
make_package() {  # name size-in-MiB
  head -c "$2M" /dev/urandom >"$data/$1.bin"
  (cd "$data" && zip -q -0 "$1.zip" "$1.bin" && rm "$1.bin")
  python3 - "$root/build/bench32/src/sfx_stub" "$data/$1.zip" "$data/$1.pkg" <<'PY'
import sys
stub, archive, out = sys.argv[1:]
body = open(archive, "rb").read()
field = lambda text, size: text.ljust(size, b"\0")
trailer = (field(b"./run.sh %argv%", 256) + len(body).to_bytes(4, "big")
           + field(b"KUVO_VERSION_PATT:", 32) + field(b"2.0", 8))
with open(out, "wb") as f:
    f.write(open(stub, "rb").read()); f.write(body); f.write(trailer)
PY
}
make_package a256 256
make_package a16 16
mkdir -p "$data/out"

echo "== processes (hyperfine)"
hf() { hyperfine -N -i --warmup 3 --min-runs 15 --export-json "$data/hf.json" "$@" >/dev/null
  python3 - "$data/hf.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
for x in r:
    print(f"  {x['mean'] * 1000:9.2f} ms +- {x['stddev'] * 1000:5.2f}  {x['command']}")
print(f"  ratio first/last: {r[0]['mean'] / r[-1]['mean']:.2f}x")
PY
}
echo "-- version search over 64 MiB without version section, against one read of it"
hf "$native/sfx_carve_tool $data/noversion $data/out" "$i386/sfx_carve_tool $data/noversion $data/out" \
  "cat $data/noversion"
echo "-- carving a 256 MiB archive, against cp of the same archive (target <= 1.2x)"
hf "$i386/sfx_carve_tool $data/a256.pkg $data/out" "$native/sfx_carve_tool $data/a256.pkg $data/out" \
  "cp $data/a256.zip $data/out/cp.zip"
echo "-- the same against a copy by plain read and write (cp without copy_file_range)"
hf "$i386/sfx_carve_tool $data/a256.pkg $data/out" "dd if=$data/a256.zip of=$data/out/dd.zip bs=256K status=none"

echo "== memory (maximum resident set, i386 carving tool)"
for p in a16 a256; do
  /usr/bin/time -f "  $p: %M KiB" "$i386/sfx_carve_tool" "$data/$p.pkg" "$data/out"
done
cmp <(tail -c +1 "$data/a256.zip") "$data/out/archive.zip" && echo "  (carved archive identical to the input)"
