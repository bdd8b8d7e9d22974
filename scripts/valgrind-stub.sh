#!/bin/sh
# Stands in for the stub image when the end-to-end tests run under valgrind: a package
# made from this script (script + archive + trailer) runs as the stub named by
# SFX_VALGRIND_STUB with its archive and trailer, under memcheck. valgrind runs the
# client by the path it is given, so the client's argv[0] and /proc/self/exe both name
# the rebuilt package, which keeps its name; the copy lies beside the package (or under
# /tmp where that is not writable) and goes when the run ends.
# A memcheck error or a leak ends the run with 99.
real=${SFX_VALGRIND_STUB:?SFX_VALGRIND_STUB names the stub to run under valgrind}
end=$(grep -a -b -m 1 '^#END-OF-VALGRIND-WRAPPER$' "$0" | cut -d: -f1)
if [ -z "$end" ]; then
  echo "valgrind-stub: no end marker in $0" >&2
  exit 98
fi
dir=$(mktemp -d -p "$(dirname "$0")" .vg-XXXXXX 2>/dev/null || mktemp -d)
copy="$dir/$(basename "$0")"
{ cat "$real" && tail -c +$((end + 26)) "$0"; } >"$copy" && chmod 0755 "$copy" || exit 98
TMPDIR="$dir" valgrind --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,possible \
  --vgdb=no -q "$copy" "$@"
status=$?
rm -rf "$dir"
exit $status
#END-OF-VALGRIND-WRAPPER
