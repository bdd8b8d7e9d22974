#!/bin/sh
# A helper that stands in a directory nested below the extraction directory deeper than
# PATH_MAX: readlink(/proc/PID/cwd) fails (ENAMETOOLONG), the link "does not count", the
# stub neither waits for nor ends it and removes the tree under it.
. "$(dirname "$0")/lib.sh"
mkdir -p "$SCRATCH/p9"
cat >"$SCRATCH/p9/run.sh" <<'S'
#!/bin/sh
m=$1
python3 -c '
import os, time
for i in range(25):
    os.mkdir("d" * 200); os.chdir("d" * 200)
time.sleep(30)' >/dev/null 2>&1 &
echo $! >"$m.pid"
echo "$PWD" >"$m.dir"
sleep 0.5
exit 0
S
chmod +x "$SCRATCH/p9/run.sh"
mkpkg p9 'run.sh %argv%'
t0=$(date +%s); "$SCRATCH/p9.run" "$SCRATCH/m9"; st=$?; t1=$(date +%s)
p=$(cat "$SCRATCH/m9.pid")
echo "stub status $st after $((t1-t0)) s"
w=$(dirname "$(cat "$SCRATCH/m9.dir")"); [ -e "$w" ] && echo "BROKE: work dir $w left behind" || echo "work dir removed"
if alive $p; then echo "BROKE: $p outlived the stub; cwd readlink: $(readlink /proc/$p/cwd 2>&1 | cut -c1-60)..."; kill $p; else echo HELD; fi
