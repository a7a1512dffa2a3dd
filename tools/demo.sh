#!/usr/bin/env bash
# Installs what building the tool needs (only what is missing; see
# tools/packages.sh), builds it without the tests (build/demo), writes a
# synthetic music archive into demo/ and extracts it there: seven WAV files of
# looping tones, about 450 MB with the archive. Arguments are kelbo2wav
# settings, e.g.  bash tools/demo.sh 3 f10 p3
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/tools/packages.sh"
kelbo_install_missing "${kelbo_build_packages[@]}"

# Paths as the caller can type them: relative when run from the repository.
here="$PWD"
[[ "$here" == "$root" ]] && shown="demo" || shown="$root/demo"

cd "$root"
echo "demo.sh: building the tool in build/demo"
if ! log="$(cmake --preset demo 2>&1 && cmake --build --preset demo 2>&1)"; then
  printf '%s\n' "$log" >&2
  exit 1
fi
mkdir -p demo
cd demo
if [[ ! -f kelbo.dat ]]; then
  echo "demo.sh: writing the synthetic archive $shown/kelbo.dat"
  "$root/build/demo/make_demo_archive" kelbo.dat >/dev/null
fi
# Files of an earlier demo run would be listed as if this run had made them.
rm -f vesk_0?.wav
"$root/build/demo/kelbo2wav" "$@"

shopt -s nullglob
files=(vesk_0?.wav)
if ((${#files[@]} == 0)); then
  exit 0
fi
echo
echo "demo.sh: ${#files[@]} WAV files in $shown/:"
ls -l "${files[@]}"
echo
echo "Listen to one with either of"
echo "    play $shown/${files[0]}     (Debian package sox)"
echo "    aplay $shown/${files[0]}    (Debian package alsa-utils)"
echo "or open it in any audio player."
