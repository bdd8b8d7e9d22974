#!/usr/bin/env bash
# What leftover processes that fork and leave ("PID hoppers", tests/programs/pid_hopper.cpp)
# cost the machine's PIDs beside the stub. A package whose command starts two hoppers from
# its extraction directory and exits is run by the stub, which waits for them, sends them
# SIGTERM (they ignore it), then freezes and kills them; meanwhile user nobody forks a
# child every millisecond, as ordinary work of another user would. Each row gives, over
# RUNS runs, the largest number of zombies the stub held (its children in state Z, sampled
# every 2 ms), the largest number of tasks the run held at once, and how many of nobody's
# forks failed; the row without a stub runs the same hoppers for as long under a plain
# shell below a subreaper that reaps them at once, as init does on most machines.
#
# Everything runs in a pids cgroup of its own with pids.max PIDS_MAX (default 4096): that
# cgroup stands for the machine's PID space (32,768 on most machines), which the stub
# before the fix filled, and nobody's forks run inside it, so a full cgroup fails them as a
# full PID space would; the machine's own PIDs are never at stake.
#
# Usage: bench/leftover_pids.sh            (as root; cgroup v1 pids or v2 with pids enabled)
# Environment: BEFORE_STUB (a stub to compare with, such as one built from main; none:
#   only the stub of this tree and the plain shell), STUB and GEN (default: the
#   build/stub32 tree, built when missing), RUNS (default 3), PIDS_MAX (default 4096).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
stub=${STUB:-$root/build/stub32/src/sfx_stub}
gen=${GEN:-$root/build/stub32/src/generator/kuv_fwsfx_gen}
before=${BEFORE_STUB:-}
runs=${RUNS:-3}
pids_max=${PIDS_MAX:-4096}

[ "$(id -u)" = 0 ] || { echo "bench/leftover_pids.sh: run it as root" >&2; exit 1; }
if [ ! -x "$stub" ] || [ ! -x "$gen" ]; then
  bash "$root/scripts/build.sh" stub32 >/dev/null
fi
if [ -f /sys/fs/cgroup/pids/cgroup.procs ]; then
  cgroup_base=/sys/fs/cgroup/pids
elif grep -qw pids /sys/fs/cgroup/cgroup.subtree_control 2>/dev/null; then
  cgroup_base=/sys/fs/cgroup
else
  echo "bench/leftover_pids.sh: no pids cgroup to bound the run with; not run" >&2
  exit 1
fi
cg=$cgroup_base/sfx-bench-pids-$$
mkdir "$cg"
echo "$pids_max" >"$cg/pids.max"
[ "$(cat "$cg/pids.max")" = "$pids_max" ] || { echo "bench/leftover_pids.sh: pids.max not taken" >&2; exit 1; }
work=$(mktemp -d /tmp/sfx-bench-pids.XXXXXX)
chmod 0755 "$work"

# Stops the hoppers, ends whatever the run left in the cgroup (all of it started here)
# and removes the cgroup.
cleanup() {
  touch "$work/stop" "$work/marks/h1.stop" "$work/marks/h2.stop" 2>/dev/null || true
  for _ in $(seq 600); do
    [ "$(cat "$cg/pids.current")" = 0 ] && break
    while read -r pid; do kill -KILL "$pid" 2>/dev/null || true; done <"$cg/cgroup.procs"
    sleep 0.1
  done
  rmdir "$cg" 2>/dev/null || echo "bench/leftover_pids.sh: $cg is left, not empty" >&2
  rm -rf "$work"
}
trap cleanup EXIT

g++ -O2 -o "$work/pid_sampler" "$root/bench/pid_sampler.cpp"
g++ -O2 -o "$work/fork_prober" "$root/bench/fork_prober.cpp"
g++ -O2 -o "$work/prompt_reaper" "$root/bench/prompt_reaper.cpp"
mkdir "$work/payload" "$work/marks"
chmod 0777 "$work/marks"
g++ -O2 -o "$work/payload/pid_hopper" "$root/tests/programs/pid_hopper.cpp"
# Each hopper ends by itself after 90 s, or once its MARKER.stop exists.
printf '#!/bin/sh\n./pid_hopper "$1/h1" 90 >/dev/null 2>&1 &\n./pid_hopper "$1/h2" 90 >/dev/null 2>&1 &\nexit 0\n' \
  >"$work/payload/run.sh"
chmod 0755 "$work/payload/run.sh"
package() {  # STUB OUT
  "$gen" create --stub "$1" --dir "$work/payload" --cmd 'run.sh %argv%' -o "$2" >/dev/null
}
package "$stub" "$work/after.pkg"
[ -z "$before" ] || package "$before" "$work/before.pkg"

# Run in the background, the pid $! names is the program's own.
in_cgroup() {
  exec sh -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "$cg" "$@"
}

# Until the cgroup is empty: the hoppers end within moments of their stop markers, but
# what a stub left to init is reaped only as fast as init reaps. The next run starts empty.
wait_empty() {
  for _ in $(seq 600); do [ "$(cat "$cg/pids.current")" = 0 ] && return; sleep 0.1; done
  echo "bench/leftover_pids.sh: the cgroup did not empty within a minute" >&2
  exit 1
}

# One run of COMMAND...: prints "seconds max_zombies max_pids failed_forks forks".
one_run() {
  rm -f "$work/stop" "$work"/marks/*
  in_cgroup setpriv --reuid=nobody --regid=nogroup --clear-groups "$work/fork_prober" "$work/stop" \
    >"$work/prober.out" &
  local prober=$!
  local start end
  start=$(date +%s.%N)
  in_cgroup "$@" >/dev/null 2>&1 </dev/null &
  local target=$!
  "$work/pid_sampler" "$target" "$cg" >"$work/sampler.out"
  wait "$target" || true
  end=$(date +%s.%N)
  touch "$work/marks/h1.stop" "$work/marks/h2.stop" "$work/stop"
  wait "$prober" || true
  wait_empty
  read -r _ zombies _ pids _ _ <"$work/sampler.out"
  read -r _ forks _ failed <"$work/prober.out"
  echo "$(echo "$end - $start" | bc) $zombies $pids $failed $forks"
}

# The hoppers without a stub, for as long as a stub run takes (its two graces of 10 s),
# below a subreaper that reaps as an init should: not every machine's init does it at once.
plain_run() {
  one_run "$work/prompt_reaper" sh -c 'cd "$1" && ./run.sh "$2"; sleep 21' sh "$work/payload" "$work/marks"
}

row() {  # LABEL COMMAND...
  local label=$1; shift
  local results=()
  for _ in $(seq "$runs"); do results+=("$("$@")"); done
  printf '%s\n' "${results[@]}" | awk -v label="$label" '
    { t[NR]=$1; z[NR]=$2; p[NR]=$3; f[NR]=$4; n[NR]=$5 }
    END {
      printf "| %s |", label
      for (i = 1; i <= NR; i++) printf " %.1f s, %d zombies, %d PIDs, %d of %d forks failed%s", t[i], z[i], p[i], f[i], n[i], (i < NR ? ";" : " |\n")
    }'
}

echo "pids.max $pids_max, $runs runs each; per run: duration, the stub's most zombies, most PIDs held, nobody's failed forks"
echo "| run | figures |"
echo "|---|---|"
row "no stub (shell, prompt reaper)" plain_run
[ -z "$before" ] || row "stub before ($before)" one_run "$work/before.pkg" "$work/marks"
row "stub of this tree" one_run "$work/after.pkg" "$work/marks"
