# Shared helpers of the attack scripts: build packages with the real generator.
A2_ROOT=$(cd "$(dirname "$0")/.." && pwd)
STUB=$A2_ROOT/build/stub32/src/sfx_stub
GEN=$A2_ROOT/build/stub32/src/generator/kuv_fwsfx_gen
SCRATCH=${SCRATCH:-$(mktemp -d /tmp/attack2-XXXXXX)}
# mkpkg NAME CMD [EXTRA]: package $SCRATCH/NAME.run from the payload dir $SCRATCH/NAME
mkpkg() {
  if [ -n "$3" ]; then
    "$GEN" create --stub "$STUB" --dir "$SCRATCH/$1" --cmd "$2" --extra-tool "$3" -o "$SCRATCH/$1.run" >/dev/null || exit 99
  else
    "$GEN" create --stub "$STUB" --dir "$SCRATCH/$1" --cmd "$2" -o "$SCRATCH/$1.run" >/dev/null || exit 99
  fi
}
waitfor() { i=0; while [ ! -e "$1" ]; do i=$((i+1)); [ $i -gt 3000 ] && { echo "timeout waiting for $1"; return 1; }; sleep 0.01; done; }
alive() { kill -0 "$1" 2>/dev/null; }
