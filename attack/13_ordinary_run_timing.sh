#!/bin/sh
# Time to exit of ordinary runs: (a) a command that leaves a daemon elsewhere
# ((cd / && exec sleep 300) &); (b) one that backgrounds a job in the extraction
# directory that runs on (waited 10 s, then SIGTERM); (c) the same with a job that ends
# by itself after 1 s; (d) a SIGTERM to the stub while it waits for (b)'s leftover:
# ends at once with 143; (e) a leftover that is stopped (SIGSTOP).
. "$(dirname "$0")/lib.sh"
mkdir -p "$SCRATCH/p13"
cat >"$SCRATCH/p13/run.sh" <<'S'
#!/bin/sh
case $2 in
a) (cd / && exec sleep 300) >/dev/null 2>&1 & ;;
b) sleep 300 >/dev/null 2>&1 & ;;
c) sleep 1 >/dev/null 2>&1 & ;;
d) sleep 300 >/dev/null 2>&1 & ;;
e) sh -c 'kill -STOP $$; exec sleep 300' >/dev/null 2>&1 & ;;
esac
echo $! >"$1.pid"; : >"$1.ready"
exit 6
S
chmod +x "$SCRATCH/p13/run.sh"
mkpkg p13 'run.sh %argv%'
now() { date +%s.%N; }
for c in a b c d e; do
  rm -f "$SCRATCH/m13.ready"
  t0=$(now)
  "$SCRATCH/p13.run" "$SCRATCH/m13" $c & s=$!
  if [ $c = d ]; then waitfor "$SCRATCH/m13.ready"; sleep 0.5; kill -TERM $s; fi
  wait $s; st=$?; t1=$(now)
  p=$(cat "$SCRATCH/m13.pid")
  printf '%s: status %s after %.2f s; leftover %s\n' $c $st "$(echo "$t1 - $t0" | bc)" "$(alive $p && echo "still running (cwd $(readlink /proc/$p/cwd))" || echo gone)"
  alive $p && kill -KILL $p
done
