#!/bin/sh
# 11's hopper in the signal case, while a second local user (nobody) keeps N processes
# alive: the walk of /proc takes longer, and SIGKILL has to land on the hopper's PID of
# the moment.
. "$(dirname "$0")/lib.sh"
N=${N:-8000}
chmod 755 "$SCRATCH"; mkdir -m 1777 "$SCRATCH/pub"
setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/python3 -c '
import os, sys, signal, ctypes
for i in range(int(sys.argv[1])):
    if os.fork() == 0:
        ctypes.CDLL(None).prctl(1, 9, 0, 0, 0); signal.pause(); os._exit(0)
open(sys.argv[2], "w").close()
signal.pause()' "$N" "$SCRATCH/pub/ready" &
crowd=$!
waitfor "$SCRATCH/pub/ready"
echo "processes on the machine: $(ls -d /proc/[0-9]* | wc -l)"
SCRATCH=$SCRATCH LIMIT=${LIMIT:-40} "$(dirname "$0")/11_pid_hopper_never_ends.sh" 2>&1 | grep -v "^Command"
kill -KILL $crowd
