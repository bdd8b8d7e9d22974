#!/usr/bin/env bash
# The main job, end to end: set up, build the static 32-bit tools, make a package from
# examples/ and run it as a user would.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" stub32
tree="$root/build/stub32/src"
out="$root/build/demo"
mkdir -p "$out"

echo "== making the package"
"$tree/generator/kuv_fwsfx_gen" create --stub "$tree/sfx_stub" \
  --dir "$root/examples/payload" --ca-bundle "$root/examples/ca-bundle.crt" \
  --cmd 'fwupdate --cert %ca-bundle.crt% %current-dir% %argv%' \
  --extra-tool 'fwverify %device%' \
  -o "$out/fwupdate.run"
file "$out/fwupdate.run"
"$tree/generator/kuv_fwsfx_gen" info "$out/fwupdate.run"

echo
echo "== running it: ./fwupdate.run --yes 'two words' -d dev0"
status=0
(cd "$out" && ./fwupdate.run --yes 'two words' -d dev0) || status=$?
echo "== exit status: $status"
leftover=$(find /tmp -maxdepth 1 -name 'sfxter_*' -newer "$out/fwupdate.run" 2>/dev/null | wc -l)
echo "== temporary directories left under /tmp by this run: $leftover"
exit "$status"
