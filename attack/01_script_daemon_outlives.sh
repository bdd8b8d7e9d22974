#!/bin/sh
# A command that starts a helper script of its payload through the interpreter, from
# another directory (cd / first), and exits. Neither the helper's working directory nor
# its program (/bin/sh) lies in the extraction directory, so the stub neither waits for
# it nor ends it: it keeps running its script from the removed directory.
. "$(dirname "$0")/lib.sh"
mkdir -p "$SCRATCH/p1"
cat >"$SCRATCH/p1/run.sh" <<'S'
#!/bin/sh
here=$PWD
(cd / && exec sh "$here/agent.sh" "$1") >/dev/null 2>&1 &
echo $! >"$1.pid"
exit 0
S
cat >"$SCRATCH/p1/agent.sh" <<'S'
i=0
while [ $i -lt 300 ]; do
  echo "tick $i from $0" >"$1.log"; i=$((i+1)); sleep 0.1
done
S
chmod +x "$SCRATCH/p1/run.sh"
mkpkg p1 'run.sh %argv%'
"$SCRATCH/p1.run" "$SCRATCH/m1" >/dev/null; echo "stub status $?"
pid=$(cat "$SCRATCH/m1.pid")
sleep 1
if alive "$pid"; then
  echo "BROKE: helper $pid still runs after the stub ended:"
  ls -l /proc/$pid/cwd /proc/$pid/fd 2>/dev/null | grep -e deleted -e cwd
  cat "$SCRATCH/m1.log"; echo
  kill "$pid"
else
  echo "HELD: helper ended with the stub"
fi
