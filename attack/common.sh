#!/usr/bin/env bash
# Shared set-up for the attack scripts: a scratch directory of the script's own under
# /tmp, a package made by the real generator from the real stub, and a second user.
set -u
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
stub=$repo/build/stub32/src/sfx_stub
gen=$repo/build/stub32/src/generator/kuv_fwsfx_gen
[ -x "$stub" ] && [ -x "$gen" ] || { echo "build first: bash scripts/build.sh all" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "run as root" >&2; exit 2; }
scratch=$(mktemp -d /tmp/attack1-XXXXXX)
chmod 0755 "$scratch"
trap 'rm -rf "$scratch"' EXIT
# A user with no entry in the password file: a normal user, not root.
USER_ID=4242
as_user() { setpriv --reuid=$USER_ID --regid=$USER_ID --clear-groups "$@"; }
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }
# make_package OUT: a package whose program prints where it ran.
make_package() {
  local payload=$scratch/payload.$$
  mkdir -p "$payload"
  printf '#!/bin/sh\necho "tool ran in $(pwd)"\n' >"$payload/tool"
  chmod 0755 "$payload/tool"
  echo CERT >"$payload/ca-bundle.crt"
  "$gen" create -q --stub "$stub" --dir "$payload" --cmd 'tool %argv%' -o "$1" || exit 2
  rm -rf "$payload"
}
