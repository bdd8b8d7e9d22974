#!/bin/sh
# CPU the root stub burns while it waits for a leftover that ignores SIGTERM (10 s grace,
# SIGTERM, 10 s, SIGKILL), when a second local user (nobody) keeps N processes alive:
# each 100 ms poll walks every /proc/PID/stat of the machine.
. "$(dirname "$0")/lib.sh"
N=${N:-8000}
mkdir -p "$SCRATCH/p10"
cat >"$SCRATCH/p10/run.sh" <<'S'
#!/bin/sh
(trap '' TERM; exec sleep 60) &
echo $! >"$1.pids"
exit 0
S
chmod +x "$SCRATCH/p10/run.sh"; chmod 755 "$SCRATCH"; mkdir -m 1777 "$SCRATCH/pub"
mkpkg p10 'run.sh %argv%'
# nobody's processes: one python parent holding N sleeping children
setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 -c '
import os, sys, time, signal, ctypes
n = int(sys.argv[1]); kids = []
for i in range(n):
    p = os.fork()
    if p == 0:
        import ctypes; ctypes.CDLL(None).prctl(1, 9, 0, 0, 0); signal.pause(); os._exit(0)
    kids.append(p)
open(sys.argv[2], "w").close()
signal.pause()' "$N" "$SCRATCH/pub/ready" &
crowd=$!
waitfor "$SCRATCH/pub/ready"
echo "processes on the machine: $(ls -d /proc/[0-9]* | wc -l)"
/usr/bin/time -f "stub: %e s wall, %U s user, %S s system CPU" "$SCRATCH/p10.run" "$SCRATCH/m10"
echo "stub status $?"
kill -KILL $crowd
