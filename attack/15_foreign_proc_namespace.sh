#!/bin/sh
# The stub run in a PID namespace of its own whose /proc is still the parent's (unshare
# -p -f without --mount-proc, as some sandboxes do): getpid() and the PIDs in /proc are
# of different namespaces, so the walk finds none of the command's processes. A SIGTERM
# to the stub then reaches nobody of the command, the grace and SIGKILL find nobody
# either, and the stub waits until the command ends by itself. The command ends by
# itself after $LIMIT seconds so nothing is left behind.
. "$(dirname "$0")/lib.sh"
LIMIT=${LIMIT:-30}
mkdir -p "$SCRATCH/p15"
cat >"$SCRATCH/p15/run.sh" <<'S'
#!/bin/sh
trap 'echo got TERM; exit 7' TERM
: >"$1.ready"
i=0; while [ $i -lt "$2" ]; do sleep 1; i=$((i+1)); done
echo "finished on its own after $2 s"
exit 3
S
chmod +x "$SCRATCH/p15/run.sh"
mkpkg p15 'run.sh %argv%'
for how in "stub is the namespace's PID 1" "stub is PID 2 under a shell"; do
  echo "$how:"
  rm -f "$SCRATCH/m15.ready"
  if [ "$how" = "stub is the namespace's PID 1" ]; then
    unshare -p -f "$SCRATCH/p15.run" "$SCRATCH/m15" "$LIMIT" & u=$!
  else
    unshare -p -f sh -c '"$1" "$2" "$3"; echo "  stub status $?"' sh "$SCRATCH/p15.run" "$SCRATCH/m15" "$LIMIT" & u=$!
  fi
  waitfor "$SCRATCH/m15.ready" || exit 1
  # the stub, seen from here: the process whose program is the package
  s=$(for p in $(ps -o pid= --ppid $u) $(ps -o pid= --ppid $(ps -o pid= --ppid $u) 2>/dev/null); do
        [ "$(readlink /proc/$p/exe)" = "$SCRATCH/p15.run" ] && echo $p; done | head -1)
  t0=$(date +%s); kill -TERM "$s"
  i=0; while alive "$s" && [ $i -lt 150 ]; do sleep 0.1; i=$((i+1)); done
  if alive "$s"; then echo "  BROKE: the stub still waits $(( $(date +%s) - t0 )) s after SIGTERM; the command never got it"; fi
  wait $u; echo "  unshare status $?, $(( $(date +%s) - t0 )) s after SIGTERM"
done
