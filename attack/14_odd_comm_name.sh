#!/bin/sh
# A descendant whose name (comm) holds ") S 1 (" to fool the parsing of /proc/PID/stat
# into reading another parent: still found, signalled on SIGTERM and waited for.
. "$(dirname "$0")/lib.sh"
mkdir -p "$SCRATCH/p14"
cat >"$SCRATCH/p14/run.sh" <<'S'
#!/bin/sh
(cd / && exec python3 -c '
import ctypes, signal, sys, time
ctypes.CDLL(None).prctl(15, b") S 1 1 1 (", 0, 0, 0)
def term(*a):
    open(sys.argv[1] + ".got", "w").write("TERM"); sys.exit(0)
signal.signal(signal.SIGTERM, term)
open(sys.argv[1] + ".ready", "w").close()
time.sleep(300)' "$1") &
echo $! >"$1.pid"
wait
S
chmod +x "$SCRATCH/p14/run.sh"
mkpkg p14 'run.sh %argv%'
"$SCRATCH/p14.run" "$SCRATCH/m14" & s=$!
waitfor "$SCRATCH/m14.ready"; p=$(cat "$SCRATCH/m14.pid")
echo "stat: $(cut -c1-40 /proc/$p/stat)"
kill -TERM $s; wait $s; echo "stub status $?"
[ -e "$SCRATCH/m14.got" ] && echo "HELD: it got TERM" || { echo "BROKE: no TERM"; kill -KILL $p; }
