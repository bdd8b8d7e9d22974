# run_archive ZIP [ARGS...]: packs ZIP with the template "prog %argv%" by hand, runs it with
# --sfx-extract-dir $SCRATCH/x, prints the status, the output, and what stayed behind.
run_archive() {
  local zip=$1; shift
  rm -rf "$SCRATCH/x" pkg.run; mkdir -m 700 "$SCRATCH/x"
  python3 "$MKPKG" "$STUB" "$zip" 'prog %argv%' pkg.run
  ./pkg.run --sfx-extract-dir "$SCRATCH/x" "$@" >run.out 2>&1
  STATUS=$?
  echo "   stub status $STATUS; output: $(head -c 300 run.out | cat -v | tr '\n' '|')"
}
