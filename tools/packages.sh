# The Debian packages kelbo2wav needs, in one place for tools/test.sh,
# tools/demo.sh and .ci/run, and the function that installs the missing ones
# (also for the packaging scripts' own lists).
# Sourced, not run:  source tools/packages.sh
#
# The names are Debian's (and Ubuntu's). Add a package to the list that needs
# it; every script that sources this file picks it up.

# Configuring and building the tool and the synthetic archive generator;
# tools/codec_libraries.sh fetches the codec libraries' Debian sources
# (apt-get source, dpkg-source from dpkg-dev) and builds them with make.
kelbo_build_packages=(cmake ninja-build g++ make dpkg-dev)

# Also needed to build and run every test and the benchmarks: pkg-config finds
# libsndfile, the independent WAV reader of the end-to-end tests; libFLAC and
# flac are for the tests of FLAC output, which the players people use must
# read too: ffmpeg, GStreamer (its tools, and its development files for the
# seeking helper), sox, python-soundfile, mpv, mplayer and VLC; python3
# redraws the benchmark chart to check that it is current; nlohmann's JSON
# parser reads the tool's --json output back.
kelbo_test_packages=(pkg-config libgtest-dev nlohmann-json3-dev libsndfile1-dev libbenchmark-dev
                     libflac-dev flac
                     ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-good libgstreamer1.0-dev
                     libgstreamer-plugins-base1.0-dev sox python3-soundfile mpv mplayer
                     vlc-bin vlc-plugin-base python3)
# SDL_mixer, libvorbisfile and libopusfile read the Ogg Vorbis and Opus files
# in the tests, GStreamer's base plugins decode them; oggenc and opusenc are
# the benchmark's yardsticks.
kelbo_test_packages+=(libsdl2-mixer-dev libvorbis-dev libopusfile-dev gstreamer1.0-plugins-base
                      vorbis-tools opus-tools)
# libebur128 and loudgain are the independent loudness meters of the tests;
# bumprace-data (4 MB) has the recorded music they are checked on, a minute
# of a song in Ogg Vorbis.
kelbo_test_packages+=(libebur128-dev loudgain bumprace-data)

# The web edition (tools/web.sh): Debian's Emscripten builds the page; its
# browser tests drive Debian's Chromium and Firefox ESR with puppeteer-core
# from npm, and unzip reads the page's zip.
kelbo_web_packages=(cmake ninja-build make dpkg-dev emscripten)
kelbo_web_test_packages=(chromium firefox-esr unzip)
# npm comes with Node.js from elsewhere (NodeSource's nodejs, which conflicts
# with Debian's npm); Debian's is installed only where there is none.
if ! command -v npm >/dev/null; then
  kelbo_web_test_packages+=(npm)
fi

# The Windows cross build (mingw-w64) and Wine, which runs its tests; its
# GoogleTest is built from Debian's sources.
kelbo_mingw_packages=(cmake ninja-build make dpkg-dev g++-mingw-w64-x86-64-posix wine wine64
                      googletest)

# The aarch64 cross build and qemu-user, which runs its tests.
kelbo_aarch64_packages=(cmake ninja-build make dpkg-dev g++-aarch64-linux-gnu qemu-user googletest)

# The packages (tools/package.sh): the build tools (with the codec
# libraries' sources, as for every build) and the packaging tools (the
# package builds leave the tests out).
kelbo_package_packages=(cmake ninja-build g++ make g++-mingw-w64-x86-64-posix
                        binutils-mingw-w64-x86-64 dpkg-dev lintian groff-base zip)
# Their install test (tools/test_package.sh): mmdebstrap for the fresh Debian
# root, Wine and unzip for the zip; the release preset for the reference
# extraction needs the build and test packages besides.
kelbo_package_test_packages=(mmdebstrap wine wine64 unzip)

# kelbo_is_installed PACKAGE
# Whether PACKAGE is installed for this machine's own architecture (or, being
# architecture-independent, for all). dpkg-query -W NAME alone answers for any
# architecture, so a library installed for another one would pass for the
# native one. A name with an architecture (NAME:arm64) asks for that.
kelbo_is_installed() {
  local -r package=$1
  if [[ $package == *:* ]]; then
    [[ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null)" == ii* ]]
    return
  fi
  local native
  native="$(dpkg --print-architecture)"
  dpkg-query -W -f='${Architecture} ${db:Status-Abbrev}\n' "$package" 2>/dev/null |
    grep -qE "^($native|all) ii"
}

# kelbo_install_missing PACKAGE...
# Installs those of the packages that are not installed yet, and says nothing
# when none is missing. Runs apt-get as root, or through sudo when not root;
# refreshes the package lists first when apt cannot find a package in them
# (as on a freshly installed system), or when installing from the lists it has
# fails. Returns 1 after saying what to do when it cannot install: no
# apt-get, or not root and no sudo. KELBO_SKIP_INSTALL=1 skips all of this,
# for systems whose packages have other names.
kelbo_install_missing() {
  local -r me="$0"
  if [[ "${KELBO_SKIP_INSTALL:-}" == 1 ]]; then
    return 0
  fi
  if ! command -v apt-get >/dev/null || ! command -v dpkg-query >/dev/null; then
    echo "$me: there is no apt-get here to install the Debian packages $*" >&2
    echo "$me: install the same under your system's names, then run" >&2
    echo "    KELBO_SKIP_INSTALL=1 bash $me" >&2
    return 1
  fi

  local missing=() package
  for package in "$@"; do
    if ! kelbo_is_installed "$package"; then
      missing+=("$package")
    fi
  done
  if ((${#missing[@]} == 0)); then
    return 0
  fi

  local as_root=()
  if ((EUID != 0)); then
    if ! command -v sudo >/dev/null; then
      echo "$me: missing packages: ${missing[*]}" >&2
      echo "$me: install them as root, then run again:" >&2
      echo "    apt-get update && apt-get install ${missing[*]}" >&2
      return 1
    fi
    as_root=(sudo)
  fi

  echo "$me: installing ${missing[*]}"
  local log
  log="$(mktemp)"
  # A simulated install fails when a package is not in the lists at all.
  local updated=0
  if ! apt-get -s install "${missing[@]}" >/dev/null 2>&1; then
    "${as_root[@]}" apt-get update -qq >"$log" 2>&1 || { cat "$log" >&2; rm -f "$log"; return 1; }
    updated=1
  fi
  local install=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive
                 apt-get install -y -qq "${missing[@]}")
  if ! "${install[@]}" >"$log" 2>&1; then
    # Lists that name packages the mirror no longer holds: refresh and retry once.
    if ((updated)) || ! "${as_root[@]}" apt-get update -qq >"$log" 2>&1 ||
        ! "${install[@]}" >"$log" 2>&1; then
      cat "$log" >&2
      rm -f "$log"
      echo "$me: could not install ${missing[*]}" >&2
      return 1
    fi
  fi
  rm -f "$log"
}
