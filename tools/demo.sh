#!/usr/bin/env bash
# Builds the tool, writes a synthetic music archive into demo/ and extracts
# it there: seven WAV files of looping tones. Extra arguments go to kelbo2wav,
# e.g.  bash tools/demo.sh 3 f10 p3
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cmake --preset release -S "$root" >/dev/null
cmake --build --preset release >/dev/null
mkdir -p "$root/demo"
cd "$root/demo"
if [[ ! -f kelbo.dat ]]; then
  "$root/build/release/make_demo_archive" kelbo.dat
fi
"$root/build/release/kelbo2wav" "$@"
echo
ls -l "$root"/demo/vesk_0*.wav
