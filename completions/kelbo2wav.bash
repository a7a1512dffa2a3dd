# Bash completion for kelbo2wav: the long options, the values of --format, and
# file or directory names for the options that take a path. Installed as
# .../bash-completion/completions/kelbo2wav, which bash-completion loads the
# first time a kelbo2wav command line is completed.

# Every option kelbo2wav accepts; a trailing "=" marks one that takes a value.
_kelbo2wav_options=(--help -h --version --list --json --loop-points
                    --archive= --output-dir= --output= --format= --jobs=
                    --quiet -q --endless --quality= --bitrate= --loop-tags= --split
                    --tag= --replay-gain --picture= --length=)

# Sets COMPREPLY to the values of OPTION that start with PREFIX.
_kelbo2wav_values() {
  local option=$1 prefix=$2
  case $option in
    --archive | --output | --picture)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$prefix")
      ;;
    --output-dir)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$prefix")
      ;;
    --format)
      mapfile -t COMPREPLY < <(compgen -W "wav flac ogg opus" -- "$prefix")
      ;;
    --loop-tags)
      mapfile -t COMPREPLY < <(compgen -W "length end underscore" -- "$prefix")
      ;;
    *)
      COMPREPLY=()
      ;;
  esac
}

_kelbo2wav() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=""
  ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()

  # With "=" in COMP_WORDBREAKS (bash's default) "--format=fl" arrives as the
  # words "--format", "=" and "fl", and readline replaces only "fl"; without
  # it, the word is "--format=fl" and the reply must repeat "--format=".
  if [[ $cur == "=" && $prev == --* ]]; then
    _kelbo2wav_values "$prev" ""
    return 0
  fi
  if [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
    _kelbo2wav_values "${COMP_WORDS[COMP_CWORD - 2]}" "$cur"
    return 0
  fi
  if [[ $cur == --*=* ]]; then
    local option=${cur%%=*}
    _kelbo2wav_values "$option" "${cur#*=}"
    local i
    for i in "${!COMPREPLY[@]}"; do
      COMPREPLY[i]="$option=${COMPREPLY[i]}"
    done
    return 0
  fi

  # Every option with a value also takes it as the next argument.
  if [[ $prev == --archive || $prev == --output-dir || $prev == --output ||
        $prev == --format || $prev == --jobs || $prev == --quality ||
        $prev == --bitrate || $prev == --loop-tags || $prev == --picture ||
        $prev == --tag || $prev == --length ]]; then
    _kelbo2wav_values "$prev" "$cur"
    return 0
  fi

  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "${_kelbo2wav_options[*]}" -- "$cur")
    # No space after "--format=": the value follows directly.
    if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == *= ]]; then
      compopt -o nospace 2>/dev/null
    fi
  fi
  # Settings (3, f10, p2, T4, ...) have no useful completion.
  return 0
}

complete -F _kelbo2wav kelbo2wav
