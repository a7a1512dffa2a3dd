#!/usr/bin/env bash
# Speed of the Ogg Vorbis and Opus output against oggenc and opusenc on real
# music: the seven files of a whole run (default settings: two passes, no
# fade) from the music archive, kelbo2wav encoding them on its workers,
# against oggenc -q6 and opusenc --bitrate 160 encoding the same seven WAV
# files one after another. Prints each time and the ratio, measured in one run.
#   usage: bench/ogg_compare.sh [BUILD_DIR]      (default build/release)
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
build="${1:-$root/build/release}"
music_archive
tool="$build/kelbo2wav"

mkdir "$work/wav" "$work/ours" "$work/reference"
"$tool" --archive="$archive" --output-dir="$work/wav" >/dev/null
audio_bytes=0
for f in "$work"/wav/*.wav; do
  audio_bytes=$((audio_bytes + $(stat -c %s "$f") - 44))
done

since() { awk -v start="$1" -v end="$(now)" 'BEGIN { print end - start }'; }
total_size() { du -cb "$@" | tail -1 | cut -f1; }

printf 'seven tracks, %.1f s of audio, %d cores\n' \
  "$(awk -v b="$audio_bytes" 'BEGIN { print b / 176400 }')" "$(nproc)"
compare() {  # format extension reference-name reference-command...
  local format=$1 extension=$2 name=$3
  shift 3
  local start seconds ours
  start=$(now)
  for f in "$work"/wav/*.wav; do
    "$@" "$f" "$work/reference/$(basename "$f" .wav).$extension"
  done
  seconds=$(since "$start")
  start=$(now)
  "$tool" --archive="$archive" --output-dir="$work/ours" --format="$format" >/dev/null
  ours=$(since "$start")
  printf '%-34s %11d bytes  %7.2f s\n' "$name, one after another" \
    "$(total_size "$work"/reference/*."$extension")" "$seconds"
  printf '%-34s %11d bytes  %7.2f s  ratio %.3f\n' "kelbo2wav --format=$format" \
    "$(total_size "$work"/ours/*."$extension")" "$ours" \
    "$(awk -v a="$ours" -v b="$seconds" 'BEGIN { print a / b }')"
}
oggenc_q6() { oggenc --quiet -q6 -o "$2" "$1"; }
opusenc_160() { opusenc --quiet --bitrate 160 "$1" "$2"; }
compare ogg ogg "oggenc -q6" oggenc_q6
compare opus opus "opusenc --bitrate 160" opusenc_160
