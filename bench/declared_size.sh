#!/usr/bin/env bash
# An entry of about 1 KiB of deflate data whose records declare 1.4 GiB: the direct data
# path allocates and faults in the whole declared size of the output file (fallocate,
# MADV_POPULATE_WRITE) before one call of libdeflate finds the stream short. The run
# prints what minizip's stream prints ("ends after 1100 of ... bytes"), but takes seconds
# and the declared size in page cache and disk blocks. Deflate expands at most about
# 1032:1, so no intact entry declares more than that times its compressed size.
#   DECLARED  the declared size in MiB (default 1400)
# Usage: bench/declared_size.sh   (after scripts/build.sh stub32 native)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
gen=$root/build/native/src/generator/kuv_fwsfx_gen
stub=$root/build/stub32/src/sfx_stub
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/liar.zip" "${DECLARED:-1400}" <<'PY'
import struct, sys, zipfile
path, declared = sys.argv[1], int(sys.argv[2]) << 20
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
    info = zipfile.ZipInfo("tool"); info.external_attr = 0o100755 << 16; info.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(info, "#!/bin/sh\nexit 0\n")
    info = zipfile.ZipInfo("liar"); info.external_attr = 0o100644 << 16; info.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(info, "small text " * 100)
    info = zipfile.ZipInfo("pad"); info.external_attr = 0o100644 << 16
    z.writestr(info, b"\0" * (1 << 20))
data = bytearray(open(path, "rb").read())
for signature, size_at, name_length_at, name_at in ((b"PK\x03\x04", 22, 26, 30), (b"PK\x01\x02", 24, 28, 46)):
    at = data.find(signature)
    while at >= 0:
        length = struct.unpack_from("<H", data, at + name_length_at)[0]
        if bytes(data[at + name_at:at + name_at + length]) == b"liar":
            struct.pack_into("<I", data, at + size_at, declared)
        at = data.find(signature, at + 4)
open(path, "wb").write(bytes(data))
PY
"$gen" create -q --stub "$stub" --zip "$work/liar.zip" --cmd ./tool -o "$work/liar.run"
ls -l "$work/liar.run" | awk '{print "package: " $5 " bytes"}'
mkdir "$work/out"
/usr/bin/time -f "%e s elapsed, %M KiB peak resident (mostly the output file's pages)" \
  "$work/liar.run" --sfx-extract-dir "$work/out" --sfx-extract-only || true
