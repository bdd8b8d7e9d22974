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
# valgrind's own messages go to a log, so that they cannot mix with the stub's output;
# it warns of system calls it does not know, such as pidfd_open, which the stub tries and
# then does without: no error, and dropped.
log="$dir/valgrind.log"
TMPDIR="$dir" valgrind --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,possible \
  --vgdb=no -q --log-file="$log" "$copy" "$@"
status=$?
grep -v -E -e '^--[0-9]+-- (WARNING: unhandled [a-z0-9-]+ syscall: [0-9]+|You may be able to write your own handler\.)$' \
  -e '^--[0-9]+-- (Read the file README_MISSING_SYSCALL_OR_IOCTL\.|Nevertheless we consider this a bug\.  Please report)$' \
  -e '^--[0-9]+-- it at http://valgrind\.org/support/bug_reports\.html\.$' "$log" >&2
rm -rf "$dir"
exit $status
#END-OF-VALGRIND-WRAPPER
