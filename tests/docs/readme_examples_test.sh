#!/usr/bin/env bash
# Runs the README's examples that show what the tool says, as a reader would
# run them, and compares what it says and its exit status with the README's.
# Each example is the indented block after a paragraph: its first line the
# command, then a blank line, then what the tool prints on standard error;
# the paragraph after the block gives the status ("exits with status N").
# A count of bytes sent depends on the pipe, so it is compared as a number.
# Usage: readme_examples_test.sh README KELBO2WAV_EXECUTABLE MAKE_DEMO_ARCHIVE
set -uo pipefail
readme=$(realpath "$1")
tool=$(realpath "$2")
make_archive=$(realpath "$3")

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$make_archive" "$scratch/kelbo.dat" >/dev/null || exit 1
cd "$scratch" || exit 1
PATH="$(dirname "$tool"):$PATH"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The byte count of a stream, which varies with the pipe's buffer.
any_count() { sed -E 's/[0-9]+ bytes were sent/N bytes were sent/'; }

# check_example 'START OF THE PARAGRAPH'
check_example() {
  local -r start=$1
  # The block: indented lines (and blank lines between them) after the
  # paragraph that begins with START; then the first sentence with a status.
  local block status_line
  block=$(awk -v start="$start" '
    index($0, start) == 1 { found = 1; next }
    found && /^    / { sub(/^    /, ""); print; code = 1; next }
    found && code && /^$/ { print; next }
    found && code { exit }
  ' "$readme")
  status_line=$(awk -v start="$start" '
    index($0, start) == 1 { found = 1 }
    found && /^    / { code = 1; next }
    found && code && /status [0-9]/ { print; exit }
  ' "$readme")
  local -r command=$(head -n 1 <<<"$block")
  local -r expected=$(tail -n +3 <<<"$block")
  local -r expected_status=$(grep -oE 'status [0-9]+' <<<"$status_line" | head -n 1 | cut -d ' ' -f 2)
  if [[ -z $command || -n "$(sed -n 2p <<<"$block")" || -z $expected || -z $expected_status ]]; then
    fail "the README has no example with its output and status after '$start'"
    return
  fi
  # What it says on standard error, and the tool's status (the pipe's first).
  local said status=0
  said=$(bash -c "$command"'; exit "${PIPESTATUS[0]}"' 2>&1 >/dev/null) || status=$?
  if [[ "$(any_count <<<"$said")" != "$(any_count <<<"$expected")" ]]; then
    fail "'$command' says"$'\n'"$said"$'\n'"where the README shows"$'\n'"$expected"
  fi
  if [[ $status != "$expected_status" ]]; then
    fail "'$command' exits with status $status, the README says $expected_status"
  fi
}

# shellcheck disable=SC2016 # the backquotes are the README's own
check_example 'A finite stream (`--output=-` without `--endless`)'

if ((failures)); then
  echo "$failures of the README's examples differ from the tool" >&2
  exit 1
fi
echo "the README's examples agree with the tool"
