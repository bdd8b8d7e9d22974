#!/usr/bin/env bash
# Makes the seed corpora under fuzz/corpus/ with Info-ZIP zip: small archives of the
# kinds the stub meets (deflated, stored with directories, a link, zip64, encrypted,
# unsafe names); two written by hand whose end records count the classic maximum of
# 0xffff entries while the central directory holds more (5 MiB each, so they go to
# corpus/fuzz_extract_large, which scripts/fuzz.sh runs whole but does not mutate);
# packages' tails (archive + trailer) for the trailer target; and command lines for the
# command-line target.
# The output is committed; run this again only to change the seeds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC
umask 022

extract="$here/corpus/fuzz_extract"
trailer="$here/corpus/fuzz_trailer"
extract_large="$here/corpus/fuzz_extract_large"
command_line="$here/corpus/fuzz_command_line"
rm -rf "$extract" "$extract_large" "$trailer" "$command_line"
mkdir -p "$extract" "$extract_large" "$trailer" "$command_line"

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

# Entries in independent pieces, with true and lying indexes.
python3 "$here/make_piece_seeds.py" "$extract"

# 65537 stored directory entries "d/" behind an end record that counts 0xffff, as writers
# without zip64 records store a larger count; with the zip64 argument, a zip64 end record
# counting 0xffff too. Extraction walks past the count to the end of the central directory.
full_count() {  # [zip64]
  perl -e '
    my ($zip64, $n, $name) = ($ARGV[0] eq "zip64", 65537, "d/");
    my ($time, $date) = (25541, 21199);  # 2021-06-15 12:30:10
    my ($local, $central) = ("", "");
    for my $i (0 .. $n - 1) {
      $central .= pack("VvvvvvvVVVvvvvvVV", 0x02014b50, 0x031e, 20, 0, 0, $time, $date, 0, 0, 0,
                       length $name, 0, 0, 0, 0, (040755 << 16) | 0x10, length $local) . $name;
      $local .= pack("VvvvvvVVVvv", 0x04034b50, 20, 0, 0, $time, $date, 0, 0, 0, length $name, 0) . $name;
    }
    my $end64 = "";
    if ($zip64) {
      my $at = length($local) + length($central);
      $end64 = pack("VQ<vvVVQ<Q<Q<Q<", 0x06064b50, 44, 0x032d, 45, 0, 0, 0xffff, 0xffff,
                    length $central, length $local)
             . pack("VVQ<V", 0x07064b50, 0, $at, 1);
    }
    print $local, $central, $end64,
          pack("VvvvvVVv", 0x06054b50, 0, 0, 0xffff, 0xffff, length $central, length $local, 0);
  ' "${1:-classic}"
}
full_count >"$extract_large/full_count.zip"
full_count zip64 >"$extract_large/full_count_zip64.zip"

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

# Command lines: the template's instruction bytes, the start directory, the extraction
# directory's name and the arguments, NUL-separated (see fuzz/fuzz_command_line.cpp).
# Instructions "0".."?" are blank, %argv%, %current-dir%, %ca-bundle.crt%, %device%,
# single quote, double quote, a literal (or, as "7q", the word alias), an escape, an
# escaped placeholder, "$" and a placeholder, backquotes, ${NOPE:-...}, "$(...)", $((1))
# and a comment.
seed() {  # name fields...
  local name=$1
  shift
  local first=1
  for field in "$@"; do
    [ "$first" = 1 ] || printf '\0'
    printf '%s' "$field"
    first=0
  done >"$command_line/$name"
}
seed plain '03020' 'home/u' 'pkg' '-y' '--quiet'
seed double_quotes '61606051506260' 'start $(c)' 'pkg' 'two words' '$(c)' "it's"
seed single_quotes '5150525053' "it's" "x'y" 'a b' "'" "'\\''"
seed device '406146051540' 'u' 'dev' '-d' 'dev `c` "x"' '--sfx-no-pause'
seed not_filled '91:2;1<00=1>0102' 'a\b' 'pkg' '$(c)' '`c`'
seed comment '10?1230' 's' 'pkg' "line
c" '"'
seed escapes "8'8\"8\\8\$08 186" 'a"b' "c'd" 'x;c;' '|c' '&c&'
seed placeholders_inside '1061605' '%ca-bundle.crt%' '%current-dir%' '%argv%' 'a %current-dir% b' '%device%'
seed launcher_options '1' 's' 'p' '--sfx-extract-dir' 'x y' '-d' '--sfx-no-pause' '--dev' '$(c)'
seed alias '1037q3' 's' 'pkg' 'alias' 'q=x'
