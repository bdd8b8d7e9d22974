#!/bin/bash
# dash expands aliases in "sh -c" text, line by line; an alias whose value opens a quote
# moves the quoting of everything behind its use. The scanner reads the placeholder as
# unquoted, dash reads it inside single quotes, so the argument's own quotes end them.
# The generator writes the package with status 0 and no warning.
. "$(dirname "$0")/lib.sh"
template=$'prog\nalias q="prog \'"\nq %argv%\''
rm -f pkg.run
"$GEN" create --stub "$STUB" --zip payload.zip --cmd "$template" -o pkg.run 2>gen.err
echo "generator status $? ($(grep -c . gen.err) warning line(s))"
./pkg.run "\$(touch $MARK)" >run.out 2>&1
echo "stub status $?"; verdict 'alias whose value opens a single quote'
echo "holes: $HOLES"
