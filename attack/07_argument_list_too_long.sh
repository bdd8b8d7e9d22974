#!/bin/sh
# A huge argument list (each argument short, the command line over 128 KiB): the
# message, the hint, status 255, nothing left in /tmp. Run in a mount namespace with a
# private /tmp so other runs on the machine do not blur the check (needs root).
. "$(dirname "$0")/lib.sh"
mkdir -p "$SCRATCH/p7"; printf '#!/bin/sh\necho ran\n' >"$SCRATCH/p7/a.sh"; chmod +x "$SCRATCH/p7/a.sh"
mkpkg p7 'a.sh %argv%'
cp "$SCRATCH/p7.run" /dev/shm/attack2-p7.run
unshare -m sh -c '
mount --make-rprivate / && mount -t tmpfs none /tmp || exit 1
pkg=/dev/shm/attack2-p7.run
echo "50000 short arguments (150 KB line):"
python3 -c "import os,sys; os.execv(sys.argv[1],[sys.argv[1]]+[\"ab\"]*50000)" $pkg; echo "  status $?"
echo "arguments fit one argument, environment 2 MiB:"
python3 -c "import os,sys; e=dict(os.environ); [e.__setitem__(\"V%d\"%i,\"y\"*100000) for i in range(20)]; os.execve(sys.argv[1],[sys.argv[1]]+[\"x\"*60000],e)" $pkg 2>&1 | cut -c1-250; echo "  status $?"
echo "left in /tmp: [$(ls -A /tmp)]"
'
rm -f /dev/shm/attack2-p7.run
