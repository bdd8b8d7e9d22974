#!/usr/bin/env bash
# A normal user (not root) with the usual umask 002 of user-private-group systems
# makes ~/work (mode 0775, group = the user's own group, no other member) and runs a
# package with --sfx-extract-dir ~/work. The run is refused: "other users may write
# to ~/work". Nobody but the user can; before the trusted-path check this worked.
. "$(dirname "$0")/common.sh"
mkdir -p "$scratch/home/u" && make_package "$scratch/home/u/pkg.run"
chown -R $USER_ID:$USER_ID "$scratch/home/u" && chmod 0750 "$scratch/home/u"
as_user sh -c 'umask 002 && cd "$1" && mkdir work && ./pkg.run --sfx-extract-dir work' sh "$scratch/home/u"
status=$?
echo "status $status; ~/work is $(stat -c '%a %u:%g' "$scratch/home/u/work")"
[ $status = 0 ] && { echo "HELD"; exit 0; }
echo "BROKE: a directory only its owner can write to was refused"; exit 1
