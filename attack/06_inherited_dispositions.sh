#!/bin/sh
# Exit status and signal dispositions from odd parents: nohup (SIGHUP ignored), SIGCHLD
# ignored by the parent, SIGTERM ignored, a parent script killed while the stub runs.
. "$(dirname "$0")/lib.sh"
mkdir -p "$SCRATCH/p6"
cat >"$SCRATCH/p6/st.sh" <<'S'
#!/bin/sh
echo "dispositions: $(grep -E 'SigIgn|SigBlk' /proc/$$/status | tr '\n\t' '  ')"
[ -n "$1" ] && { : >"$1"; while [ ! -e "$1.go" ]; do sleep 0.02; done; }
exit 42
S
chmod +x "$SCRATCH/p6/st.sh"
mkpkg p6 'st.sh %argv%'
echo "plain:"; "$SCRATCH/p6.run"; echo "  status $?"
echo "nohup + HUP:"; nohup "$SCRATCH/p6.run" "$SCRATCH/m6a" >"$SCRATCH/m6a.out" 2>&1 & s=$!
waitfor "$SCRATCH/m6a"; kill -HUP $s; sleep 0.2; : >"$SCRATCH/m6a.go"; wait $s; echo "  status $? (42 expected: HUP ignored)"; cat "$SCRATCH/m6a.out"
echo "SIGCHLD ignored:"; python3 -c 'import signal,os,sys; signal.signal(signal.SIGCHLD, signal.SIG_IGN); os.execv(sys.argv[1], sys.argv[1:])' "$SCRATCH/p6.run"; echo "  status $?"
echo "SIGTERM ignored + TERM:"; (trap '' TERM; exec "$SCRATCH/p6.run" "$SCRATCH/m6b") & s=$!
waitfor "$SCRATCH/m6b"; kill -TERM $s; sleep 0.2; : >"$SCRATCH/m6b.go"; wait $s; echo "  status $? (42 expected)"
echo "parent script SIGKILLed:"; sh -c '"$1" "$2"; echo never' sh "$SCRATCH/p6.run" "$SCRATCH/m6c" >"$SCRATCH/m6c.out" 2>&1 & s=$!
waitfor "$SCRATCH/m6c"; kill -KILL $s; : >"$SCRATCH/m6c.go"; sleep 0.5; cat "$SCRATCH/m6c.out" | head -3
ls -d /tmp/sfxter_* 2>/dev/null && echo "  LEFT in /tmp"
echo done
