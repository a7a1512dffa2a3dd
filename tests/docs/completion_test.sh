#!/usr/bin/env bash
# Tests the bash completion: replies for command lines split the way bash
# splits them (with and without "=" as a word break), and that it offers
# exactly the long options the tool's --help lists.
# Usage: completion_test.sh COMPLETION_FILE KELBO2WAV_EXECUTABLE
set -uo pipefail
completion_file=$(realpath "$1")
tool=$(realpath "$2")
# shellcheck source=/dev/null
source "$completion_file"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/music" "$scratch/kelbo_out"
touch "$scratch/kelbo.dat" "$scratch/keys.txt"
cd "$scratch" || exit 1

failures=0

# Each case: name | word breaks include "=" (yes/no) | the words, the last one
# being completed | the expected replies, sorted, space-separated.
cases=(
  "options by prefix|yes|kelbo2wav --l|--length= --list --loop-points --loop-tags="
  "all options after a dash|yes|kelbo2wav -|--archive= --bitrate= --endless --format= --help --jobs= --json --length= --list --loop-points --loop-tags= --output-dir= --output= --picture= --quality= --quiet --replay-gain --split --tag= --version -h -q"
  "option with a value keeps its equals sign|yes|kelbo2wav --form|--format="
  "settings get nothing|yes|kelbo2wav f|"
  "format values after the equals sign|yes|kelbo2wav --format =|flac ogg opus wav"
  "format value by prefix|yes|kelbo2wav --format = f|flac"
  "format value, one word|no|kelbo2wav --format=w|--format=wav"
  "archive completes file names|yes|kelbo2wav --archive = kelbo.|kelbo.dat"
  "archive, one word|no|kelbo2wav --archive=ke|--archive=kelbo.dat --archive=kelbo_out --archive=keys.txt"
  "archive as the next argument|yes|kelbo2wav 3 --archive key|keys.txt"
  "output directory offers only directories|yes|kelbo2wav --output-dir = |kelbo_out music"
  "output directory as the next argument|yes|kelbo2wav --output-dir k|kelbo_out"
  "output file as the next argument|yes|kelbo2wav T3 --output key|keys.txt"
  "picture completes file names|yes|kelbo2wav --picture = key|keys.txt"
  "format as the next argument|yes|kelbo2wav --format |flac ogg opus wav"
  "tag styles by prefix|yes|kelbo2wav --loop-tags = u|underscore"
  "jobs takes a number, nothing to offer|yes|kelbo2wav --jobs = |"
  "a later option after a setting|yes|kelbo2wav 3 f10 --loop|--loop-points --loop-tags="
)

for row in "${cases[@]}"; do
  IFS='|' read -r name breaks line expected <<<"$row"
  if [[ $breaks == yes ]]; then
    COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'
  else
    COMP_WORDBREAKS=$' \t\n"\'><;|&(:'
  fi
  read -r -a COMP_WORDS <<<"$line"
  # A line ending in a space or "=" completes a new, empty word.
  if [[ $line == *" " ]]; then
    COMP_WORDS+=("")
  fi
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _kelbo2wav
  actual=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')
  actual=${actual% }
  actual=${actual# }
  if [[ $actual != "$expected" ]]; then
    echo "FAIL: $name: '$line' gave '$actual', expected '$expected'"
    failures=$((failures + 1))
  fi
done

# The completion offers exactly the options --help lists, which come from
# the tool's table of long options: "--name=" for one that takes a value
# ("--archive=PATH" in --help), "--name" for one that does not, and "-h".
help=$("$tool" --help) || { echo "FAIL: $tool --help failed"; exit 1; }
listed=$(sed -n '/^Options:/,/^$/p' <<<"$help" | grep -E '^  -' |
  sed -E 's/^  //; s/   .*//; s/, /\n/; s/=.*/=/' | LC_ALL=C sort)
# shellcheck disable=SC2154 # set by the completion file
offered=$(printf '%s\n' "${_kelbo2wav_options[@]}" | LC_ALL=C sort)
if [[ -z $listed ]]; then
  echo "FAIL: found no options in the Options part of --help"
  failures=$((failures + 1))
fi
while read -r option; do
  echo "FAIL: --help lists $option, the completion does not offer it"
  failures=$((failures + 1))
done < <(LC_ALL=C comm -23 <(echo "$listed") <(echo "$offered"))
while read -r option; do
  echo "FAIL: the completion offers $option, --help does not list it"
  failures=$((failures + 1))
done < <(LC_ALL=C comm -13 <(echo "$listed") <(echo "$offered"))

((failures == 0)) && echo "completion: all cases pass"
exit $((failures > 0))
