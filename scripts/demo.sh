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

echo "== making the package from examples/payload"
"$tree/generator/kuv_fwsfx_gen" create --stub "$tree/sfx_stub" \
  --dir "$root/examples/payload" --ca-bundle "$root/examples/ca-bundle.crt" \
  --cmd 'fwupdate --cert %ca-bundle.crt% %current-dir% %argv%' \
  --extra-tool 'fwverify %device%' \
  -o "$out/fwupdate.run"
file -b "$out/fwupdate.run"
echo
echo "== what the stub will read from its end, and what it will unpack"
"$tree/generator/kuv_fwsfx_gen" info "$out/fwupdate.run"
"$tree/generator/kuv_fwsfx_gen" list "$out/fwupdate.run"

echo
echo "== running it: ./fwupdate.run --yes 'two words' -d dev0"
status=0
(cd "$out" && ./fwupdate.run --yes 'two words' -d dev0) | tee "$out/run.log" || status=$?
echo "== exit status: $status"
# The packaged tool reports where it was unpacked; that directory must be gone now.
unpacked=$(sed -n 's/^fwupdate: unpacked in //p' "$out/run.log")
if [ -n "$unpacked" ] && [ ! -e "$(dirname "$unpacked")" ]; then
  echo "== $(dirname "$unpacked"), where it ran, has been removed"
else
  echo "== left behind: $(dirname "$unpacked")" >&2
  status=1
fi

echo
echo "== unpacking only, into a directory of our own: --sfx-extract-dir unpacked --sfx-extract-only"
rm -rf "$out/unpacked" && mkdir "$out/unpacked"
(cd "$out" && ./fwupdate.run --sfx-extract-dir unpacked --sfx-extract-only)
(cd "$out/unpacked" && find . -mindepth 1 | LC_ALL=C sort)
exit "$status"
