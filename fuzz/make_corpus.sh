#!/usr/bin/env bash
# Makes the seed corpora under fuzz/corpus/ with Info-ZIP zip: small archives of the
# kinds the stub meets (deflated, stored with directories, a link, zip64, encrypted,
# unsafe names) and packages' tails (archive + trailer) for the trailer target.
# The output is committed; run this again only to change the seeds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC
umask 022

extract="$here/corpus/fuzz_extract"
trailer="$here/corpus/fuzz_trailer"
rm -rf "$extract" "$trailer"
mkdir -p "$extract" "$trailer"

payload="$work/payload"
mkdir -p "$payload/tools" "$payload/firmware"
printf 'CERTIFICATE\n' >"$payload/ca-bundle.crt"
printf '#!/bin/sh\necho updated "$@"\n' >"$payload/tools/fwupdate"
printf 'image 1.2.3\n%.0s' 1 2 3 4 >"$payload/firmware/image.bin"
chmod 0644 "$payload/ca-bundle.crt" "$payload/firmware/image.bin"
chmod 0755 "$payload/tools/fwupdate"
ln -s ../ca-bundle.crt "$payload/firmware/link"
find "$payload" -exec touch -h -d '2021-06-15 12:30:10' {} +

cd "$payload"
zip -q -X -D "$extract/deflated.zip" ca-bundle.crt tools/fwupdate firmware/image.bin
zip -q -X -0 -r "$extract/stored_with_dirs.zip" tools firmware/image.bin ca-bundle.crt
zip -q -X -y "$extract/symlink.zip" firmware/link ca-bundle.crt
zip -q -X -D -fz "$extract/zip64.zip" ca-bundle.crt tools/fwupdate
zip -q -X -D -P secret "$extract/encrypted.zip" ca-bundle.crt
# Unsafe names: same-length renames in the local and central headers of a good archive.
mkdir -p aa bb
printf 'x\n' >aa/x
printf 'y\n' >bb/y
touch -d '2021-06-15 12:30:10' aa/x bb/y
zip -q -X -D "$work/names.zip" aa/x bb/y ca-bundle.crt
perl -0777 -pe 's{aa/x}{../x}g; s{bb/y}{/b/y}g' "$work/names.zip" >"$extract/unsafe_names.zip"

# Tails of packages: the archive, the command section, the length, an optional
# extra-tool section and the version section.
field() {  # text size
  printf '%s' "$1"
  head -c $(($2 - ${#1})) /dev/zero
}
length() {  # big-endian 32-bit
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 >> 24 & 255)) $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)))"
}
tail_of() {  # archive command extra-tool layout-version
  local archive=$1
  cat "$archive"
  field "$2" 256
  length "$(stat -c %s "$archive")"
  if [ -n "$3" ]; then
    field KUVO_EXTRA_TOOL_PATT: 32
    field "$3" 256
  fi
  field KUVO_VERSION_PATT: 32
  field "$4" 8
}
tail_of "$extract/deflated.zip" 'tools/fwupdate --cert %ca-bundle.crt% %argv%' '' 2.0 >"$trailer/plain"
tail_of "$extract/deflated.zip" 'tools/fwupdate %argv%' 'tools/fwupdate --verify %device%' 2.0 >"$trailer/extra_tool"
{ cat "$trailer/plain"; printf 'trailing bytes after the version section\n'; } >"$trailer/trailing_bytes"
tail_of "$extract/stored_with_dirs.zip" 'tools/fwupdate' '' 2.1 >"$trailer/other_version"
