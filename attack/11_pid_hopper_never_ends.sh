#!/bin/sh
# A descendant that hops from PID to PID (fork, parent exits, repeat) and ignores
# SIGTERM outruns every walk of /proc: each SIGKILL lands on a PID it has already left.
# Case "signal": SIGTERM to the stub while the command runs. Case "leftover": the shell
# ends by itself and the hopper, in the extraction directory, is a leftover.
# The stub never reaches its finish; it burns CPU meanwhile. The hopper gives up by
# itself after $LIMIT seconds (or when $SCRATCH/stop exists), so nothing is left behind.
. "$(dirname "$0")/lib.sh"
LIMIT=${LIMIT:-40}
mkdir -p "$SCRATCH/p11"
gcc -O2 -static -o "$SCRATCH/p11/hopper" "$(dirname "$0")/hopper.c" || exit 99
cat >"$SCRATCH/p11/run.sh" <<'S'
#!/bin/sh
./hopper "$1.stop" "$2" &
: >"$1.ready"
[ "$3" = signal ] && exec sleep 300
exit 0
S
chmod +x "$SCRATCH/p11/run.sh"
mkpkg p11 'run.sh %argv%'
for case in signal leftover; do
  rm -f "$SCRATCH/m11.stop" "$SCRATCH/m11.ready"
  t0=$(date +%s)
  /usr/bin/time -f "  stub: %e s wall, %U s user, %S s system CPU" "$SCRATCH/p11.run" "$SCRATCH/m11" "$LIMIT" $case & tpid=$!
  waitfor "$SCRATCH/m11.ready"
  stub=$(ps -o pid= --ppid $tpid | tr -d ' ')
  [ $case = signal ] && kill -TERM "$stub"
  # the grace is 10 s (+10 s for a leftover): give it 30
  i=0; while alive "$stub" && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done
  if alive "$stub"; then
    echo "$case: BROKE: stub $stub still waiting after $(( $(date +%s) - t0 )) s (the hopper keeps it), letting the hopper stop"
  else
    echo "$case: stub ended after $(( $(date +%s) - t0 )) s"
    sleep 0.5
    rm -f "$SCRATCH/m11.stop.alive"; sleep 0.5
    if [ -e "$SCRATCH/m11.stop.alive" ]; then echo "  BROKE: the hopper outlived the stub (it is still recreating its marker)"; else echo "  HELD: nothing left"; fi
  fi
  : >"$SCRATCH/m11.stop"
  wait $tpid; echo "  stub status $?"
  sleep 0.5; rm -f "$SCRATCH/m11.stop.alive"; sleep 0.5; [ -e "$SCRATCH/m11.stop.alive" ] && echo "  the hopper did not stop!"
done
