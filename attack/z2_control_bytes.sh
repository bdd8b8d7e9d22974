#!/bin/bash
# Entry names holding terminal control bytes. (1) create's warnings and errors print entry
# names raw: "Entry '%s' records no Unix mode", "has mode 0", "has an unsafe name",
# "is encrypted", "is compressed with". (2) The stub's and list's escaping covers bytes
# below 0x20 and 0x7f only: C1 controls (0x80-0x9f, and U+0080-U+009F written in UTF-8,
# which the Linux console and xterm act on: U+009B is CSI) reach the terminal as they are.
. "$(dirname "$0")/lib.sh"
python3 - <<EOS
import sys; sys.path.insert(0, '$ROOT/attack')
from zipcraft import Entry, build
prog = open('prog', 'rb').read()
esc = b'\x1b]0;OWNED\x07\x1b[2J\x1b[31m'
open('nomode.zip', 'wb').write(build([Entry('prog', prog), Entry(b'a' + esc, b'x', made_by=0x0014, mode=0)]))
open('unsafe.zip', 'wb').write(build([Entry('prog', prog), Entry(b'../' + esc, b'x')]))
open('crypt.zip', 'wb').write(build([Entry('prog', prog), Entry(b'c' + esc, b'x', flag=1)]))
open('bzip.zip', 'wb').write(build([Entry('prog', prog), Entry(b'b' + esc, b'x', method=12)]))
c1 = '\u009b2J\u009b31mC1'.encode('utf-8') + b'\x9b2J'
open('c1.zip', 'wb').write(build([Entry('prog', prog), Entry(b'../' + c1, b'x')]))
EOS
raw() { grep -c $'\x1b' "$1"; }
for z in nomode unsafe crypt bzip; do
  rm -f g.run; "$GEN" create --stub "$STUB" --zip $z.zip --cmd 'prog %argv%' -o g.run >gen.out 2>&1
  echo "create --zip $z.zip: status $?; ESC bytes on the terminal: $(raw gen.out)"
  od -c gen.out | head -3 | sed 's/^/   /'
  [ "$(raw gen.out)" -gt 0 ] && : > "$MARK"; verdict "raw name in create's message ($z)"
done
python3 "$MKPKG" "$STUB" c1.zip 'prog %argv%' c1.run
./c1.run >run.out 2>&1; echo "stub on a name with C1 controls: status $?"
od -c run.out | head -3 | sed 's/^/   /'
grep -q $'\xc2\x9b' run.out && : > "$MARK"; verdict "C1 control (CSI, U+009B) unescaped in the stub's 'skipping' line"
"$GEN" list c1.run >list.out 2>&1
grep -q $'\xc2\x9b' list.out && : > "$MARK"; verdict "C1 control unescaped in list"
echo "holes: $HOLES"
