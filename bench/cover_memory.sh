#!/usr/bin/env bash
# Peak resident memory of whole runs with a large cover: the seven tracks of
# the synthetic full-size archive (make_demo_archive, default settings) in
# Ogg Vorbis, Opus and FLAC, with a --picture of 16,000,000 bytes and
# without one, on the default workers and with --jobs=1. Each figure is the
# largest ru_maxrss (GNU time's %M) of RUNS runs, in MiB. With a second
# build directory, that build's figures stand beside the first's (the tool
# as it was, say), and each run's files are compared byte for byte.
#   usage: bench/cover_memory.sh [BUILD_DIR] [BASELINE_BUILD_DIR]   (RUNS=3)
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
build="$(cd "${1:-$root/build/release}" && pwd)"
baseline="${2:+$(cd "$2" && pwd)}"
runs="${RUNS:-3}"
[[ -x /usr/bin/time ]] || { echo "needs GNU time (apt-get install time)" >&2; exit 1; }

"$build/make_demo_archive" "$work/kelbo.dat" >/dev/null
write_large_cover "$work/cover.png"

# The largest peak of `runs` runs of tool $1 with the arguments after it, in
# MiB; the last run's files are left in $work/out.
peak() {
  local tool=$1 most=0 kib
  shift
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/out" && mkdir "$work/out"
    /usr/bin/time -f '%M' -o "$work/peak" "$tool" --archive="$work/kelbo.dat" \
      --output-dir="$work/out" -q "$@" >/dev/null 2>&1
    kib=$(tail -1 "$work/peak")
    ((kib > most)) && most=$kib
  done
  awk -v k="$most" 'BEGIN { printf "%.1f", k / 1024 }'
}

printf '%d cores, %d runs each\n' "$(nproc)" "$runs"
if [[ -n $baseline ]]; then
  printf '| format | cover | workers | %s (MiB) | %s (MiB) | same files |\n' \
    "$(basename "$baseline")" "$(basename "$build")"
  printf '|---|---|---|---:|---:|---|\n'
else
  printf '| format | cover | workers | peak (MiB) |\n|---|---|---|---:|\n'
fi
for format in ogg opus flac; do
  for cover in "16 MB" none; do
    for jobs in default 1; do
      arguments=(--format="$format")
      [[ $cover == none ]] || arguments+=(--picture="$work/cover.png")
      [[ $jobs == default ]] || arguments+=(--jobs="$jobs")
      ours=$(peak "$build/kelbo2wav" "${arguments[@]}")
      if [[ -n $baseline ]]; then
        mv "$work/out" "$work/ours"
        theirs=$(peak "$baseline/kelbo2wav" "${arguments[@]}")
        same=yes
        diff -rq "$work/ours" "$work/out" >/dev/null || same=NO
        rm -rf "$work/ours"
        printf '| %s | %s | %s | %s | %s | %s |\n' "$format" "$cover" "$jobs" "$theirs" "$ours" \
          "$same"
      else
        printf '| %s | %s | %s | %s |\n' "$format" "$cover" "$jobs" "$ours"
      fi
    done
  done
done
