#!/bin/sh
# Runs a command and checks its exit code and that standard output and standard error each have
# a line matching a pattern (extended grep; "^$" on an empty stream means "nothing at all").
# Standard input comes from the file CHECK_STDIN when that is set, else from /dev/null.
#   check_cli.sh CODE OUT_PATTERN ERR_PATTERN COMMAND...
code=$1 out_pattern=$2 err_pattern=$3
shift 3
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
"$@" <"${CHECK_STDIN:-/dev/null}" >"$out" 2>"$err"
got=$?
fail=0
matches() {  # FILE PATTERN
  if [ "$2" = '^$' ]; then [ ! -s "$1" ]; else grep -Eq -- "$2" "$1"; fi
}
[ "$got" -eq "$code" ] || { echo "exit code $got, expected $code"; fail=1; }
matches "$out" "$out_pattern" || { echo "standard output does not match $out_pattern:"; cat "$out"; fail=1; }
matches "$err" "$err_pattern" || { echo "standard error does not match $err_pattern:"; cat "$err"; fail=1; }
exit $fail
