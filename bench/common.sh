# shellcheck shell=bash
# What the benchmark scripts share. Sourced, not run, after `set -euo
# pipefail`:  source "$(dirname "$0")/common.sh"
# Sets `root` (the repository) and `work` (a scratch folder removed when the
# script ends).
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
# Seconds of wall clock since `now` gave $1, to the millisecond.
seconds_since() { awk -v start="$1" -v end="$(now)" 'BEGIN { printf "%.3f", end - start }'; }

# Sets `archive` to the recorded-music archive, made once from a Debian
# music package (bench/make_music_archive.sh).
music_archive() {
  archive="$root/build/music.dat"
  [[ -f $archive ]] || "$root/bench/make_music_archive.sh" "$archive"
}

# Writes a cover of 16,000,000 bytes that --picture takes: a PNG's signature
# and header chunk (16 x 16, truecolour), then zeros (the tool reads a cover
# only for its size and copies it).
write_large_cover() {
  printf '\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0\0\0\0\0' >"$1"
  truncate -s 16000000 "$1"
}
