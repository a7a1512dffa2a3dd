#!/usr/bin/env bash
# What music of a given length costs: an hour of track 1 as WAV
# (--length=1h, one worker) against writing as many bytes of zeros with dd
# into the same folder, timed in pairs back to back (the order alternating)
# so that the machine's drift falls on both; then the FLAC time per hour of
# music, one core.
#   usage: bench/length_cost.sh [BUILD_DIR] [PAIRS]   (build/release, 10)
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
build="${1:-$root/build/release}"
pairs="${2:-10}"
music_archive
tool="$build/kelbo2wav"


wav() {
  local start
  start=$(now)
  "$tool" --archive="$archive" --output="$work/hour.wav" --length=1h T1 --jobs=1 -q
  seconds_since "$start"
}
bytes=$("$tool" --archive="$archive" --output="$work/hour.wav" --length=1h T1 --list --json |
  sed -n 's/.*"file_bytes": \([0-9]*\).*/\1/p')
zeros() {
  local start
  start=$(now)
  rm -f "$work/zeros"
  dd if=/dev/zero of="$work/zeros" bs=1M count="$((bytes / 1048576))" status=none
  seconds_since "$start"
}

wav >/dev/null  # the archive into the page cache
printf '%d cores; an hour of WAV, %d bytes; seconds: kelbo2wav, dd of zeros, ratio\n' \
  "$(nproc)" "$bytes"
: >"$work/pairs"
for ((i = 0; i < pairs; i++)); do
  if ((i % 2 == 0)); then
    a=$(wav)
    b=$(zeros)
  else
    b=$(zeros)
    a=$(wav)
  fi
  echo "$a $b" | awk '{ printf "%s %s %.3f\n", $1, $2, $1 / $2 }' | tee -a "$work/pairs"
done
sort -g -k3 "$work/pairs" |
  awk '{ r[NR] = $3 } END { printf "median ratio %.3f\n", NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2 }'

start=$(now)
"$tool" --archive="$archive" --output="$work/hour.flac" --length=1h T1 --format=flac --jobs=1 -q
printf 'FLAC, an hour of track 1 on one core: %s s, %d bytes\n' "$(seconds_since "$start")" \
  "$(stat -c %s "$work/hour.flac")"
