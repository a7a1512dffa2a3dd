#!/usr/bin/env bash
# Prints why each test of the last CTest run in BUILD_DIR was skipped, one
# line each ("skipped: TEST: reason"): CTest itself names a skipped test but
# shows its output only for failures.
#
#   bash tools/skipped.sh BUILD_DIR
set -euo pipefail
log="$1/Testing/Temporary/LastTest.log"
[[ -f $log ]] || exit 0
# GoogleTest writes "FILE:LINE: Skipped", the reason's lines, then
# "[  SKIPPED ] Suite.Name (N ms)".
awk '
  / Skipped$/ { taking = 1; count = 0; next }
  taking && /^\[  SKIPPED \]/ {
    for (i = 0; i < count; ++i) print "skipped: " $4 ": " reason[i]
    taking = 0
    next
  }
  taking && NF { reason[count++] = $0 }
' "$log"
