# Shared by the attack scripts: the built stub and generator, a scratch directory under
# /tmp/attack3-*, a payload whose program prints its arguments one per line, and a
# marker file that a successful injection creates.
set -u
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
ATTACK=$ROOT/attack
STUB=$ROOT/build/stub32/src/sfx_stub
GEN=$ROOT/build/stub32/src/generator/kuv_fwsfx_gen
MKPKG=$ROOT/attack/mkpkg.py
[ -x "$STUB" ] && [ -x "$GEN" ] || { echo "build first: bash scripts/build.sh all" >&2; exit 2; }
SCRATCH=$(mktemp -d /tmp/attack3-XXXXXX)
trap 'rm -rf "$SCRATCH"' EXIT
MARK=$SCRATCH/INJECTED
cd "$SCRATCH"
cat > prog <<'EOS'
#!/bin/sh
for a; do printf '[%s]\n' "$a"; done
EOS
chmod 755 prog
zip -q -X payload.zip prog

# verdict: prints HOLE when the marker exists, else held.
verdict() {
  if [ -e "$MARK" ]; then echo "=> HOLE: $1"; rm -f "$MARK"; HOLES=$((HOLES + 1)); else echo "=> held: $1"; fi
}
HOLES=0
