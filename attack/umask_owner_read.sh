#!/usr/bin/env bash
# A normal user whose umask takes the owner's read bit (0400): the default run leaves
# its /tmp/sfxter_XXXXXX behind (mode d-wx------, holding archive.zip and the
# extraction directory), and with --sfx-extract-dir the run fails although the claim
# of the extraction directory means to mend such a umask (it opens the new directory
# for reading before it sets mode 0700, which the umask forbids).
. "$(dirname "$0")/common.sh"
mkdir -p "$scratch/home/x" && make_package "$scratch/home/pkg.run"
chown -R $USER_ID:$USER_ID "$scratch/home"
marker=$scratch/home/pkg.run
as_user sh -c 'umask 0400 && cd "$1" && ./pkg.run; echo "default run: status $?"; ./pkg.run --sfx-extract-dir x; echo "given directory: status $?"' sh "$scratch/home"
left=$(find /tmp -maxdepth 1 -name 'sfxter_*' -user $USER_ID -newer "$marker" 2>/dev/null)
[ -n "$left" ] && { echo "left behind: $left"; chmod -R u+rwx $left; rm -rf $left; echo "BROKE"; exit 1; }
echo "HELD"
