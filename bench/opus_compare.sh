#!/usr/bin/env bash
# Opus from kelbo2wav against ffmpeg's libopus and opusenc at the same bit
# rate, on the seven files of a whole run (default settings: two passes, no
# fade) of the recorded-music archive (bench/make_music_archive.sh): the
# time on one core (each program pinned to one CPU with taskset; kelbo2wav
# with --jobs=1, the others one file after another) and on all cores
# (kelbo2wav on its workers, the others one process per file, all at once),
# the best of RUNS runs taken in turn; the bit rate opusinfo reports (the
# files' average, weighted by their length); and the error of the decoded
# files against a 48 kHz reference of the source (sox's `rate -v`), as
# bench/opus_error.cpp measures it (SNR, mean segmental SNR, best lag).
#   usage: bench/opus_compare.sh [BUILD_DIR] [RUNS] [KBPS]
#          (default build/release, 3 runs, 160 kbit/s)
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
build="${1:-$root/build/release}"
runs="${2:-3}"
kbps="${3:-160}"
music_archive
tool="$build/kelbo2wav"
error="$build/bench/opus_error"
for program in ffmpeg opusenc opusinfo sox taskset; do
  command -v "$program" >/dev/null || { echo "opus_compare: $program is missing" >&2; exit 1; }
done
[[ -x $error ]] || { echo "opus_compare: $error is missing (libopusfile-dev)" >&2; exit 1; }
cpu=$(taskset -pc $$ | sed 's/.*: *//; s/[,-].*//')

mkdir -p "$work/wav" "$work/reference"
"$tool" --archive="$archive" --output-dir="$work/wav" -q
for f in "$work"/wav/*.wav; do
  sox "$f" -t raw -e floating-point -b 32 "$work/reference/$(basename "$f" .wav).f32" rate -v 48000
done

ours() {  # out-dir [extra options]
  local out=$1
  shift
  "$tool" --archive="$archive" --output-dir="$out" --format=opus --bitrate="$kbps" -q "$@"
}
ffmpeg_one() { ffmpeg -v error -y -threads 1 -i "$1" -c:a libopus -b:a "${kbps}k" "$2"; }
opusenc_one() { opusenc --quiet --bitrate "$kbps" "$1" "$2"; }
each_file() {  # parallel(1 or N) function out-dir
  local jobs=$1 encode=$2 out=$3
  for f in "$work"/wav/*.wav; do
    printf '%s\0%s\0' "$f" "$out/$(basename "$f" .wav).opus"
  done | xargs -0 -n 2 -P "$jobs" bash -c "$encode \"\$0\" \"\$1\""
}
export -f ffmpeg_one opusenc_one each_file
export kbps work

# One-core and all-core times, the best of the runs.
declare -A best
time_it() {  # name command...
  local name=$1 start seconds
  shift
  start=$(now)
  "$@"
  seconds=$(seconds_since "$start")
  if [[ -z ${best[$name]:-} ]] || awk -v a="$seconds" -v b="${best[$name]}" 'BEGIN { exit !(a < b) }'; then
    best[$name]=$seconds
  fi
}
for name in ours ffmpeg opusenc; do
  mkdir -p "$work/$name"
done
for ((run = 0; run < runs; ++run)); do
  time_it "ours 1" taskset -c "$cpu" "$tool" --archive="$archive" --output-dir="$work/ours" \
    --format=opus --bitrate="$kbps" -q --jobs=1
  # shellcheck disable=SC2016 # $0 is the inner shell's
  time_it "ffmpeg 1" taskset -c "$cpu" bash -c 'each_file 1 ffmpeg_one "$0"' "$work/ffmpeg"
  # shellcheck disable=SC2016
  time_it "opusenc 1" taskset -c "$cpu" bash -c 'each_file 1 opusenc_one "$0"' "$work/opusenc"
  time_it "ours N" ours "$work/ours"
  time_it "ffmpeg N" each_file "$(nproc)" ffmpeg_one "$work/ffmpeg"
  time_it "opusenc N" each_file "$(nproc)" opusenc_one "$work/opusenc"
done

bitrate() {  # the files' bit rate, weighted by their length, as opusinfo gives them
  local f
  for f in "$@"; do
    opusinfo "$f" | awk '/Playback length/ { split($3, t, /[ms:]+/); len = t[1] * 60 + t[2] }
      /Average bitrate/ { rate = $3 } END { print len, rate }'
  done | awk '{ l += $1; r += $1 * $2 } END { printf "%.1f", r / l }'
}
errors() {  # the error of the files in a folder
  local args=() f
  for f in "$work"/reference/*.f32; do
    args+=("$f" "$1/$(basename "$f" .f32).opus")
  done
  "$error" "${args[@]}"
}

printf 'seven tracks, %d kbit/s asked, %d cores, best of %d runs\n' "$kbps" "$(nproc)" "$runs"
printf '%-10s %12s %9s %9s %10s  %s\n' encoder bytes "1 core" "$(nproc) cores" "kbit/s" error
for name in ours ffmpeg opusenc; do
  printf '%-10s %12d %8.2fs %8.2fs %10s  %s\n' "$name" \
    "$(du -cb "$work/$name"/*.opus | tail -1 | cut -f1)" "${best[$name 1]}" "${best[$name N]}" \
    "$(bitrate "$work/$name"/*.opus)" "$(errors "$work/$name")"
done
printf 'ours / ffmpeg: %.3f on one core, %.3f on all cores\n' \
  "$(awk -v a="${best[ours 1]}" -v b="${best[ffmpeg 1]}" 'BEGIN { print a / b }')" \
  "$(awk -v a="${best[ours N]}" -v b="${best[ffmpeg N]}" 'BEGIN { print a / b }')"
