#!/bin/bash
# Held: start directory, package name (extraction directory) and --sfx-extract-dir path
# holding quotes, $(), backquotes, ";", "#", line ends and placeholder names, with every
# placeholder bare, in single quotes, in double quotes and in a comment; -d values alike.
. "$(dirname "$0")/lib.sh"
mkdir bin; printf '#!/bin/sh\n: > "%s"\n' "$MARK" > bin/pwnmark; chmod 755 bin/pwnmark
export PATH=$SCRATCH/bin:$PATH
H=$'q\'"$(pwnmark)`pwnmark`;pwnmark;#\npwnmark\n %ca-bundle.crt% %argv% %current-dir%'
T=$'prog %ca-bundle.crt% \'%ca-bundle.crt%\' "%ca-bundle.crt%" %current-dir% \'%current-dir%\' "%current-dir%" %argv% \'%argv%\' "%argv%" # %ca-bundle.crt% %current-dir% %argv%\n:'
E=$'prog %device% \'%device%\' "%device%" # %device%\n:'
mkdir -p "start$H" "dest$H"; chmod 755 "dest$H"
python3 "$MKPKG" "$STUB" payload.zip "$T" "pkg$H.run" "$E"
cd "start$H"
"../pkg$H.run" '$(pwnmark)' "';pwnmark;'" '"$(pwnmark)"' $'\npwnmark\n' -d "$H" >../run.out 2>&1; echo "default directory: status $?"
grep -q "Executing cmd" ../run.out || echo "   (the extra tool did not run)"
verdict 'hostile start directory, package name, arguments and -d value'
"../pkg$H.run" --sfx-extract-dir "$SCRATCH/dest$H" '$(pwnmark)' -d "$H" >../run.out 2>&1; echo "--sfx-extract-dir: status $?"
verdict 'hostile --sfx-extract-dir path'
echo "holes: $HOLES"
