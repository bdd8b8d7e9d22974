#!/usr/bin/env bash
# Peak memory of the static i386 stub unpacking a package (--sfx-extract-only), by payload:
#   million           1,000,000 stored empty files (zip64 end records), directory in order
#   million-shuffled  the same entries, central directory in an order of its own
#   small             20,000 text files of 1-8 KiB (bench/make_payload.py small)
#   large             one 1 GiB text file (bench/make_payload.py large)
# For each: the largest anonymous resident set (RssAnon of /proc/PID/status, read every
# few milliseconds while the stub runs), the peak resident set (VmHWM, anonymous and
# file-backed pages together, the static binary's own among them) and the largest
# mapping the process held at once (from /proc/PID/maps at the same moments), in KiB; and
# the maximum resident set as /usr/bin/time reports it, which misses no moment.
#
# Usage: bench/memory.sh [million|million-shuffled|small|large ...]   (default: all)
# Environment: SFX_BENCH_DIR (work directory, default /tmp/sfx-bench-memory; about 3 GiB
#   with every payload, kept for reruns), STUB and GEN (default: the build/stub32 tree,
#   built when missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${SFX_BENCH_DIR:-/tmp/sfx-bench-memory}
stub=${STUB:-$root/build/stub32/src/sfx_stub}
gen=${GEN:-$root/build/stub32/src/generator/kuv_fwsfx_gen}
payloads=("$@")
if [ "${#payloads[@]}" -eq 0 ]; then payloads=(million million-shuffled small large); fi

if [ ! -x "$stub" ] || [ ! -x "$gen" ]; then
  bash "$root/scripts/build.sh" stub32 >/dev/null
fi
mkdir -p "$work"
cd "$work"

make_archive() {  # KIND.zip
  local kind=$1
  [ -f "$kind.zip" ] && return
  case $kind in
    million) python3 "$root/bench/make_many_entries.py" 1000000 "$kind.zip" ;;
    million-shuffled) python3 "$root/bench/make_many_entries.py" 1000000 "$kind.zip" shuffled ;;
    *)
      rm -rf "payload-$kind"
      python3 "$root/bench/make_payload.py" "$kind" "payload-$kind"
      (cd "payload-$kind" && zip -q -r -X "$work/$kind.zip" .)
      rm -rf "payload-$kind"
      ;;
  esac
}

# Samples the process `pid` until it ends; prints "RSSANON HWM MAPPING" (KiB).
sample() {
  local pid=$1 anon=0 hwm=0 mapping=0 key value rest from to size
  set +e  # the process may end between any two reads
  while [ -d "/proc/$pid" ]; do
    while read -r key value rest; do
      case $key in
        RssAnon:) if [ "$value" -gt "$anon" ]; then anon=$value; fi ;;
        VmHWM:) if [ "$value" -gt "$hwm" ]; then hwm=$value; fi ;;
      esac
    done 2>/dev/null < "/proc/$pid/status" || true
    while IFS='- ' read -r from to rest; do
      size=$(( (16#$to - 16#$from) / 1024 ))
      if [ "$size" -gt "$mapping" ]; then mapping=$size; fi
    done 2>/dev/null < "/proc/$pid/maps" || true
    sleep 0.005
  done
  echo "$anon $hwm $mapping"
}

printf '%-18s %12s %12s %12s %12s %10s\n' payload "RssAnon KiB" "VmHWM KiB" "max RSS KiB" "mapping KiB" seconds
for kind in "${payloads[@]}"; do
  make_archive "$kind"
  # The template's program is the shell's own `true`: the generator warns, as expected.
  "$gen" create --stub "$stub" --zip "$kind.zip" --cmd true -o "$kind.pkg" 2>/dev/null
  rm -rf out && mkdir out
  start=$(date +%s.%N)
  /usr/bin/time -f %M -o "$kind.rss" "./$kind.pkg" --sfx-extract-dir "$work/out" --sfx-extract-only \
    > "$kind.log" 2>&1 &
  timer=$!
  pid=
  while [ -z "$pid" ] && [ -d "/proc/$timer" ]; do
    pid=$(cat "/proc/$timer/task/$timer/children" 2>/dev/null || true)
    pid=${pid%% *}
  done
  anon=? hwm=? mapping=?
  if [ -n "$pid" ]; then
    read -r anon hwm mapping < <(sample "$pid") || true
  fi
  status=0
  wait "$timer" || status=$?
  seconds=$(echo "$(date +%s.%N) - $start" | bc)
  if [ "$status" -ne 0 ]; then
    echo "$kind: the package ended with $status:" >&2
    cat "$kind.log" >&2
  fi
  maxrss=$(tail -n 1 "$kind.rss")
  printf '%-18s %12s %12s %12s %12s %10.1f\n' "$kind" "$anon" "$hwm" "$maxrss" "$mapping" "$seconds"
  rm -rf out
done
