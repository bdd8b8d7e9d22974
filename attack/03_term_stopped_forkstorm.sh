#!/bin/sh
# SIGTERM to the stub while the command has: a stopped child (SIGSTOP), a process that
# ignores SIGTERM and forks continuously (each child ignoring TERM too and sleeping), and
# a zombie storm (a parent that never reaps 2000 children). Expected: all end within the
# grace (+ a little), status 143, /tmp work dir gone, nothing left.
. "$(dirname "$0")/lib.sh"
mkdir -p "$SCRATCH/p3"
cat >"$SCRATCH/p3/run.sh" <<'S'
#!/bin/sh
m=$1
sh -c 'echo $$ >>"$1.pids"; kill -STOP $$; echo cont >>"$1.log"; exec sleep 300' sh "$m" &
sh -c 'trap "" TERM; echo $$ >>"$1.pids"; while :; do (trap "" TERM; exec sleep 300) & done' sh "$m" >/dev/null 2>&1 &
python3 -c '
import os,sys,time
open(sys.argv[1]+".pids","a").write("%d\n"%os.getpid())
for i in range(2000):
    if os.fork()==0: os._exit(0)
open(sys.argv[1]+".zombies","w").close()
time.sleep(300)' "$m" &
while [ ! -e "$m.zombies" ]; do sleep 0.01; done
: >"$m.ready"
wait
S
chmod +x "$SCRATCH/p3/run.sh"
mkpkg p3 'run.sh %argv%'
"$SCRATCH/p3.run" "$SCRATCH/m3" >"$SCRATCH/m3.out" 2>&1 &
stub=$!
waitfor "$SCRATCH/m3.ready" || exit 1
sleep 0.5
echo "descendants before: $(ps -eo ppid= | wc -l) processes on system"
t0=$(date +%s.%N)
kill -TERM $stub
wait $stub; st=$?
t1=$(date +%s.%N)
echo "stub status $st after $(echo "$t1 - $t0" | bc) s"
ls -d /tmp/sfxter_* 2>/dev/null
for p in $(cat "$SCRATCH/m3.pids"); do alive $p && echo "BROKE: $p alive"; done
ps -eo pid,ppid,stat,cmd | grep -e 'sleep 300' | grep -v grep | head
echo done
