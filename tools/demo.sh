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
echo "$0: building the tool in build/demo"
if ! log="$(cmake --preset demo 2>&1 && cmake --build --preset demo 2>&1)"; then
  printf '%s\n' "$log" >&2
  exit 1
fi
mkdir -p demo
cd demo
if [[ ! -f kelbo.dat ]]; then
  echo "$0: writing the synthetic archive $shown/kelbo.dat"
  "$root/build/demo/make_demo_archive" kelbo.dat >/dev/null
fi
# Only the files this run writes are listed, not those of an earlier run.
started="$(mktemp)"
trap 'rm -f "$started"' EXIT
"$root/build/demo/kelbo2wav" "$@"

files=()
for file in vesk_0?.wav; do
  [[ "$file" -nt "$started" ]] && files+=("$file")
done
if ((${#files[@]} == 0)); then
  exit 0
fi
echo
((${#files[@]} == 1)) && noun="WAV file" || noun="WAV files"
echo "$0: ${#files[@]} $noun in $shown/:"
ls -l "${files[@]}"
echo
echo "Listen to one with either of"
echo "    play $shown/${files[0]}     (Debian package sox)"
echo "    aplay $shown/${files[0]}    (Debian package alsa-utils)"
echo "or open it in any audio player."
