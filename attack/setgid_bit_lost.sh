#!/usr/bin/env bash
# An empty directory of the caller's at DIR/<name> is adopted, closed to mode 0700 for
# the run and given "its mode back" at the end. A caller who is not a member of the
# directory's group (a directory an administrator made for them, chown user:www-data,
# chmod 2775) loses the set-group-ID bit: the kernel clears it on every chmod such a
# caller makes, so the mode put back is 0775, not 2775.
. "$(dirname "$0")/common.sh"
mkdir "$scratch/home" && make_package "$scratch/home/site.run"
mkdir "$scratch/home/site"
chown -R $USER_ID:$USER_ID "$scratch/home"
chown $USER_ID:0 "$scratch/home/site" && chmod 2775 "$scratch/home/site"
before=$(stat -c %a "$scratch/home/site")
as_user "$scratch/home/site.run" --sfx-extract-dir "$scratch/home"
status=$?
after=$(stat -c %a "$scratch/home/site")
echo "status $status; mode of the user's directory before $before, after $after"
[ "$before" = "$after" ] && { echo "HELD"; exit 0; }
echo "BROKE: the directory's mode was not given back"; exit 1
