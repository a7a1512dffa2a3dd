#!/usr/bin/env bash
# How whole runs end under a limit on their address space (prlimit --as, as
# `ulimit -v`): the seven tracks of the synthetic full-size archive
# (make_demo_archive, default settings) in Ogg Vorbis, Opus and FLAC, with a
# --picture of 16,000,000 bytes and without one, on the default workers,
# once at each limit. A cell is the exit status and the files written, or
# the signal that ended the run; a run that is not written whole must say
# why on standard error, and the last column counts the runs whose every
# line there was `out of memory; vesk_0N.EXT was not written` for a file
# that is not there.
#   usage: bench/memory_limits.sh [BUILD_DIR] [LIMIT_MIB...]
set -euo pipefail
# shellcheck source=bench/common.sh
source "$(dirname "$0")/common.sh"
build="$(cd "${1:-$root/build/release}" && pwd)"
shift || true
limits=("$@")
((${#limits[@]} > 0)) || limits=(30 40 50 60 80 100 120 160 200 250 300 400 500 700 850)

"$build/make_demo_archive" "$work/kelbo.dat" >/dev/null
write_large_cover "$work/cover.png"

printf '%d cores\n' "$(nproc)"
printf '| limit (MiB) | ogg | ogg, cover | opus | opus, cover | flac | flac, cover |\n'
printf '|---:|---|---|---|---|---|---|\n'
signals=0
unexplained=0
for limit in "${limits[@]}"; do
  row="| $limit |"
  for format in ogg opus flac; do
    for cover in no yes; do
      arguments=(--archive="$work/kelbo.dat" -q --format="$format")
      [[ $cover == no ]] || arguments+=(--picture="$work/cover.png")
      rm -rf "$work/out" && mkdir "$work/out"
      status=0
      # (The subshell's own standard error would name a signal the run died by.)
      (cd "$work/out" && prlimit --as=$((limit << 20)) "$build/kelbo2wav" "${arguments[@]}" \
        >/dev/null 2>"$work/err") 2>/dev/null || status=$?
      files=$(find "$work/out" -type f | wc -l)
      if ((status > 128)); then
        row+=" signal $((status - 128)) |"
        signals=$((signals + 1))
        continue
      fi
      row+=" $status, $files files |"
      # Every line an out-of-memory line for a file that is missing (or the
      # run's own one-line failure before any track, kelbo2wav: std::bad_alloc).
      while IFS= read -r line; do
        name=$(sed -n 's/^kelbo2wav: out of memory; \(vesk_0[1-7]\.[a-z]*\) was not written$/\1/p' \
          <<<"$line")
        if [[ $line != "kelbo2wav: std::bad_alloc" ]] && { [[ -z $name ]] || [[ -e $work/out/$name ]]; }; then
          unexplained=$((unexplained + 1))
        fi
      done <"$work/err"
    done
  done
  printf '%s\n' "$row"
done
printf 'runs ended by a signal: %d; lines on standard error other than out of memory: %d\n' \
  "$signals" "$unexplained"
