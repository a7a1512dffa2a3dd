#!/usr/bin/env bash
# Size and speed of the built-in FLAC encoder against the flac tool: the
# seven tracks of a whole run (default settings: two passes, no fade) from
# the music archive (recorded music), with `ambient` a second archive of
# recorded music (electronic and ambient pieces) or, with `tonal`, the tonal
# archive (synthetic waveforms), as FLAC files written by kelbo2wav's sink (seven
# threads, as the tool runs them, and one thread), against
# `flac -0/-5/-8 --no-padding` encoding the same seven WAV files one after
# another, all in one run; then our size and one-thread time as ratios of
# flac -8's. Every file of ours is checked with `flac -t`.
#   usage: bench/flac_compare.sh [BUILD_DIR] [music|ambient|tonal]   (default build/release music)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
kind="${2:-music}"
archive="$root/build/$kind.dat"
if [[ ! -f $archive ]]; then
  "$root/bench/make_music_archive.sh" "$archive" "$kind"
fi
cmake --build "$build" --target flac_encode >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/wav" "$work/flac" "$work/reference"
"$build/bench/flac_encode" "$archive" "$work/wav" wav >/dev/null
audio_bytes=0
for f in "$work"/wav/*.wav; do
  audio_bytes=$((audio_bytes + $(stat -c %s "$f") - 44))
done
audio_seconds=$(awk -v b="$audio_bytes" 'BEGIN { print b / 176400 }')

now() { date +%s.%N; }
since() { awk -v start="$1" -v end="$(now)" 'BEGIN { print end - start }'; }
total_size() { du -cb "$@" | tail -1 | cut -f1; }
report() {  # name bytes seconds
  printf '%-34s %12d bytes  %6.3f s  %7.0fx real time\n' "$1" "$2" "$3" \
    "$(awk -v a="$audio_seconds" -v t="$3" 'BEGIN { print a / t }')"
}

printf '%s archive: seven tracks, %.1f s of audio, %d bytes of WAV audio\n' "$kind" "$audio_seconds" \
  "$audio_bytes"
for level in 0 5 8; do
  start=$(now)
  for f in "$work"/wav/*.wav; do
    flac --silent --force -"$level" --no-padding -o "$work/reference/$(basename "$f" .wav).flac" "$f"
  done
  seconds=$(since "$start")
  bytes=$(total_size "$work"/reference/*.flac)
  report "flac -$level --no-padding, sequential" "$bytes" "$seconds"
  if ((level == 8)); then
    flac8_bytes=$bytes
    flac8_seconds=$seconds
  fi
done
for threads in 7 1; do
  start=$(now)
  "$build/bench/flac_encode" "$archive" "$work/flac" flac 2 "$threads" >/dev/null
  seconds=$(since "$start")
  bytes=$(total_size "$work"/flac/*.flac)
  report "kelbo2wav, $threads thread(s)" "$bytes" "$seconds"
done
awk -v b="$bytes" -v b8="$flac8_bytes" -v t="$seconds" -v t8="$flac8_seconds" 'BEGIN {
  printf "against flac -8 --no-padding: size %.5f (%+d bytes), one-thread time %.3f\n",
    b / b8, b - b8, t / t8 }'
flac --silent --test "$work"/flac/*.flac
echo "flac -t: all files pass"
