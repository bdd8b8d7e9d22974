#!/bin/sh
# The run removes the whole work directory /tmp/sfxter_XXXXXX, but only processes in the
# extraction directory below it count as leftovers. A helper that stands in the work
# directory itself (cd ..) is neither waited for nor ended, and runs on in a removed
# directory. Same for a helper whose cwd is the archive's directory via $TEMP-like paths.
. "$(dirname "$0")/lib.sh"
mkdir -p "$SCRATCH/p2"
cat >"$SCRATCH/p2/run.sh" <<'S'
#!/bin/sh
(cd .. && exec sleep 30) >/dev/null 2>&1 &
echo $! >"$1.pid"
echo "TEMP=$TEMP"
exit 0
S
chmod +x "$SCRATCH/p2/run.sh"
mkpkg p2 'run.sh %argv%'
"$SCRATCH/p2.run" "$SCRATCH/m2"; echo "stub status $?"
pid=$(cat "$SCRATCH/m2.pid")
if alive "$pid"; then
  echo "BROKE: $pid outlived the stub, cwd: $(readlink /proc/$pid/cwd)"
  kill "$pid"
else
  echo "HELD"
fi
