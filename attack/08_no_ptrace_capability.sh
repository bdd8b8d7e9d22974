#!/bin/sh
# Root without CAP_SYS_PTRACE (a container's default capability set): the stub cannot
# read /proc/PID/cwd and /proc/PID/exe of a descendant that runs as another user or has
# made itself non-dumpable, so such a process counts as "not in the extraction
# directory": the stub neither waits for it nor ends it, and it runs on from the removed
# directory.
. "$(dirname "$0")/lib.sh"
mkdir -p "$SCRATCH/p8"
cat >"$SCRATCH/p8/run.sh" <<'S'
#!/bin/sh
cp "$PWD/helper.sh" /dev/null
setpriv --reuid=nobody --regid=nogroup --clear-groups sh ./helper.sh "$1.a" >/dev/null 2>&1 &
echo $! >"$1.pids"
python3 -c 'import ctypes,os,sys,time; ctypes.CDLL(None).prctl(4,0,0,0,0); time.sleep(30)' >/dev/null 2>&1 &
echo $! >>"$1.pids"
sleep 0.3
exit 0
S
printf 'while :; do sleep 0.2; done\n' >"$SCRATCH/p8/helper.sh"
chmod +x "$SCRATCH/p8/run.sh"; chmod 755 "$SCRATCH/p8" "$SCRATCH"
mkpkg p8 'run.sh %argv%'
for mode in with-ptrace without-ptrace; do
  rm -f "$SCRATCH/m8.pids"
  t0=$(date +%s)
  if [ $mode = with-ptrace ]; then "$SCRATCH/p8.run" "$SCRATCH/m8" >/dev/null 2>&1
  else setpriv --bounding-set=-sys_ptrace --inh-caps=-sys_ptrace "$SCRATCH/p8.run" "$SCRATCH/m8" >/dev/null 2>&1; fi
  st=$?; t1=$(date +%s)
  echo "$mode: stub status $st after $((t1-t0)) s"
  for p in $(cat "$SCRATCH/m8.pids"); do
    if alive $p; then echo "  BROKE: $p ($(ps -o user=,cmd= -p $p)) outlived the stub, cwd $(readlink /proc/$p/cwd)"; kill -KILL $p; else echo "  HELD: $p ended"; fi
  done
done
