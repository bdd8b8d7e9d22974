#!/bin/bash
# The %argv% pass fills in the arguments for where they stand at that time; the
# %current-dir% pass then inserts text that ends in a blank, so a "#" right behind
# %current-dir% begins a comment only from then on. The arguments were written for an
# unquoted word (a line end kept inside single quotes), and in the comment that line end
# ends the comment: the rest of the argument runs. The generator warns (glued
# placeholder) and writes the package with status 0.
. "$(dirname "$0")/lib.sh"
for template in 'prog %current-dir%#%argv%' 'prog %argv%#%argv%'; do
  rm -f pkg.run
  "$GEN" create --stub "$STUB" --zip payload.zip --cmd "$template" -o pkg.run 2>gen.err
  echo "template: $template   generator status $? ($(grep -c . gen.err) warning line(s))"
  if [ "$template" = 'prog %current-dir%#%argv%' ]; then
    ./pkg.run $'\n'"touch $MARK"$'\n' >run.out 2>&1
  else  # the last argument is the placeholder's name: the %current-dir% pass fills it
    ./pkg.run $'\n'"touch $MARK"$'\n' %current-dir% >run.out 2>&1
  fi
  echo "   stub status $?"; verdict "$template"
done
echo "holes: $HOLES"
