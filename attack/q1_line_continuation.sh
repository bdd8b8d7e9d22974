#!/bin/bash
# A backslash-newline (line continuation) inside "$(", "$((" or "<<": dash joins the
# two characters, the template scanner reads them apart. The placeholder then stands
# where dash runs code but the stub fills it in for another context. The generator reads
# the templates with the same scanner, so it writes such packages with status 0.
. "$(dirname "$0")/lib.sh"
ARG_Q="x'; touch $MARK; '"          # a single quote ends the escaping meant for "..."
ARG_S="\$(touch $MARK)"             # a plain command substitution

run() {  # run TEMPLATE ARG: a package from the generator if it takes the template, else by hand
  local template=$1 arg=$2 made=generator
  rm -f pkg.run
  if ! "$GEN" create -q --stub "$STUB" --zip payload.zip --cmd "$template" -o pkg.run 2>gen.err; then
    made="hand (generator refused: $(head -c 90 gen.err))"
    python3 "$MKPKG" "$STUB" payload.zip "$template" pkg.run
  fi
  ./pkg.run "$arg" >run.out 2>&1
  echo "   package by $made; stub status $?"
}

echo '1. "$\<newline>(" : command substitution inside double quotes'
run $'prog "$\\\n(echo %argv%)"' "$ARG_Q"; verdict 'bnl between $ and ( in double quotes'
echo '2. "<\<newline><" : a here-document the scanner does not see'
run $'prog <\\\n<E\n%argv%\nE' "$ARG_S"; verdict 'bnl between < and < (here-document body)'
echo '3. "$(\<newline>(" : arithmetic expansion the scanner does not see'
run $'prog $(\\\n(%argv%))' "$ARG_S"; verdict 'bnl between $( and ( (arithmetic)'
echo '4. the same in the extra-tool command, with the device value'
rm -f pkg.run
"$GEN" create -q --stub "$STUB" --zip payload.zip --cmd 'prog' --extra-tool $'prog <\\\n<E\n%device%\nE' -o pkg.run 2>gen.err
echo "   generator status $?"
./pkg.run -d "$ARG_S" >run.out 2>&1; echo "   stub status $?"; verdict 'bnl between < and < in --extra-tool, -d value'
echo "holes: $HOLES"
