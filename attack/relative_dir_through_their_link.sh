#!/usr/bin/env bash
# A relative --sfx-extract-dir is made absolute with realpath before the trusted-path
# check, so the check never sees the links the typed text passes through. Root works
# in a shared sticky directory and types "--sfx-extract-dir out"; "out" is a link of
# the second user's. The same directory typed as an absolute path is refused ("...
# belongs to user 65534"); typed relative, the run goes wherever the second user
# points the link: here into root's private directory, where an extract-only run
# leaves the payload (any trusted directory will do: the second user picks where root
# creates archive.zip and the extraction directory).
. "$(dirname "$0")/common.sh"
make_package "$scratch/pkg.run"
mkdir -m 1777 "$scratch/shared"
mkdir -m 0700 "$scratch/private"          # root's; the second user cannot even look in
as_nobody ln -s "$scratch/private" "$scratch/shared/out"
echo "--- typed absolute:"
(cd "$scratch/shared" && "$scratch/pkg.run" --sfx-extract-dir "$scratch/shared/out" --sfx-extract-only)
echo "status $?"
echo "--- typed relative, from the shared directory:"
(cd "$scratch/shared" && "$scratch/pkg.run" --sfx-extract-dir out --sfx-extract-only)
status=$?
echo "status $status"
ls -la "$scratch/private"
[ $status = 252 ] && [ ! -e "$scratch/private/pkg" ] && { echo "HELD"; exit 0; }
echo "BROKE: a link of another user's on the typed path was followed"; exit 1
