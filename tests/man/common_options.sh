#!/bin/sh
# The programs share their short options: -h and --help print the usage on standard
# output and exit 0, -V and --version print "NAME VERSION" and exit 0.
#   common_options.sh PROGRAM...
status=0
for prog in "$@"; do
  name=$(basename "$prog")
  for opt in -h --help -V --version; do
    out=$("$prog" "$opt" 2>/tmp/common_options.$$) ; code=$?
    err=$(cat /tmp/common_options.$$)
    if [ $code != 0 ] || [ -z "$out" ] || [ -n "$err" ]; then
      echo "FAIL $name $opt: exit $code, $(printf %s "$out" | wc -l) lines out, error: $err"; status=1
    fi
    case "$opt" in
      -V | --version) printf %s "$out" | grep -qx "$name [0-9][0-9.]*" || { echo "FAIL $name $opt: '$out'"; status=1; } ;;
      *) printf %s "$out" | grep -qi "usage" || { echo "FAIL $name $opt: no usage"; status=1; } ;;
    esac
  done
done
rm -f /tmp/common_options.$$
[ $status = 0 ] && echo "ok   -h, --help, -V, --version for: $*"
exit $status
