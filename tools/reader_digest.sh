#!/bin/sh
# applyread's text, CSV and JSON output and exit codes over a folder of forms (run_digest's) and
# the reader's test fixtures, into one file, for comparing two builds with cmp.
#   tools/reader_digest.sh APPLYREAD FORMS_DIR FIXTURES_DIR OUT
set -u
R=$1 F=$2 X=$3 O=$4
: > "$O"
for mode in "" --csv --json; do
  for args in "-r $F" "-r ." "mailbox/coder.frm other_key.frm short.frm bad_role.frm missing.frm"; do
    echo "== applyread $mode $args" >> "$O"
    # shellcheck disable=SC2086
    (cd "$X" && "$R" --key 0xA7 $mode $args >> "$O" 2>&1; echo "exit $?" >> "$O")
  done
done
(cd "$X" && "$R" --help >> "$O" 2>&1; echo "exit $?" >> "$O")
