#!/usr/bin/env bash
# Builds the release packages into dist/:
#   kelbo2wav_VERSION_ARCH.deb               the release build, for Debian 12 and later
#   kelbo2wav-VERSION-windows-x86_64.zip     the static Windows build with its documents
# VERSION is the one in CMakeLists.txt's project() line; the script stops if
# CHANGELOG.md, the manual page or kelbo2wav --version disagree with it.
# Missing Debian packages it needs are installed first (as root).
# Set KELBO2WAV_MAINTAINER to put another "Name <address>" in the package.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

# The project has no public address yet: example.org stands in for it.
maintainer="${KELBO2WAV_MAINTAINER:-the kelbo2wav authors <kelbo2wav@example.org>}"

fail() {
  echo "package: $*" >&2
  exit 1
}

# A copyright file's multi-line field: each line indented, blank lines as " .".
indent_field() { sed -e 's/^$/./' -e 's/^/ /'; }

source tools/packages.sh
kelbo_install_missing "${kelbo_package_packages[@]}" || exit 1

version="$(sed -n 's/^project(kelbo2wav VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)"
[[ -n $version ]] || fail "no version in CMakeLists.txt's project() line"

# Both packages come from build folders of their own, configured afresh from
# the release and mingw presets without tests or benchmarks, whatever the
# developer's build/release and build/mingw hold. The Debian build adds
# Debian's build flags with all hardening (fortified functions, stack
# protector, read-only relocations bound at load).
linux_build="build/package-linux"
windows_build="build/package-windows"
debian_flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
echo "package: building kelbo2wav $version for Debian ($linux_build) and Windows ($windows_build)"
cmake --preset release -B "$linux_build" -DKELBO_BUILD_TESTS=OFF -DKELBO_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$(debian_flags CPPFLAGS) $(debian_flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(debian_flags LDFLAGS)" >/dev/null
cmake --build "$linux_build" --target kelbo2wav kelbo_docs
cmake --preset mingw -B "$windows_build" -DKELBO_BUILD_TESTS=OFF -DKELBO_BUILD_BENCH=OFF >/dev/null
cmake --build "$windows_build" --target kelbo2wav kelbo_docs

# The version reaches the tool through a compile definition and the manual
# through configure_file; the changelog is written by hand, so check all three.
[[ "$("$linux_build/kelbo2wav" --version)" == "kelbo2wav $version" ]] ||
  fail "$linux_build/kelbo2wav --version does not print kelbo2wav $version"
for manual in "$linux_build/kelbo2wav.1" "$windows_build/kelbo2wav.1"; do
  head -n 1 "$manual" | grep -qF "\"kelbo2wav $version\"" ||
    fail "$manual does not carry version $version in its title line"
done
# The newest release heading, "## [1.2.3] - 2027-01-31".
release_heading="$(grep -m 1 -E '^## \[[0-9]' CHANGELOG.md)" ||
  fail "CHANGELOG.md has no released version"
[[ $release_heading =~ ^'## ['([^]]+)'] - '([0-9]{4}-[0-9]{2}-[0-9]{2})$ ]] ||
  fail "CHANGELOG.md: '$release_heading' is not '## [VERSION] - YYYY-MM-DD'"
[[ ${BASH_REMATCH[1]} == "$version" ]] ||
  fail "CHANGELOG.md's newest release is ${BASH_REMATCH[1]}, CMakeLists.txt says $version"
release_date="${BASH_REMATCH[2]}"

# Every file in both packages gets the release date as its time, so that the
# same sources give the same packages.
SOURCE_DATE_EPOCH="$(date -u -d "$release_date" +%s)"
export SOURCE_DATE_EPOCH
export TZ=UTC
mkdir -p dist

# --- The Debian package --------------------------------------------------------
# Laid out as dpkg-dev expects a source tree (debian/control, debian/changelog)
# so that dpkg-shlibdeps computes Depends and dpkg-gencontrol writes the control
# file with the version from the changelog and the installed size.
arch="$(dpkg --print-architecture)"
work="build/deb"
stage="$work/debian/kelbo2wav"
rm -rf "$work"
mkdir -p "$work/debian"

cat >"$work/debian/control" <<EOF
Source: kelbo2wav
Section: sound
Priority: optional
Maintainer: $maintainer

Package: kelbo2wav
Architecture: any
Depends: \${shlibs:Depends}
Description: extract the looping music of kelbo.dat into WAV files
 kelbo2wav reads the packed music archive kelbo.dat (headerless 16-bit stereo
 PCM at 44.1 kHz) and writes its seven background-music tracks as standalone
 WAV files, vesk_01.wav to vesk_07.wav. Each file holds the track's intro,
 one to ten passes through its loop body and optionally a fade-out of up to
 30 seconds in one of four curves.
 .
 The output is sample-exact and gapless, and loop points for samplers and
 game engines can be added. A file appears under its name only once it is
 complete. The archive itself is not included.
EOF

# CHANGELOG.md's released sections in Debian's changelog format: one entry
# per release, its "### Added" etc. as items and their bullets as sub-items.
awk -v maintainer="$maintainer" '
  function wrap(text, first, rest,    words, n, i, line, out) {
    n = split(text, words, " ")
    line = first
    for (i = 1; i <= n; i++) {
      if (line != first && line != rest && length(line) + 1 + length(words[i]) > 78) {
        out = out line "\n"
        line = rest
      }
      line = line ((line == first || line == rest) ? "" : " ") words[i]
    }
    return out line "\n"
  }
  function flush_bullet() {
    if (bullet != "") { entry = entry wrap(bullet, "    - ", "      "); bullet = "" }
  }
  function flush_release() {
    flush_bullet()
    if (release != "") {
      printf "kelbo2wav (%s) unstable; urgency=medium\n\n%s\n -- %s  %s\n\n", release, entry, maintainer, date
    }
    release = ""; entry = ""
  }
  /^## \[Unreleased\]/ { flush_release(); skipping = 1; next }
  /^## \[/ {
    flush_release(); skipping = 0
    release = $2; gsub(/[][]/, "", release)
    cmd = "LC_ALL=C date -u -R -d " $4; cmd | getline date; close(cmd)
    next
  }
  skipping || release == "" { next }
  /^### / { flush_bullet(); sub(/^### /, ""); entry = entry "  * " $0 ":\n"; next }
  /^- / { flush_bullet(); bullet = substr($0, 3); next }
  /^  +[^ ]/ { sub(/^ +/, ""); bullet = bullet " " $0; next }
  END { flush_release() }
' CHANGELOG.md >"$work/debian/changelog"

DESTDIR="$PWD/$stage" cmake --install "$linux_build" --prefix /usr >/dev/null
# Debian's usual strip for executables: symbols and comment notes go, the build id stays.
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$stage/usr/bin/kelbo2wav"
gzip -9n "$stage/usr/share/man/man1/kelbo2wav.1"

# The codec libraries linked into the tool (tools/codec_libraries.sh): their
# unpacked sources and license texts, in the cache the build used.
codec_cache="$(sed -n 's/^KELBO_CODEC_CACHE:PATH=//p' "$linux_build/CMakeCache.txt")"
codec_libraries=(libogg libvorbis opus libopusenc)
for library in "${codec_libraries[@]}"; do
  [[ -f $codec_cache/licenses/$library.COPYING ]] ||
    fail "no license text of $library in $codec_cache/licenses (tools/codec_libraries.sh copies it)"
done

doc="$stage/usr/share/doc/kelbo2wav"
mkdir -p "$doc"
gzip -9n -c "$work/debian/changelog" >"$doc/changelog.gz"
gzip -9n -c README.md >"$doc/README.md.gz"
# Debian's machine-readable format, the notice and text taken from LICENSE.
copyright="$(sed -n 's/^Copyright (c) //p' LICENSE)"
[[ -n $copyright ]] || fail "LICENSE has no 'Copyright (c) ...' line"
{
  cat <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: kelbo2wav

Files: *
Copyright: $copyright
Comment: The MIT License; Debian calls this text Expat.
License: Expat
EOF
  # The license text from LICENSE, indented, with blank lines written as " .".
  sed -n '/^Permission/,$p' LICENSE | indent_field
  # The codec libraries are in the program itself, so their notices and
  # licenses come with it: the notice is each COPYING file's first
  # paragraph, the license the whole file.
  for library in "${codec_libraries[@]}"; do
    copying="$codec_cache/licenses/$library.COPYING"
    source="$(find "$codec_cache/src" -maxdepth 1 -type d -name "$library-[0-9]*" -printf '%f\n' | head -n 1)"
    [[ -n $source ]] || fail "no source of $library in $codec_cache/src"
    printf '\nFiles: codecs/%s/*\nCopyright:' "$source"
    sed -n '/^$/q; s/^/ /p' "$copying"
    printf "Comment: %s, from Debian's source package, built by\n" "$source"
    printf ' tools/codec_libraries.sh and linked into /usr/bin/kelbo2wav.\n'
    printf 'License: BSD-3-clause\n'
    indent_field <"$copying"
  done
} >"$doc/copyright"
# The package's notes: why it needs no library but the C library.
cat >"$doc/README.Debian" <<'EOF'
kelbo2wav for Debian
====================

The Ogg Vorbis and Opus output is made with libogg, libvorbis, opus and
libopusenc, built from Debian's own source packages and linked into
/usr/bin/kelbo2wav, so the package depends on the C library alone. They are
built the same way for Linux, Windows and the web page, without -ffast-math
(with which Debian's shared libvorbis is built) and without
processor-specific code paths, so that every platform writes the same
bytes. Their copyright notices and licenses are in the copyright file.
EOF

# lintian looks for misspelt words in every byte of the program.
mkdir -p "$stage/usr/share/lintian/overrides"
cat >"$stage/usr/share/lintian/overrides/kelbo2wav" <<'EOF'
# Not text: four bytes of machine code (src/cli/messages.cpp) read as " whe".
kelbo2wav: spelling-error-in-binary whe when [usr/bin/kelbo2wav]
EOF

mkdir -p "$stage/DEBIAN"
(cd "$work" && dpkg-shlibdeps -Tdebian/substvars "debian/kelbo2wav/usr/bin/kelbo2wav")
(cd "$work" && dpkg-gencontrol -pkelbo2wav -Tdebian/substvars -Pdebian/kelbo2wav)
(cd "$stage" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum >DEBIAN/md5sums)
chmod -R u=rwX,go=rX "$stage"
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

deb="dist/kelbo2wav_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
echo "package: $deb"
depends="$(grep '^Depends:' "$stage/DEBIAN/control")"
echo "$depends"
# The codec libraries are linked in: nothing but the C library is needed.
[[ $depends =~ ^'Depends: libc6 (>= '[0-9.]+')'$ ]] ||
  fail "the package should depend on libc6 alone, not '$depends'"

echo "package: lintian"
# As root (a container, CI) lintian warns that root is not recommended, for
# unpacking packages of unknown origin; this one was built just now, here.
lintian_root=()
((EUID == 0)) && lintian_root=(--allow-root)
lintian --fail-on error --display-info "${lintian_root[@]}" "$deb"

# --- The Windows zip -----------------------------------------------------------
exe="$windows_build/kelbo2wav.exe"
# Static means the exe needs only DLLs every Windows has.
if x86_64-w64-mingw32-objdump -p "$exe" | grep -iE 'DLL Name: (libstdc|libgcc|libwinpthread)'; then
  fail "$exe is not static"
fi
name="kelbo2wav-${version}-windows-x86_64"
zipdir="build/zip/$name"
rm -rf build/zip
mkdir -p "$zipdir"
x86_64-w64-mingw32-strip -o "$zipdir/kelbo2wav.exe" "$exe"
# The text files with Windows line ends (CRLF), for Notepad and the like.
crlf() { sed 's/$/\r/' "$1" >"$2"; }
# The README is the Windows one: the console, Explorer, cmd and PowerShell.
crlf docs/README-windows.txt "$zipdir/README.txt"
crlf CHANGELOG.md "$zipdir/CHANGELOG.md"
crlf LICENSE "$zipdir/LICENSE.txt"
# The codec libraries linked into the exe: their licenses ask for their
# notices in its documentation.
mkdir "$zipdir/licenses"
for library in "${codec_libraries[@]}"; do
  crlf "$codec_cache/licenses/$library.COPYING" "$zipdir/licenses/$library.txt"
done
# The manual as plain text: left-aligned, unhyphenated, no overstriking; the
# Windows build's page, which gives Windows' ways where POSIX's would not do.
{ printf '.ad l\n'; cat "$windows_build/kelbo2wav.1"; } |
  groff -man -Tascii -P-cbou -rHY=0 | sed 's/$/\r/' >"$zipdir/kelbo2wav-manual.txt"
find "$zipdir" -exec touch -d "@$SOURCE_DATE_EPOCH" {} +

zip="dist/$name.zip"
rm -f "$zip"
(cd build/zip && LC_ALL=C find "$name" -print | LC_ALL=C sort | zip -X -9 -q "$root/$zip" -@)
echo "package: $zip"
