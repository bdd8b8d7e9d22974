#!/usr/bin/env bash
# The package "pkg" (no extension) run with --sfx-extract-dir ./ from its own
# directory: DIR/<name> is the package itself. It is kept (good), but the refusal tells
# the user to remove it: "pkg already exists and is not an empty directory; remove it,
# or choose another directory". The same advice names a temporary directory's entry
# that the stub made itself when the base name is "archive.zip" (archive_zip_base_name.sh).
. "$(dirname "$0")/common.sh"
make_package "$scratch/pkg"
cd "$scratch" && err=$(./pkg --sfx-extract-dir ./ 2>&1 >/dev/null); status=$?
echo "status $status: $err"
[ -x "$scratch/pkg" ] || { echo "BROKE: the package is gone"; exit 1; }
case $err in *"remove it"*) echo "BROKE (message): the advice is to remove the package itself"; exit 1 ;; esac
echo HELD
