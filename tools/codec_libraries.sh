#!/usr/bin/env bash
# Builds the codec libraries the Ogg Vorbis and Opus output is made with,
# libogg, libvorbis, opus and libopusenc, as static libraries from Debian's
# own source packages, the same way for every target:
#
#   native   this machine's compiler
#   mingw    Windows x86-64 (g++-mingw-w64-x86-64-posix)
#   aarch64  Linux on 64-bit ARM (g++-aarch64-linux-gnu)
#   web      WebAssembly (Debian's emscripten)
#
#   usage: bash tools/codec_libraries.sh [TARGET...]   (default: native)
#
# The sources are fetched once into the cache, $KELBO_CODEC_CACHE (by default
# ~/.cache/kelbo2wav/codecs), with `apt-get source` from a deb-src entry of
# bookworm, the suite the tool is built on. apt keeps that entry and its
# index in the cache (the system's own apt state is not touched) and checks
# every file it downloads against the index, which the Debian archive key
# signs; `dpkg-source -x` then checks each file against the .dsc's checksums
# and applies Debian's patches. Each target's libraries and headers are
# installed into $KELBO_CODEC_CACHE/TARGET (lib/ and include/, with
# pkg-config files), which a build finds with PKG_CONFIG_LIBDIR.
#
# What the licenses ask: all four are BSD-style (libogg, libvorbis: the
# Xiph.Org Foundation's 3-clause BSD licence; opus and libopusenc: 3-clause
# BSD with the Opus patent terms). A program that carries them in binary form
# must reproduce each copyright notice, the conditions and the disclaimer in
# its documentation: the Windows zip, the Debian package (in its copyright
# file) and the web page (beside it) carry the four COPYING files, which this
# script copies to $KELBO_CODEC_CACHE/licenses.
set -euo pipefail

cache="${KELBO_CODEC_CACHE:-$HOME/.cache/kelbo2wav/codecs}"
targets=("$@")
((${#targets[@]})) || targets=(native)

# The Debian versions built, pinned so that every machine builds the same
# code (bookworm's, as of this writing).
packages=(libogg=1.3.5-3 libvorbis=1.3.7-1 opus=1.3.1-3 libopusenc=0.2.1-2)

# The compiler flags, the same for every target and every library, replacing
# the ones each configure script picks by host, so that the files are the
# same bytes everywhere:
#  -O2                    optimised, as Debian builds them;
#  -ffp-contract=off      no fused multiply-add where one target has it and
#                         another not (GCC fuses by default on aarch64);
#  -fno-fast-math         libvorbis's configure adds -ffast-math on x86
#                         Linux and Darwin only; its results then depend on
#                         the compiler's reassociation;
#  -fsigned-char          libvorbis's own requirement (char is unsigned on ARM);
#  -fPIC                  the native libraries go into a position-independent
#                         executable.
common_cflags="-O2 -ffp-contract=off -fno-fast-math -fsigned-char -fPIC"
# opus is compiled at -O3 instead: the encoder is most of an Opus run's time,
# and -O3 takes about 6 % of it off (docs/benchmarks.md). Without the
# fast-math flags and with contraction off, -O3's further inlining,
# unrolling and vectorisation compute the same values as -O2 on every
# target, and the Opus files stay the same bytes.
opus_optimisation="-O3"

# configure's options, with the reason for each:
#  --disable-shared --enable-static   static libraries only: one
#                                     self-contained tool per target;
#  opus --disable-intrinsics          no SSE/AVX/NEON kernels, whose results
#                                     differ from the plain C ones;
#  opus --disable-rtcd                no choice of kernel by the processor
#                                     the tool runs on;
#  --disable-doc, --disable-extra-programs, --disable-examples
#                                     only the libraries are needed;
#  --cache-file                       the four configure scripts of a target
#                                     share the answers of the checks they
#                                     have in common (the compiler, the C
#                                     library's headers and functions), each
#                                     asked once: most of a target's build
#                                     time is configure's, and under
#                                     Emscripten each check takes a fifth of
#                                     a second. The libraries come out the
#                                     same bytes as without it.
# libopusenc's resampler takes its SSE path wherever the compiler defines
# __SSE__ (every x86-64 target, not aarch64 nor WebAssembly); the build
# leaves __SSE__ undefined for resample.c (-U__SSE__) so that it takes the
# plain path on every target.
declare -A configure_options=(
  [libogg]=""
  [libvorbis]="--disable-docs --disable-examples --disable-oggtest"
  [opus]="--disable-intrinsics --disable-rtcd --disable-doc --disable-extra-programs"
  [libopusenc]="--disable-examples --disable-doc"
)
build_order=(libogg libvorbis opus libopusenc)

fail() {
  echo "codec_libraries: $*" >&2
  exit 1
}

# Fetches and unpacks the four source packages into $cache/src, once.
fetch_sources() {
  local apt="$cache/apt"
  local marker="$cache/src/.complete"
  [[ -f $marker ]] && return 0
  command -v dpkg-source >/dev/null || fail "dpkg-source is missing (Debian package dpkg-dev)"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$cache/src"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
    "http://deb.debian.org/debian bookworm main" >"$apt/sources.list"
  local options=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
                 -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
                 -o "APT::Sandbox::User=root")
  apt-get "${options[@]}" -q update >/dev/null
  (cd "$cache/src" && apt-get "${options[@]}" -q --download-only source "${packages[@]}" >/dev/null)
  local dsc
  for dsc in "$cache"/src/*.dsc; do
    # Checks the tarballs against the .dsc's checksums; applies the patches.
    (cd "$cache/src" && dpkg-source -x "$(basename "$dsc")" >/dev/null)
  done
  touch "$marker"
}

source_dir() {  # the unpacked source of a package, by its name
  local found
  found=$(find "$cache/src" -maxdepth 1 -type d -name "$1-[0-9]*" | head -n 1)
  [[ -n $found ]] || fail "no source of $1 in $cache/src"
  echo "$found"
}

# The flags of one target: configure's --host, the compiler environment and
# any per-target patch to the sources.
target_setup() {
  local target=$1
  host=()
  wrapper=()
  case $target in
    native) ;;
    mingw) host=(--host=x86_64-w64-mingw32) ;;
    aarch64) host=(--host=aarch64-linux-gnu) ;;
    web)
      # The sources' config.sub predates the emscripten system name; the
      # bare cpu makes it a cross build, so configure runs nothing it
      # compiles (the machine's node cannot run Emscripten 3.1.6's output
      # with the flags it passes). emconfigure sets the compiler.
      host=(--host=wasm32)
      wrapper=(emconfigure)
      export EM_PKG_CONFIG_PATH="$cache/$target/lib/pkgconfig"
      # Emscripten 3.1.6's optimizer runs under the machine's node, which
      # must find Debian's JavaScript modules (acorn).
      export NODE_PATH=/usr/share/nodejs
      ;;
    *) fail "unknown target $target (native, mingw, aarch64 or web)" ;;
  esac
}

# A target's libraries are built by one version of this script: its SHA-256,
# which the target's .complete holds. A build left by another version (other
# flags, other patches) is built anew; cmake/codec_libraries.cmake compares
# the same fingerprint to decide whether to run the script at all.
fingerprint=$(sha256sum "${BASH_SOURCE[0]}" | cut -d' ' -f1)

build_target() {
  local target=$1
  local prefix="$cache/$target"
  if [[ -f $prefix/.complete && $(<"$prefix/.complete") == "$fingerprint" ]]; then
    echo "codec_libraries: $target is built ($prefix)"
    return 0
  fi
  target_setup "$target"
  rm -rf "$cache/build/$target" "$prefix"
  mkdir -p "$cache/build/$target" "$prefix"
  local package
  for package in "${build_order[@]}"; do
    local build="$cache/build/$target/$package"
    cp -a "$(source_dir "$package")" "$build"
    if [[ $package == libvorbis ]]; then
      # On Windows, lib/os.h replaces rint() with floor(x + 0.5), which
      # rounds halves up where rint rounds them to even (750.5 becomes 751
      # there, 750 elsewhere, in floor1's line fit). MinGW's C library has
      # a true rint, so the replacement is left out.
      sed -i 's|^#  define rint(x)   (floor((x)+0.5f))$|#  ifndef __MINGW32__\n&\n#  endif|' \
        "$build/lib/os.h"
    fi
    # configure sees the common flags (the cache's answers hold for them);
    # make compiles with the package's own additions.
    local cflags=$common_cflags make_cflags=$common_cflags
    [[ $package == opus ]] && make_cflags=${make_cflags/-O2/$opus_optimisation}
    [[ $package == libopusenc ]] && make_cflags+=" -U__SSE__"
    (
      cd "$build"
      # shellcheck disable=SC2086 # the options are words
      PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH="" \
        "${wrapper[@]}" ./configure -q --prefix="$prefix" "${host[@]}" \
        --cache-file="$cache/build/$target/config.cache" \
        --disable-shared --enable-static CFLAGS="$cflags" ${configure_options[$package]} \
        >/dev/null
      # CFLAGS again on make's command line: it replaces those configure
      # chose for the host (libvorbis's), so every target compiles alike.
      local make=(make)
      [[ $target == web ]] && make=(emmake make)
      "${make[@]}" -s -j"$(nproc)" CFLAGS="$make_cflags" >/dev/null
      "${make[@]}" -s install >/dev/null
    ) || fail "$package did not build for $target (see $build)"
  done
  [[ $target == native && $(gcc -dumpmachine) == x86_64*linux* ]] && build_avx2_opus "$target"
  echo "$fingerprint" >"$prefix/.complete"
  echo "codec_libraries: $target built into $prefix"
}

# A second libopus for x86-64 Linux, compiled for processors with AVX2
# (-mavx2, with the same flags otherwise), which the tool uses where the
# processor has it. Without fast-math and with contraction off the compiler
# may widen its vector code but never reorder or fuse an operation, so this
# copy computes the same values as the first, and the Opus files are the
# same bytes (about a tenth faster: docs/benchmarks.md). The Windows build
# keeps the one libopus: mingw-w64's GCC does not align the stack for the
# 32-byte spills AVX code may make (GCC bug 54412).
#
# libopusenc's objects and this libopus's are joined into one object
# (ld -r), in which every symbol they define takes the prefix kelbo_avx2_,
# the references between them with it: libopusenc_avx2.a then stands beside
# libopusenc.a and libopus.a in one program. The tool declares the few
# kelbo_avx2_ope_* functions it calls (src/extract/formats/opus/).
build_avx2_opus() {
  local target=$1
  local prefix="$cache/$target"
  local build="$cache/build/$target/opus-avx2"
  (
    cp -a "$cache/build/$target/opus" "$build"
    cd "$build"
    make -s clean >/dev/null
    make -s -j"$(nproc)" CFLAGS="${common_cflags/-O2/$opus_optimisation} -mavx2" \
      libopus.la >/dev/null
    ld -r -o joined.o --whole-archive "$prefix/lib/libopusenc.a" --no-whole-archive \
      .libs/libopus.a
    nm -g --defined-only joined.o | awk 'NF == 3 { print $3, "kelbo_avx2_" $3 }' >renames
    objcopy --redefine-syms=renames joined.o
    rm -f "$prefix/lib/libopusenc_avx2.a"
    ar rcs "$prefix/lib/libopusenc_avx2.a" joined.o
  ) || fail "the AVX2 libopus did not build for $target (see $build)"
}

copy_licenses() {
  mkdir -p "$cache/licenses"
  local package
  for package in "${build_order[@]}"; do
    cp "$(source_dir "$package")/COPYING" "$cache/licenses/$package.COPYING"
  done
}

# Builds configured side by side (several presets, several checkouts, CI's
# builds ahead) wait for one another instead of racing: one fetch at a time,
# and one build of each target at a time.
mkdir -p "$cache"
(
  flock 9
  fetch_sources
  copy_licenses
) 9>"$cache/.lock-sources"
for target in "${targets[@]}"; do
  (
    flock 9
    build_target "$target"
  ) 9>"$cache/.lock-$target"
done
