#!/usr/bin/env bash
# Prints why each test of the last CTest run in BUILD_DIR was skipped, and
# each part of a shell test, one line each ("skipped: TEST: reason"): CTest
# itself names a skipped test but shows its output only for failures.
#
#   bash tools/skipped.sh BUILD_DIR
set -euo pipefail
log="$1/Testing/Temporary/LastTest.log"
[[ -f $log ]] || exit 0
# GoogleTest writes "FILE:LINE: Skipped", the reason's lines, then
# "[  SKIPPED ] Suite.Name (N ms)"; the shell tests write one line,
# "SCRIPT: SKIPPED: reason", for each part they skip.
awk '
  /^[a-z_]+: SKIPPED: / {
    script = $1
    sub(/:$/, "", script)
    sub(/^[^:]*: SKIPPED: /, "")
    print "skipped: " script ": " $0
    next
  }
  / Skipped$/ { taking = 1; count = 0; next }
  taking && /^\[  SKIPPED \]/ {
    for (i = 0; i < count; ++i) print "skipped: " $4 ": " reason[i]
    taking = 0
    next
  }
  taking && NF { reason[count++] = $0 }
' "$log"
