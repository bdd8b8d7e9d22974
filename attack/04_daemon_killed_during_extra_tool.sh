#!/bin/sh
# The main command starts a service away from the extraction directory (left alone by
# design: "a daemon started elsewhere is left running"). It stays the stub's child (the
# stub is a subreaper). A SIGTERM that comes while the extra-tool command runs is sent to
# every descendant, the service included, and the stub waits for it and SIGKILLs it.
. "$(dirname "$0")/lib.sh"
mkdir -p "$SCRATCH/p4"
cat >"$SCRATCH/p4/main.sh" <<'S'
#!/bin/sh
(cd / && trap 'echo service got TERM >>/tmp/attack2-p4.log; exit 0' TERM; sleep 300 & wait) >/dev/null 2>&1 &
echo $! >/tmp/attack2-p4.daemon
exit 0
S
cat >"$SCRATCH/p4/extra.sh" <<'S'
#!/bin/sh
: >/tmp/attack2-p4.extra
sleep 30
S
chmod +x "$SCRATCH/p4/main.sh" "$SCRATCH/p4/extra.sh"
rm -f /tmp/attack2-p4.*
mkpkg p4 'main.sh' 'extra.sh'
"$SCRATCH/p4.run" >/dev/null 2>&1 &
stub=$!
waitfor /tmp/attack2-p4.extra || exit 1
d=$(cat /tmp/attack2-p4.daemon)
echo "service $d parent: $(awk '{print $4}' /proc/$d/stat) (stub $stub)"
kill -TERM $stub; wait $stub; echo "stub status $?"
sleep 0.3
if alive $d; then echo "HELD: service $d still runs"; kill $d; else echo "BROKE: the service started by the main command was ended: $(cat /tmp/attack2-p4.log)"; fi
rm -f /tmp/attack2-p4.*
