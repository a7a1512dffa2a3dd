#!/usr/bin/env bash
# What --replay-gain adds to a run on real music: the seven tracks of the
# music archive (default settings: two passes, no fade) in FORMAT on the
# default workers, with and without --replay-gain, timed in pairs back to
# back (the order alternating), so that the machine's drift falls on both.
# Prints each pair, the ratio of the summed times and the median ratio.
# Run it under `taskset -c 0` or `taskset -c 0,1` for one core or two: the
# workers default to the cores the process may use.
#   usage: bench/replay_gain_cost.sh [BUILD_DIR] [PAIRS] [FORMAT]
#          (build/release, 20, flac; FORMAT as --format takes it)
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
build="${1:-$root/build/release}"
pairs="${2:-20}"
format="${3:-flac}"
music_archive
tool="$build/kelbo2wav"


run() {  # seconds of one run with the given extra arguments
  local start
  start=$(now)
  "$tool" --archive="$archive" --output-dir="$work" --format="$format" -q "$@"
  awk -v start="$start" -v end="$(now)" 'BEGIN { printf "%.3f", end - start }'
}

run >/dev/null  # the archive into the page cache, the outputs' blocks allocated
printf '%d cores; seconds of wall clock: %s, %s --replay-gain, ratio\n' "$(nproc)" "$format" "$format"
: >"$work/pairs"
for ((i = 0; i < pairs; i++)); do
  if ((i % 2 == 0)); then
    plain=$(run)
    gain=$(run --replay-gain)
  else
    gain=$(run --replay-gain)
    plain=$(run)
  fi
  echo "$plain $gain" | tee -a "$work/pairs"
done
median=$(awk '{ print $2 / $1 }' "$work/pairs" | sort -g |
  awk '{ r[NR] = $1 } END { print NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2 }')
awk -v median="$median" '{ a += $1; b += $2 }
  END { printf "summed: %.3f s and %.3f s, ratio %.3f; median ratio %.3f\n", a, b, b / a, median }' \
  "$work/pairs"
