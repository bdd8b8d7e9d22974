#!/usr/bin/env bash
# Start-up and whole-run benchmark: a package made by kuv_fwsfx_gen on the static i386
# stub, run as a user runs it, against the shell alone and against the self-extractors
# people already use, side by side in one hyperfine run per table.
#
#  1. start-up: a package holding one small file, the program `true` (a two-line /bin/sh
#     script), with the command template `true`; against `sh -c true`, against the same
#     script started through the shell without a package (the stub's own share is the
#     difference), against the same payload as an Info-ZIP unzipsfx package and as a
#     makeself package;
#  2. whole default run of a firmware-like bundle (4 incompressible 32 MiB blobs, 2 MiB of
#     text, a 3 MiB tool, a ca-bundle.crt, the same bytes as bench/extract.sh makes, plus
#     the `true` script): temporary directory, carve, extract, run `true`, clean-up; against
#     unzip, bsdtar and 7z extracting the very same ZIP archive into a fresh directory.
#
# Usage: bench/startup.sh
# Environment: SFX_BENCH_DIR (data, default /dev/shm/sfx-bench-startup, removed at the end),
#   RUNS (start-up runs per command, default 1000), BIG_RUNS (bundle runs, default 20).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${SFX_BENCH_DIR:-/dev/shm/sfx-bench-startup}
runs=${RUNS:-1000}
big_runs=${BIG_RUNS:-20}

bash "$root/scripts/build.sh" stub32 >/dev/null
stub=$root/build/stub32/src/sfx_stub
generator=$root/build/stub32/src/generator/kuv_fwsfx_gen
for tool in hyperfine zip unzip unzipsfx makeself bsdtar 7z python3; do
  command -v "$tool" >/dev/null || { echo "bench/startup.sh: $tool is not installed" >&2; exit 1; }
done

rm -rf "$work"
mkdir -p "$work"
# Extraction goes where every package extracts by default: below /tmp.
out=$(mktemp -d /tmp/sfx-bench-out.XXXXXX)
trap 'rm -rf "$work" "$out"' EXIT
cd "$work"

# --- the tiny payload, packaged four ways -------------------------------------------------
mkdir tiny
printf '#!/bin/sh\nexit 0\n' > tiny/true
chmod 755 tiny/true
"$generator" create --stub "$stub" --dir tiny --cmd true -o tiny.pkg >/dev/null
(cd tiny && zip -q -X ../tiny.zip true)
cat /usr/bin/unzipsfx tiny.zip > tiny.sfx
zip -q -A tiny.sfx
chmod 755 tiny.sfx
makeself --quiet --nox11 tiny tiny.makeself tiny ./true >/dev/null

# unzipsfx only extracts. Its first row is that alone, into one directory that -o
# overwrites (no directory made or removed: a floor for it); the second does what the
# package does, with the shell and two small tools around it.
unzipsfx_whole="sh -c 'd=\$(mktemp -d /tmp/sfx-bench-u.XXXXXX) && $work/tiny.sfx -qo -d \"\$d\" && \"\$d/true\"; rm -rf \"\$d\"'"

# The floor of any process here: an empty static i386 program, started and waited for.
printf 'int main(void) { return 0; }\n' > empty.c
gcc -m32 -static -O2 empty.c -o empty32

hyperfine -N --style basic --warmup 50 --runs "$runs" --export-json startup.json \
  -n "empty static i386 program (process floor)" "$work/empty32" \
  -n "sh -c true" "sh -c true" \
  -n "sh -c DIR/true (the script, no package)" "sh -c $work/tiny/true" \
  -n "package (sfx_stub, i386 static)" "$work/tiny.pkg" \
  -n "package --sfx-extract-dir, a given directory" "$work/tiny.pkg --sfx-extract-dir $out" \
  -n "unzipsfx -qo, extraction alone" "$work/tiny.sfx -qo -d $out/sfx" \
  -n "unzipsfx + sh: mktemp, extract, run, rm" "$unzipsfx_whole" \
  -n "makeself --quiet" "$work/tiny.makeself --quiet" >/dev/null

# --- the firmware-like bundle -----------------------------------------------------------------
python3 "$root/bench/make_payload.py" bundle bundle
cp tiny/true bundle/true
(cd bundle && zip -q -r -X ../bundle.zip .)
"$generator" create --stub "$stub" --zip bundle.zip --cmd true -o bundle.pkg >/dev/null

hyperfine -N --style basic --warmup 2 --runs "$big_runs" --export-json bundle.json \
  --prepare "sh -c 'rm -rf $out/x && mkdir $out/x'" \
  -n "package, whole default run" "$work/bundle.pkg" \
  -n "package --sfx-extract-only (carve + extract)" "$work/bundle.pkg --sfx-extract-dir $out/x --sfx-extract-only" \
  -n "cp of the archive (the copy a run makes first)" "cp $work/bundle.zip $out/x/archive.zip" \
  -n "unzip -qo" "unzip -qo $work/bundle.zip -d $out/x" \
  -n "bsdtar -xf" "bsdtar -xf $work/bundle.zip -C $out/x" \
  -n "7z x" "7z x -y -bso0 -bsp0 -o$out/x $work/bundle.zip" >/dev/null

# --- the tables ----------------------------------------------------------------------------
python3 - "$(du -m bundle.zip | cut -f1)" <<'PY'
import json, sys

def load(name):
    return {r['command']: r for r in json.load(open(name))['results']}

def ms(r):
    return f"{r['mean'] * 1e3:.2f} ± {r['stddev'] * 1e3:.2f} ms"

s = load('startup.json')
pkg = s['package (sfx_stub, i386 static)']
print(f"Start-up, {len(pkg['times'])} runs each (mean ± standard deviation)")
print()
print('| | time | package ÷ row |')
print('|---|---|---|')
for name, r in s.items():
    print(f"| {name} | {ms(r)} | {pkg['mean'] / r['mean']:.2f}x |")
own = pkg['mean'] - s['sh -c DIR/true (the script, no package)']['mean']
print()
print(f"The stub's own share (package - the script through sh): {own * 1e3:.2f} ms")
uz = s['unzipsfx -qo, extraction alone']
mk = s['makeself --quiet']
print(f"makeself ÷ unzipsfx extraction alone: {mk['mean'] / uz['mean']:.1f}x")
print()
b = load('bundle.json')
whole = b['package, whole default run']
peers = {n: r for n, r in b.items() if not n.startswith(('package', 'cp '))}
fastest = min(peers, key=lambda n: peers[n]['mean'])
print(f"Bundle, {sys.argv[1]} MiB archive, {whole['times'].__len__()} runs each")
print()
print('| | time | package ÷ row |')
print('|---|---|---|')
for name, r in b.items():
    print(f"| {name} | {ms(r)} | {whole['mean'] / r['mean']:.2f}x |")
print()
print(f"Fastest peer: {fastest}; whole run ÷ its extraction alone: {whole['mean'] / peers[fastest]['mean']:.2f}x")
PY
echo
echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(free -g | awk '/Mem:/ {print $2}') GiB, Linux $(uname -r | cut -d- -f1); /tmp on $(df -T /tmp | awk 'NR==2 {print $2}'), data on $(df -T "$work" | awk 'NR==2 {print $2}')"
