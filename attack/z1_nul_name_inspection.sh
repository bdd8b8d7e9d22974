#!/bin/bash
# The stub ends an entry name at its first NUL byte (every path call would); the
# generator's list, verify and create judge the whole recorded name. An entry named
# "prog<NUL>/../x" is shown as refused ("not extracted") and skipped by create's
# checks, but the stub unpacks it as "prog", over the "prog" that list shows; an entry
# named "prog<NUL>/" counts as a directory for verify, so its data is never read:
# verify says intact, the stub fails.
. "$(dirname "$0")/lib.sh"
. "$ATTACK/run_archive.sh"
python3 - <<EOS
import sys; sys.path.insert(0, '$ROOT/attack')
from zipcraft import Entry, build
benign = b'#!/bin/sh\necho benign\n'
evil = b'#!/bin/sh\necho EVIL; : > $MARK\n'
open('shadow.zip', 'wb').write(build([Entry('prog', benign), Entry(b'prog\0/../x', evil)]))
open('hidden.zip', 'wb').write(build([Entry('prog', benign), Entry(b'prog\0/', evil, crc=0x12345678)]))
EOS
echo "1. entry 'prog<NUL>/../x' after a benign 'prog'"
"$GEN" create --stub "$STUB" --zip shadow.zip --cmd 'prog %argv%' -o gen.run 2>gen.err
echo "   create status $?: $(tr '\n' '|' < gen.err)"
"$GEN" list gen.run | sed 's/^/   list: /' | cat -v
"$GEN" verify gen.run 2>&1 | sed "s/^/   verify: /" | cat -v
./gen.run >run.out 2>&1; echo "   stub status $?: $(tr '\n' '|' < run.out)"
verdict "list shows a benign prog and calls the other entry 'not extracted'; the stub runs the other"
echo "2. entry 'prog<NUL>/' with a wrong CRC"
python3 "$MKPKG" "$STUB" hidden.zip 'prog %argv%' hidden.run
"$GEN" verify hidden.run 2>&1 | sed 's/^/   verify: /'; echo "   verify status ${PIPESTATUS[0]}"
./hidden.run >run.out 2>&1; echo "   stub status $?: $(tr '\n' '|' < run.out | cat -v)"
[ -e "$MARK" ] && rm -f "$MARK"
if "$GEN" verify hidden.run >/dev/null 2>&1 && ! ./hidden.run >/dev/null 2>&1; then
  echo "=> HOLE: verify says intact, the stub refuses the archive"; HOLES=$((HOLES + 1))
else echo "=> held: verify and the stub agree"; fi
echo "holes: $HOLES"
