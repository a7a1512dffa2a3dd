#!/usr/bin/env bash
# Runs clang-tidy over every tracked C++ source, with the compile command of
# the build that compiles it:
#  - the release build's, or the fuzzing build's for the fuzzer;
#  - the Windows build's own files (the platform layer's *_windows.cpp and the
#    fallbacks of what only Linux has) are in the Windows cross build's alone,
#    whose C++ headers clang-tidy cannot read here: they are held to the
#    warnings of that build (-Werror) instead;
#  - the web edition's binding (web/*.cpp) is in the web build's database
#    alone, whose compiler (em++) clang-tidy does not know: it is given
#    Emscripten's target and headers.
# A tracked source in none of these would go unchecked, so it fails the run.
# Configures the release, fuzz, mingw and web presets (without building);
# needs clang-tidy and what those presets need (see .ci/run's tidy step).
#
#   bash tools/tidy.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

for preset in release fuzz mingw web; do
  cmake --preset "$preset" >/dev/null
done

in_database() { grep -qF "\"file\": \"$root/$2\"" "$1/compile_commands.json"; }

: >"$scratch/tidy.list"
while IFS= read -r -d '' file; do
  database=""
  for build in build/release build/fuzz; do
    if in_database "$build" "$file"; then
      database=$build
      break
    fi
  done
  if [[ -z $database ]] && in_database build/mingw "$file"; then
    echo "tidy: $file is built for Windows only: checked by that build's warnings"
    continue
  fi
  if [[ -z $database ]]; then
    echo "tidy: $file is in no compile database, so clang-tidy cannot check it" >&2
    exit 1
  fi
  printf '%s %s\n' "$database" "$file" >>"$scratch/tidy.list"
done < <(git ls-files -z -- 'src/*.cpp' 'tools/*.cpp' 'tests/*.cpp' 'bench/*.cpp')

# clang-tidy does not know em++: the web build's files get Emscripten's
# target and headers.
web_sysroot="$(NODE_PATH=/usr/share/nodejs em-config CACHE)/sysroot"
web_arguments=(--extra-arg=--target=wasm32-unknown-emscripten --extra-arg=--sysroot="$web_sysroot"
               --extra-arg=-nostdinc++ --extra-arg=-isystem"$web_sysroot/include/c++/v1"
               --extra-arg=-isystem"$web_sysroot/include/compat"
               --extra-arg=-isystem"$web_sysroot/include" --extra-arg=-D__EMSCRIPTEN__
               --extra-arg=-D_LIBCPP_ABI_VERSION=2)
export KELBO_WEB_TIDY_ARGUMENTS="${web_arguments[*]}"
git ls-files -z -- 'web/*.cpp' | while IFS= read -r -d '' file; do
  printf '%s %s\n' build/web-wasm "$file" >>"$scratch/tidy.list"
done

# clang evaluates the Opus resampler's filter table as the compiler does,
# which takes more steps than its default limit (see CMakeLists.txt).
# One file per core at a time (each line of the list adds a database and a
# file to the command's arguments). Each file's messages are printed
# together; only clang-tidy's count of the warnings it did not show (those in
# system headers) is left out.
mkdir "$scratch/logs"
status=0
# shellcheck disable=SC2016 # expanded by the inner shell
xargs -P "$(nproc)" -L 1 bash -c '
  extra=()
  if [[ $2 == build/web-wasm ]]; then read -ra extra <<<"$KELBO_WEB_TIDY_ARGUMENTS"; fi
  clang-tidy --quiet --extra-arg=-Wno-unknown-warning-option --extra-arg=-fconstexpr-steps=20000000 \
    "${extra[@]}" -p "$2" "$3" \
    >"$1/$(printf %s "$3" | tr / _).log" 2>&1' \
  bash "$scratch/logs" <"$scratch/tidy.list" || status=$?
grep -hvE '^[0-9]+ warnings? generated\.$' "$scratch/logs"/*.log || true
((status == 0))
