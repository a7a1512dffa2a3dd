#!/usr/bin/env bash
# Builds a full-size stand-in for the music archive (155,408,080 bytes) out of
# recorded music: one piece of Debian's wesnoth-1.16-music per track, decoded
# to 16-bit stereo at 44,100 Hz and placed at the track's position. The
# encoder's size and speed comparisons run on it; synthetic tones would
# flatter any encoder.
#
# With `ambient`, the pieces come from Debian's singularity-music instead
# (electronic and ambient pieces, also recorded music decoded from Ogg
# Vorbis): a second set, so a change to the encoder is not tuned to one.
#
# With `tonal`, the tracks are instead plain synthetic waveforms from sox
# (a sawtooth, a tone near Nyquist, square and triangle waves, a swept
# square, two-voice chords, without dither): the kind of signal chiptune-like game music is
# made of, where the choice of predictor matters most.
#   usage: bench/make_music_archive.sh ARCHIVE [music|ambient|tonal]
set -euo pipefail
archive=${1:?usage: make_music_archive.sh ARCHIVE [music|ambient|tonal]}
kind=${2:-music}
music=/usr/share/games/wesnoth/1.16/data/core/music
package=wesnoth-1.16-music
if [[ $kind == ambient ]]; then
  music=/usr/share/games/singularity/music
  package=singularity-music
fi
if [[ $kind == tonal ]]; then
  if ! command -v sox >/dev/null; then
    echo "make_music_archive: installing sox" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq sox >/dev/null
  fi
elif [[ ! -d $music ]]; then
  echo "make_music_archive: installing $package" >&2
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$package" ffmpeg >/dev/null
fi

# Track (1-7), archive offset, length in bytes (the track table's offset and
# end), and the piece that fills it; every piece is longer than its track.
# With `ambient` or `tonal`, the last field names the piece or the waveform
# in the tables after it.
tracks=(
  "1 16 12542976 heroes_rite.ogg"
  "2 48725008 28176384 casualties_of_war.ogg"
  "3 12542992 23763968 breaking_the_chains.ogg"
  "4 76901392 22967296 the_dangerous_symphony.ogg"
  "5 99868688 26221568 knolls.ogg"
  "6 126090256 29317824 knalgan_theme.ogg"
  "7 36306960 12418048 journeys_end.ogg"
)

# The singularity-music pieces for `ambient` (each longer than 166 s).
ambient=(
  "A New Journey.ogg"
  "Aberrations.ogg"
  "Awakening.ogg"
  "By-Product.ogg"
  "Coherence.ogg"
  "Media Threat.ogg"
  "Orbital Elevator.ogg"
)

# sox synth arguments per track for `tonal` (two generators: left, right).
waveforms=(
  "sawtooth 220 sawtooth 220"
  "sine 21000 sine 21000"
  "square 440 square 440"
  "triangle 330 triangle 330"
  "square 110:880 square 110:880"
  "sawtooth 220 sawtooth 330"
  "square 262 triangle 392"
)

rm -f "$archive"
truncate -s 155408080 "$archive"
for row in "${tracks[@]}"; do
  read -r track offset length piece <<<"$row"
  [[ $kind == tonal ]] && piece="${waveforms[track - 1]}"
  [[ $kind == ambient ]] && piece="${ambient[track - 1]}"
  if [[ $kind == tonal ]]; then
    # shellcheck disable=SC2086 # the generators are words for sox
    sox -D -n -r 44100 -b 16 -c 2 -e signed-integer -t raw - \
      synth "$((length / 4))s" $piece vol 0.5
  else
    # A frame is 4 bytes; atrim keeps the first length / 4 of them.
    ffmpeg -v error -i "$music/$piece" -af "atrim=end_sample=$((length / 4))" \
      -f s16le -acodec pcm_s16le -ar 44100 -ac 2 -
  fi | dd of="$archive" bs=1M iflag=fullblock oflag=seek_bytes seek="$offset" conv=notrunc \
      status=none
  echo "track $track: $piece, $length bytes at $offset" >&2
done
[[ $(stat -c %s "$archive") -eq 155408080 ]]
