#!/bin/bash
# A package whose file name is "archive.zip.run" gets the extraction directory name
# "archive.zip", the name the carved archive takes in the same working directory: every
# run fails with 252 and tells the user to remove a file that the run itself made.
. "$(dirname "$0")/lib.sh"
"$GEN" create -q --stub "$STUB" --zip payload.zip --cmd 'prog %argv%' -o archive.zip.run
./archive.zip.run hello >run.out 2>&1; status=$?
echo "status $status: $(tr '\n' '|' < run.out)"
[ $status -eq 252 ] && : > "$MARK"; verdict 'a package named archive.zip.run cannot run'
echo "holes: $HOLES"
