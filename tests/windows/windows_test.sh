#!/usr/bin/env bash
# End-to-end tests of the Windows build under Wine, as a Windows user runs it:
# names outside ASCII, the console, device names, the system's own error
# texts, a read-only file, a stop on a stalled pipe and a killed run, and the
# Ogg Vorbis and Opus files with every option they take.
#
#   bash tests/windows/windows_test.sh KELBO2WAV_EXE MAKE_DEMO_ARCHIVE_EXE \
#     [NATIVE_KELBO2WAV NATIVE_LOSSY_FILES_CHECK]
#
# The first two programs are the Windows build's and run under wine. The
# last two are the native build's tool and its kelbo_lossy_files_check:
# the Windows build's Ogg files must be the native tool's bytes and read as
# the plan says with SDL_mixer, libvorbisfile and libopusfile; where either
# is not built, those comparisons are skipped (and say so). The disk-full
# case mounts a small tmpfs and needs root; without it, that case is skipped
# (and says so).
set -uo pipefail
tool_exe="$(realpath "$1")"
demo_exe="$(realpath "$2")"
native_tool="${3:+$(realpath -m "$3")}"
lossy_check="${4:+$(realpath -m "$4")}"
cover="$(realpath "$(dirname "$0")/../../docs/web.png")"
export WINEDEBUG=-all
# Names on the Unix side of Wine are UTF-8 whatever the caller's locale.
export LC_ALL=C.UTF-8

work="$(mktemp -d)"
small=""
cleanup() {
  if [[ -n $small ]]; then
    umount "$small" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

failures=0
fail() {
  echo "windows_test: FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs the tool under wine with the arguments given; its standard output
# (line ends as they came, CRLF from the C runtime's text mode) goes to
# out.txt, standard error to err.txt, and its exit status to $status.
# Now and then, while other Wine programs start and end beside it (the
# other tests), Wine loses its server mid-run: the run ends with status 1
# and "wine client error:...: Connection reset by peer" on standard error,
# or with nothing at all (the tool itself says why whenever it fails). Such
# a run is made again, twice at most, and the log says so.
wine_lost_the_run() {
  grep -q '^wine client error' err.txt ||
    { ((status == 1)) && [[ ! -s out.txt && ! -s err.txt ]]; }
}
kelbo() {
  local attempt
  for attempt in 1 2 3; do
    wine "$tool_exe" "$@" >out.txt 2>err.txt
    status=$?
    wine_lost_the_run || return
    echo "windows_test: wine lost kelbo2wav $* (status $status: $(head -c 200 err.txt)); again" >&2
  done
}

# The Windows path of the Unix path $1, as winepath gives it. winepath is a
# Wine program too and loses its server the same way (it then prints
# nothing): it is asked again, twice at most; a path it never gives ends
# the test (the caller exits).
windows_path() {
  local attempt path
  for attempt in 1 2 3; do
    path="$(winepath -w "$1" 2>/dev/null)"
    if [[ -n $path ]]; then
      printf '%s\n' "$path"
      return
    fi
    echo "windows_test: winepath gave no path for $1; again" >&2
  done
  echo "windows_test: FAIL: winepath gives no path for $1" >&2
  return 1
}

# Fails unless `file` holds exactly `expected` (line ends taken as LF).
expect_text() {
  local what=$1 file=$2 expected=$3
  local actual
  actual="$(tr -d '\r' <"$file")"
  if [[ $actual != "$expected" ]]; then
    fail "$what: $file is"$'\n'"$actual"$'\n'"expected"$'\n'"$expected"
  fi
}

expect_status() {
  local what=$1 expected=$2
  ((status == expected)) || fail "$what: exit status $status, expected $expected"
}

# Fails if anything but the names given is left in `directory`.
expect_only() {
  local what=$1 directory=$2
  shift 2
  local left
  left="$(cd "$directory" && LC_ALL=C ls -A | tr '\n' ' ')"
  local wanted
  wanted="$(printf '%s\n' "$@" | LC_ALL=C sort | tr '\n' ' ')"
  [[ $left == "$wanted" ]] || fail "$what: $directory holds '$left', expected '$wanted'"
}

wine "$demo_exe" kelbo.dat >/dev/null || {
  echo "windows_test: make_demo_archive failed" >&2
  exit 1
}
summary="track=1-1 , repeat=1 , fade=0 , fade pattern=0"
# The reference track, from ASCII names.
kelbo 1 T1
expect_status "reference run" 0
mv vesk_01.wav reference.wav

# --- Names outside ASCII --------------------------------------------------------
# Each folder name holds the archive (a hard link) and gets the outputs:
# through --archive, --output-dir and --output, with the names shown as typed.
folders=("音楽/ゲーム" "Ünïcödé àçcênts" "€uro £ ¥ ©" "♫ symbols & ✓ 𝄞")
for folder in "${folders[@]}"; do
  mkdir -p "$folder/out"
  ln kelbo.dat "$folder/kelbo.dat"
  kelbo 1 T1 "--archive=$folder/kelbo.dat" "--output-dir=$folder/out"
  expect_status "$folder: --output-dir" 0
  expect_text "$folder: --output-dir" out.txt "$summary"$'\n'"Create vesk_01.wav ..."
  cmp -s reference.wav "$folder/out/vesk_01.wav" || fail "$folder: --output-dir wrote another file"

  kelbo 1 T1 "--archive=$folder/kelbo.dat" "--output=$folder/ツü.wav"
  expect_status "$folder: --output" 0
  expect_text "$folder: --output" out.txt "$summary"$'\n'"Create $folder/ツü.wav ..."
  cmp -s reference.wav "$folder/ツü.wav" || fail "$folder: --output wrote another file"

  # The archive by its full path is refused as the output, before anything
  # is opened.
  full="$(windows_path "$work/$folder/kelbo.dat")" || exit 1
  for mode in --list ""; do
    kelbo T1 $mode "--archive=$folder/kelbo.dat" "--output=$full"
    expect_status "$folder: the archive as --output $mode" 2
    expect_text "$folder: the archive as --output $mode" err.txt \
      "kelbo2wav: --output=$full is the archive $folder/kelbo.dat; choose another name"
  done
  cmp -s kelbo.dat "$folder/kelbo.dat" || fail "$folder: the archive was written over"

  # JSON carries the characters themselves.
  kelbo T1 --list --json "--archive=$folder/kelbo.dat" "--output-dir=$folder/out"
  expect_status "$folder: --list --json" 0
  grep -qF "{\"archive\": {\"path\": \"$folder/kelbo.dat\", \"bytes\": " out.txt ||
    fail "$folder: --list --json does not name the archive as typed: $(head -c 200 out.txt)"
  grep -qF "\"output_dir\": \"$folder/out\"" out.txt ||
    fail "$folder: --list --json does not name the output folder as typed"

  # One encoding on both streams: the message and the diagnostic name the
  # missing archive alike.
  kelbo T1 "--archive=$folder/missing.dat"
  expect_status "$folder: missing archive" 1
  expect_text "$folder: missing archive" out.txt "track=1-1 , repeat=2 , fade=0 , fade pattern=0
$folder/missing.dat not found."
  expect_text "$folder: missing archive" err.txt \
    "kelbo2wav: cannot open $folder/missing.dat: File not found"
done

# A missing output folder with such a name is created, parents and all.
kelbo 1 T1 --output-dir=out音/深い
expect_status "missing output folder" 0
cmp -s reference.wav "out音/深い/vesk_01.wav" || fail "missing output folder: not created or another file"
rm -rf out音

# --- A console of its own ---------------------------------------------------------
# script(1) gives Wine a terminal, which Wine's console shows in UTF-8; the
# tool is then the only process of its console, as when Explorer starts it
# (double-clicked, or a file dropped on it), and the window would close as
# it ends. Runs the tool so with the arguments given (quoted for a shell),
# presses Enter once it asks, and leaves what the console showed, without
# its control sequences and carriage returns, in console.txt.
kelbo_alone() {
  rm -f keys shown.txt
  mkfifo keys
  script -qec "wine '$tool_exe' $1" /dev/null <keys >shown.txt 2>&1 &
  local runner=$!
  exec 3>keys
  for _ in $(seq 300); do
    grep -q 'Press Enter to close' shown.txt && break
    sleep 0.1
  done
  # Enter again until the tool ends: it empties the console's input before it
  # waits, so a key that comes in that moment is not the one it reads. A tool
  # that has not ended after 20 s of keys fails the test instead of holding
  # it up.
  for _ in $(seq 100); do
    kill -0 "$runner" 2>/dev/null || break
    printf '\r' >&3
    sleep 0.2
  done
  if kill -0 "$runner" 2>/dev/null; then
    kill "$runner" 2>/dev/null  # its terminal closes, and the tool with it
    fail "the tool did not end when Enter was pressed: $1"
  fi
  exec 3>&-
  wait "$runner"
  status=$?
  sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' shown.txt | tr -d '\r' >console.txt
  rm -f keys shown.txt
}

# The text is written as characters (WriteConsoleW), and the result stays on
# the screen until Enter is pressed.
kelbo_alone "T1 '--archive=${folders[0]}/none.dat'"
expect_status "alone, a missing archive" 1
grep -qF "${folders[0]}/none.dat not found." console.txt ||
  fail "the console does not show ${folders[0]}/none.dat: $(head -c 300 console.txt)"
grep -qxF "Not everything was written, as said above." console.txt ||
  fail "alone, a missing archive: no result: $(head -c 300 console.txt)"
kelbo_alone "0"
expect_status "alone, a refused setting" 2
grep -qxF "Nothing was written: a setting was refused, as said above." console.txt ||
  fail "alone, a refused setting: no result: $(head -c 300 console.txt)"
# A file dropped on the program: its files are written beside it.
mkdir dropped
ln kelbo.dat dropped/kelbo.dat
dropped="$(windows_path "$work/dropped")" || exit 1
kelbo_alone "1 T1 '$dropped\\kelbo.dat'"
expect_status "dropped" 0
cmp -s reference.wav dropped/vesk_01.wav || fail "dropped: not written beside the archive"
grep -qxF "Done: every selected track was written into $dropped." console.txt ||
  fail "dropped: no result: $(head -c 300 console.txt)"
grep -qxF "Press Enter to close." console.txt || fail "dropped: no prompt: $(head -c 300 console.txt)"
expect_only "dropped" dropped kelbo.dat vesk_01.wav
rm -rf dropped
# With a standard stream redirected the window is not the tool's alone: no
# prompt, and no wait (the terminal's input ends at once).
script -qec "wine '$tool_exe' 1 T1 >out.txt" /dev/null </dev/null >shown.txt 2>&1
status=$?
expect_status "alone, redirected" 0
expect_text "alone, redirected" out.txt "$summary"$'\n'"Create vesk_01.wav ..."
cmp -s reference.wav vesk_01.wav || fail "alone, redirected: another file"
rm -f vesk_01.wav shown.txt

# --- An archive named by itself ------------------------------------------------
# A file dropped on the program arrives as its first argument, a full path:
# it is the archive. In folders named F and T, a path that was once read as
# the setting F0 or T0 (the short kelbo.dat beside them would then say it
# ended early, or nothing would be written) names the archive, relative or
# full (Wine's Z: drive).
mkdir -p named/F named/T
head -c 1000 kelbo.dat >named/kelbo.dat
ln kelbo.dat named/F/kelbo.dat
ln kelbo.dat named/T/KELBO.DAT
cd named || exit 1
named_full="$(windows_path "$work/named/F/kelbo.dat")" || exit 1
for archive in 'F\kelbo.dat' 'T\KELBO.DAT' "$named_full"; do
  kelbo 1 T1 "$archive"
  expect_status "$archive by itself" 0
  expect_text "$archive by itself" out.txt "$summary"$'\n'"Create vesk_01.wav ..."
  expect_text "$archive by itself" err.txt ""
  cmp -s ../reference.wav vesk_01.wav || fail "$archive by itself: another file"
  rm -f vesk_01.wav
done
cd "$work" || exit 1
rm -rf named

# --- Device names ---------------------------------------------------------------
# Refused before anything is opened, whatever the case or extension.
for device in NUL con AUX COM1 lpt3 nul.wav Con.flac "NUL  " 'out\CONOUT$'; do
  kelbo T1 "--output=$device"
  expect_status "--output=$device" 2
  expect_text "--output=$device" out.txt ""
  expect_text "--output=$device" err.txt "kelbo2wav: --output=$device is not a regular file; to stream the track use --output=- (for example --output=- >$device)"
done
expect_only "device names" . kelbo.dat reference.wav out.txt err.txt console.txt "${folders[@]%%/*}"

# --- Names Windows changes ------------------------------------------------------
# Windows drops the dots and spaces that end a name (t1.flac. would be t1.flac
# holding WAV audio), so such a name is refused before anything is made.
while IFS='|' read -r output part; do
  kelbo 1 T1 "$output" </dev/null
  expect_status "$output" 2
  expect_text "$output" out.txt ""
  expect_text "$output" err.txt "kelbo2wav: $output: '$part' ends in a dot or a space, which Windows drops from a name; choose a name without"
done <<'CASES'
--output=t1.flac.|t1.flac.
--output=t1.flac |t1.flac 
--output=music.\t1.wav|music.
--output-dir=out\dots...|dots...
--output-dir=out\sp \in|sp 
CASES
expect_only "names Windows changes" . kelbo.dat reference.wav out.txt err.txt console.txt "${folders[@]%%/*}"

# NUL is no console: the stream can be thrown away.
wine cmd /c "$tool_exe 1 T1 --output=- > NUL" >out.txt 2>err.txt
status=$?
expect_status "--output=- > NUL" 0
expect_text "--output=- > NUL" err.txt "$summary"$'\n'"Create - ..."

# A FLAC stream's scratch folder comes from TMP (then TEMP): a missing one is
# named, with the variables that choose it.
wine cmd /c "set TMP=Z:\\nowhere&& $tool_exe 1 T1 --format=flac --output=- > NUL" >out.txt 2>err.txt
status=$?
expect_status "a missing TMP" 1
expect_text "a missing TMP" err.txt "$summary
Create - ...
kelbo2wav: cannot create the scratch file for - in Z:\\nowhere: No such file or directory (set TMP, or TEMP where TMP is unset, to a directory with room for the whole stream)"

# --- The system's own error texts (Wine's words for them) ----------------------
# A broken pipe.
wine "$tool_exe" 1 T1 --output=- 2>err.txt | head -c 1000 >/dev/null
status=${PIPESTATUS[0]}
expect_status "broken pipe" 1
# How much reached the pipe before it broke depends on the pipe's buffer.
sent="$(tr -d '\r' <err.txt | sed -n 's/.*the stream is incomplete: \([0-9]*\) bytes were sent$/\1/p')"
expect_text "broken pipe" err.txt "$summary
Create - ...
kelbo2wav: cannot write -: Pipe not connected; the stream is incomplete: ${sent:-?} bytes were sent"

# A full disk keeps the earlier file and leaves nothing else.
if mkdir small && mount -t tmpfs -o size=2m tmpfs small 2>/dev/null; then
  small="$work/small"
  echo "the earlier file" >small/vesk_01.wav
  kelbo 1 T1 --output-dir=small
  expect_status "disk full" 1
  expect_text "disk full" err.txt \
    'kelbo2wav: cannot write small\vesk_01.wav: Disk full; small\vesk_01.wav was not written'
  [[ "$(cat small/vesk_01.wav)" == "the earlier file" ]] || fail "disk full: the earlier file is lost"
  expect_only "disk full" small vesk_01.wav
  umount small
  small=""
else
  echo "windows_test: SKIPPED: disk full (mounting a small tmpfs needs root)"
fi

# --- A read-only file -------------------------------------------------------------
# Replaced, as on POSIX where its folder allows, and still read-only.
mkdir read-only
echo "read-only earlier file" >read-only/vesk_01.wav
chmod 0444 read-only/vesk_01.wav
kelbo 1 T1 --output-dir=read-only
expect_status "read-only file" 0
cmp -s reference.wav read-only/vesk_01.wav || fail "read-only file: not replaced"
[[ ! -w read-only/vesk_01.wav || $EUID == 0 && "$(stat -c %a read-only/vesk_01.wav)" == 444 ]] ||
  fail "read-only file: the new file is not read-only ($(stat -c %a read-only/vesk_01.wav))"
expect_only "read-only file" read-only vesk_01.wav

# --- Stops ------------------------------------------------------------------------
# Ctrl-C (Wine turns SIGINT into CTRL_C_EVENT) stops a stream blocked on a
# pipe whose reader sleeps, before the reader goes away, with the status of
# a Ctrl-C stop (0xC000013A: Wine gives its low byte, 58).
mkfifo stalled
sleep 60 <stalled &
reader=$!
wine "$tool_exe" T3 --output=- >stalled 2>err.txt &
tool=$!
# The Create line comes after the handler is in place.
for _ in $(seq 300); do
  grep -q '^Create' err.txt && break
  sleep 0.1
done
sleep 0.5
kill -INT "$tool"
wait "$tool"
status=$?
expect_status "Ctrl-C on a stalled pipe" 58
kill -0 "$reader" 2>/dev/null || fail "Ctrl-C on a stalled pipe: the tool ended only with its reader"
kill "$reader" 2>/dev/null
wait "$reader" 2>/dev/null

# A run killed outright leaves no unfinished file: each is marked for
# deletion until it is complete, and Wine closes a dead process's handles.
mkdir killed
wine "$tool_exe" --format=flac 10 --output-dir=killed >/dev/null 2>&1 &
tool=$!
for _ in $(seq 300); do
  [[ -n "$(ls -A killed)" ]] && break
  sleep 0.1
done
sleep 0.5
unfinished="$(find killed -name '.*' | wc -l)"
kill -KILL "$tool"
wait "$tool" 2>/dev/null
status=$?
expect_status "killed run" 137
((unfinished > 0)) || fail "killed run: no unfinished file to leave behind when it was killed"
sleep 1
if [[ -n "$(find killed -name '.*')" ]]; then
  fail "a killed run left $(find killed -name '.*' | tr '\n' ' ')"
fi

# Ctrl-C during a run into files: the same status, and no unfinished file.
mkdir stopped
wine "$tool_exe" --format=flac 10 --output-dir=stopped >/dev/null 2>err.txt &
tool=$!
for _ in $(seq 300); do
  [[ -n "$(ls -A stopped)" ]] && break
  sleep 0.1
done
kill -INT "$tool"
wait "$tool"
status=$?
expect_status "Ctrl-C during a run" 58
if [[ -n "$(find stopped -name '.*')" ]]; then
  fail "a stopped run left $(find stopped -name '.*' | tr '\n' ' ')"
fi

# --- Ogg Vorbis and Opus -------------------------------------------------------
# --help lists both formats, and says what the native tool says.
kelbo --help
expect_status "--help" 0
for listed in "(or .flac, .ogg or .opus)" "wav, flac, ogg, opus (default wav)"; do
  grep -qF "$listed" out.txt || fail "--help does not say '$listed': $(head -c 600 out.txt)"
done
missing=()
for program in "$native_tool" "$lossy_check"; do
  [[ -x $program ]] || missing+=("${program:-(not given)}")
done
compare_native=$((${#missing[@]} == 0))
if ((compare_native)); then
  "$native_tool" --help >native.txt
  expect_text "--help" out.txt "$(cat native.txt)"
else
  echo "windows_test: SKIPPED: the Ogg Vorbis and Opus files against the native build:" \
    "missing ${missing[*]} (build the release preset)"
fi

# Fails unless `file` is an Ogg stream whose first packet is the `format`'s
# (ogg or opus) identification header.
expect_ogg_stream() {
  local what=$1 file=$2 format=$3
  local codec expected
  if [[ $format == ogg ]]; then
    codec="$(head -c 35 "$file" | tail -c 6)"  # after the packet type, 1
    expected=vorbis
  else
    codec="$(head -c 36 "$file" | tail -c 8)"
    expected=OpusHead
  fi
  [[ "$(head -c 4 "$file")" == OggS && $codec == "$expected" ]] ||
    fail "$what: $file is no $format stream"
}

# Every option the two formats take, each style of loop tags in each. Each
# run writes the files its plan (--list --json) names and nothing else, the
# native tool's bytes, which SDL_mixer, libvorbisfile and libopusfile read
# with the plan's loop and length.
cp "$cover" cover.png
while read -r format arguments; do
  what="--format=$format $arguments"
  rm -rf lossy && mkdir -p lossy/windows lossy/native
  # shellcheck disable=SC2086 # the arguments are a list
  kelbo "--format=$format" $arguments --output-dir=lossy/windows --list --json
  expect_status "$what --list --json" 0
  tr -d '\r' <out.txt >lossy/plan.json
  mapfile -t names < <(grep -o '"file": "[^"]*"' lossy/plan.json | cut -d'"' -f4)
  # shellcheck disable=SC2086
  kelbo "--format=$format" $arguments --output-dir=lossy/windows
  expect_status "$what" 0
  expect_only "$what" lossy/windows "${names[@]}"
  for name in "${names[@]}"; do
    expect_ogg_stream "$what" "lossy/windows/$name" "$format"
  done
  ((compare_native)) || continue
  # shellcheck disable=SC2086
  "$native_tool" -q "--format=$format" $arguments --output-dir=lossy/native 2>err.txt ||
    fail "$what: the native tool failed: $(cat err.txt)"
  for name in "${names[@]}"; do
    cmp -s "lossy/native/$name" "lossy/windows/$name" ||
      fail "$what: $name is not the native tool's"
  done
  "$lossy_check" lossy/plan.json lossy/windows >/dev/null || fail "$what: the readers disagree with the plan"
done <<'CASES'
ogg 1 T1 F5
ogg --quality=-1 2 T7 f5 p3 --loop-points
ogg --quality=10 2 T1 --loop-points --loop-tags=end
ogg --split --loop-points --loop-tags=underscore T7
ogg 1 T1 --replay-gain --tag=TITLE=Vesk --tag=1:ARTIST=Ünïcödé --picture=cover.png
opus 1 T1 F5
opus --bitrate=6 2 T7 f5 p1 --loop-points
opus --bitrate=512 2 T1 --loop-points --loop-tags=underscore
opus --split --loop-points --loop-tags=end T7
opus 1 T1 --replay-gain --tag=TITLE=Vesk --tag=1:ARTIST=Ünïcödé --picture=cover.png
CASES
rm -rf lossy cover.png native.txt

# --- The executable's resources -------------------------------------------------
# Version information whose file version is the tool's, and a manifest that
# declares long paths and UTF-8 (which Wine does not act on: only their
# presence is checked).
version="$(wine "$tool_exe" --version | tr -d '\r')"
file_version="$(strings -el "$tool_exe" | grep -A1 -x FileVersion | tail -n 1)"
narrow_strings="$(strings "$tool_exe")"
[[ "kelbo2wav $file_version" == "$version" ]] ||
  fail "the file version is '$file_version', --version says '$version'"
for setting in '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
  '<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>'; do
  [[ $narrow_strings == *"$setting"* ]] || fail "the manifest lacks $setting"
done

if ((failures > 0)); then
  echo "windows_test: $failures failures" >&2
  exit 1
fi
echo "windows_test: all cases pass"
