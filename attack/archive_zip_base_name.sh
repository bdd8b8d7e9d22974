#!/usr/bin/env bash
# A package whose base name is "archive.zip" (file archive.zip.run) cannot run: its
# extraction directory takes the archive's name, and the run then tells the user to
# remove an entry of a temporary directory that the stub made itself a moment ago.
. "$(dirname "$0")/common.sh"
make_package "$scratch/archive.zip.run"
cd "$scratch" && ./archive.zip.run
status=$?
echo "status $status"
ls -d /tmp/sfxter_* 2>/dev/null | while read -r d; do [ -O "$d" ] && [ "$d" -nt "$scratch/archive.zip.run" ] && echo "left: $d"; done
[ $status = 0 ] && { echo "HELD"; exit 0; }
echo "BROKE: the package cannot run, and the message names a path the stub made"; exit 1
