#!/usr/bin/env bash
# Extracts the synthetic archive with the native build, the Windows build
# (under Wine) and the aarch64 build (under qemu-user) for a few settings, and
# fails unless every WAV, FLAC, Ogg Vorbis and Opus file (with --replay-gain,
# its loudness tags too) is byte for byte the same across the three: each
# build links the same codec libraries, built alike from the same sources
# (tools/codec_libraries.sh), and Opus's resampling to 48 kHz is the tool's own.
#
#   bash tools/compare_platforms.sh [WORKDIR]
#
# Needs build/release, build/mingw and build/aarch64 (the presets of the same
# names), wine and qemu-user.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
work="${1:-$(mktemp -d)}"
mkdir -p "$work"
export WINEDEBUG=-all

native=("$root/build/release/kelbo2wav")
windows=(wine "$root/build/mingw/kelbo2wav.exe")
# The cross root's loader and C library together (see cmake/aarch64-linux-gnu.cmake).
arm=(qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib
     "$root/build/aarch64/kelbo2wav")

cd "$work"
[[ -f kelbo.dat ]] || "$root/build/release/make_demo_archive" kelbo.dat >/dev/null

# FLAC: an extension fade with the loop tags after one pass, and the gains
# of a tail fade over two passes (the frames FLAC without gains has too,
# the repeated pass's frames, and the comments and padding the gains add
# before them). Every track, so that each chooses its block size and
# predictors on every platform.
# Ogg Vorbis and Opus: the default quality with an extension fade and loop
# tags in frames, and a bit rate with --split, loop tags in Opus's 48 kHz
# samples and the gains (the album's too). One short track each (1 and 7,
# about 70 s of music a pass), since the encoders are many times slower
# under qemu.
settings=("" "1 F30 p0" "3 f10 p1" "2 F7 p3" "--format=flac 1 F10 p2 --loop-points"
          "--format=flac 2 f5 p2 --replay-gain" "--format=ogg 1 T1 F5 --loop-points"
          "--format=opus --bitrate=64 --split --loop-points --loop-tags=underscore --replay-gain T7")
for setting in "${settings[@]}"; do
  # shellcheck disable=SC2086 # the setting is a list of arguments
  "${native[@]}" $setting >/dev/null
  sha256sum vesk_* >native.sha256
  # The Windows and aarch64 builds run side by side (one of them is often
  # a single encoder, and Wine's start-up uses one core), each in a folder
  # of its own that holds the archive and the native build's files: each
  # build must replace existing files (and exits non-zero if it cannot).
  runs=()
  for build in windows arm; do
    mkdir "$build"
    cp vesk_* native.sha256 "$build/"
    ln kelbo.dat "$build/kelbo.dat"
    (
      cd "$build"
      declare -n runner="$build"
      # shellcheck disable=SC2086
      "${runner[@]}" $setting >/dev/null
      if ! sha256sum --quiet -c native.sha256; then
        echo "compare_platforms: $build differs from native for '${setting:-defaults}'" >&2
        exit 1
      fi
    ) &
    runs+=($!)
  done
  status=0
  for run in "${runs[@]}"; do
    wait "$run" || status=1
  done
  ((status == 0)) || exit 1
  rm -rf vesk_* native.sha256 windows arm
  echo "compare_platforms: '${setting:-defaults}': native, Windows and aarch64 files are identical"
done
