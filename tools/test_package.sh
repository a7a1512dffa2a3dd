#!/usr/bin/env bash
# Tests the packages the way users get them. Makes them with tools/package.sh,
# then:
#  - the .deb: in a fresh minimal Debian 12 root (mmdebstrap, from the apt
#    mirror this machine uses) that has no package lists yet, as a freshly
#    installed system has none, installs it with the README's own commands
#    (apt-get update, then apt-get install ./dist/...), runs --version and
#    --help, finds and renders the manual page, loads the bash completion,
#    extracts a track of the synthetic archive as WAV and as Ogg Vorbis
#    and compares both with the release build's, then purges the package and
#    fails if dpkg still lists a file or anything named kelbo is left in the
#    root;
#  - the zip: unpacks it and runs kelbo2wav.exe --version under Wine from the
#    unpacked folder.
# Needs root for the Debian root (mmdebstrap's root mode). Missing Debian
# packages it needs are installed first. KELBO_DEBIAN_MIRROR overrides the mirror.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

fail() {
  echo "test_package: FAIL: $*" >&2
  exit 1
}

source tools/packages.sh
kelbo_install_missing "${kelbo_package_test_packages[@]}" "${kelbo_build_packages[@]}" \
  "${kelbo_test_packages[@]}" || exit 1
((EUID == 0)) || fail "run as root: the fresh Debian root is made with mmdebstrap's root mode"

bash tools/package.sh

version="$(sed -n 's/^project(kelbo2wav VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)"
deb="kelbo2wav_${version}_$(dpkg --print-architecture).deb"
zip_name="kelbo2wav-${version}-windows-x86_64"
[[ -f dist/$deb && -f dist/$zip_name.zip ]] || fail "tools/package.sh did not make dist/$deb and dist/$zip_name.zip"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# The reference: track 1, one pass, from the release build (the build CI
# tests; the package's is a separate build with Debian's flags).
cmake --preset release >/dev/null
cmake --build --preset release --target kelbo2wav make_demo_archive >/dev/null
payload="$scratch/package-test"
mkdir -p "$payload/dist"
cp "dist/$deb" "$payload/dist/"
build/release/make_demo_archive "$payload/kelbo.dat" >/dev/null
mkdir "$scratch/reference"
(cd "$scratch/reference" && "$root/build/release/kelbo2wav" 1 T1 --archive="$payload/kelbo.dat" >/dev/null)
(cd "$scratch/reference" &&
  "$root/build/release/kelbo2wav" 1 T1 --format=ogg --archive="$payload/kelbo.dat" >/dev/null)
expected_sha256="$(sha256sum "$scratch/reference/vesk_01.wav" | cut -d ' ' -f 1)"
expected_ogg_sha256="$(sha256sum "$scratch/reference/vesk_01.ogg" | cut -d ' ' -f 1)"

# The README's install commands, as a reader copies them: the indented lines
# under its .deb item, each run from a folder that holds dist/.
awk '
  /^- `kelbo2wav_VERSION_amd64\.deb`/ { item = 1; next }
  item && /^      [^ ]/ { sub(/^ +/, ""); print; code = 1; next }
  item && code && !/^ *$/ { exit }
' README.md >"$payload/readme-install.sh"
grep -q '^sudo apt-get install \./dist/' "$payload/readme-install.sh" ||
  fail "the README's .deb item gives no 'sudo apt-get install ./dist/...' line"

# Run in the fresh root, as root, from /tmp/package-test.
cat >"$payload/inside.sh" <<'EOF'
set -euo pipefail
version=$1 expected_sha256=$2 expected_ogg_sha256=$3
fail() {
  echo "test_package: FAIL in the fresh root: $*" >&2
  exit 1
}
cd /tmp/package-test
export DEBIAN_FRONTEND=noninteractive

# As on a freshly installed system: no package lists until apt-get update.
if compgen -G '/var/lib/apt/lists/*_Packages*' >/dev/null; then
  fail "the root has package lists before the README's commands run"
fi
# The README's commands, line by line; apt-get asks before it installs the
# libraries the package needs, and the answer here is yes.
echo 'APT::Get::Assume-Yes "true";' >/etc/apt/apt.conf.d/90yes
while IFS= read -r line; do
  echo "test_package: $line"
  bash -c "$line" </dev/null >apt.log 2>&1 || { cat apt.log; fail "the README's '$line'"; }
done <readme-install.sh
rm /etc/apt/apt.conf.d/90yes
[[ "$(kelbo2wav --version)" == "kelbo2wav $version" ]] || fail "kelbo2wav --version"
help="$(kelbo2wav --help)" || fail "kelbo2wav --help exited $?"
[[ $help == "Usage: kelbo2wav "* ]] || fail "kelbo2wav --help printed no usage"

manual="$(man -w kelbo2wav)" || fail "man -w kelbo2wav finds no manual page"
[[ $manual == /usr/share/man/man1/kelbo2wav.1.gz ]] || fail "man -w kelbo2wav gives $manual"
# Rendered from the file: "man kelbo2wav" would also keep a formatted copy in
# man-db's cache, /var/cache/man, which man-db itself expires, not the package.
page="$(MANWIDTH=80 MANPAGER=cat man -l "$manual" 2>&1)" || fail "man -l $manual exited $?"
[[ $page == *"kelbo2wav $version"* ]] || fail "man kelbo2wav does not show version $version"

# The loader returns 124 ("try again") once it has loaded a completion.
completion="$(bash -c 'source /usr/share/bash-completion/bash_completion
  _completion_loader kelbo2wav; complete -p kelbo2wav')" || true
[[ $completion == "complete -F _kelbo2wav kelbo2wav" ]] ||
  fail "bash-completion does not load the completion: '$completion'"

for document in copyright changelog.gz README.md.gz README.Debian; do
  [[ -f /usr/share/doc/kelbo2wav/$document ]] || fail "no /usr/share/doc/kelbo2wav/$document"
done
# The codec libraries linked into the tool: one paragraph each, with its license.
[[ $(grep -c '^Files: codecs/' /usr/share/doc/kelbo2wav/copyright) == 4 ]] ||
  fail "the copyright file does not give the four codec libraries' notices and licenses"

mkdir out
(cd out && kelbo2wav 1 T1 --archive=../kelbo.dat >/dev/null) || fail "kelbo2wav 1 T1 exited $?"
[[ "$(sha256sum out/vesk_01.wav | cut -d ' ' -f 1)" == "$expected_sha256" ]] ||
  fail "the installed kelbo2wav wrote a vesk_01.wav unlike the release build's"
(cd out && kelbo2wav 1 T1 --format=ogg --archive=../kelbo.dat >/dev/null) ||
  fail "kelbo2wav 1 T1 --format=ogg exited $?"
[[ "$(sha256sum out/vesk_01.ogg | cut -d ' ' -f 1)" == "$expected_ogg_sha256" ]] ||
  fail "the installed kelbo2wav wrote a vesk_01.ogg unlike the release build's"

# Everything the package put in place must go with it.
mapfile -t installed < <(dpkg -L kelbo2wav)
echo "test_package: apt-get purge kelbo2wav"
apt-get purge -y -q kelbo2wav >apt.log 2>&1 || { cat apt.log; fail "apt-get purge kelbo2wav"; }
if dpkg -L kelbo2wav >/dev/null 2>&1; then
  fail "dpkg -L still lists kelbo2wav"
fi
for path in "${installed[@]}"; do
  if [[ -f $path || -L $path ]]; then
    fail "$path is left after the purge"
  fi
done
cd /
rm -rf /tmp/package-test
leftovers="$(find / -xdev -name '*kelbo*')"
[[ -z $leftovers ]] || fail "left after the purge: $leftovers"
echo "test_package: the .deb installs, works and purges cleanly"
EOF

# shellcheck disable=SC2016 # $(SITE) is apt's field, not the shell's.
mirror="${KELBO_DEBIAN_MIRROR:-$(apt-get indextargets --format '$(SITE)' 'Release: bookworm' \
  'Identifier: Packages' | head -n 1)}"
mirror="${mirror:-http://deb.debian.org/debian}"
echo "test_package: a fresh minimal Debian 12 root from $mirror"
# man-db and bash-completion are what a user reads the manual and completes
# with, sudo what the README's commands run through. The package lists that
# made the root go before the test runs, as on a freshly installed system.
# shellcheck disable=SC2016 # "$1" is the root, as mmdebstrap passes it to the hook.
mmdebstrap --quiet --variant=minbase --include=man-db,bash-completion,sudo \
  --customize-hook='find "$1/var/lib/apt/lists" -maxdepth 1 -type f -delete' \
  --customize-hook="copy-in $payload /tmp" \
  --customize-hook="chroot \"\$1\" bash /tmp/package-test/inside.sh $version $expected_sha256 $expected_ogg_sha256" \
  bookworm /dev/null "$mirror"

# The zip, unpacked as a Windows user would.
unzip -q "dist/$zip_name.zip" -d "$scratch/windows"
unpacked="$scratch/windows/$zip_name"
# The codec libraries linked into the exe come with their licenses.
documents=(README.txt CHANGELOG.md LICENSE.txt kelbo2wav-manual.txt
  licenses/libogg.txt licenses/libvorbis.txt licenses/opus.txt licenses/libopusenc.txt)
for file in kelbo2wav.exe "${documents[@]}"; do
  [[ -f $unpacked/$file ]] || fail "$zip_name.zip has no $zip_name/$file"
done
mapfile -t held < <(cd "$unpacked" && find . -type f -printf '%P\n' | LC_ALL=C sort)
[[ "${held[*]}" == "$(printf '%s\n' kelbo2wav.exe "${documents[@]}" | LC_ALL=C sort | xargs)" ]] ||
  fail "$zip_name.zip holds ${held[*]}, not just the program and its documents"
for file in "${documents[@]}"; do
  # Every line of the text files ends in CRLF.
  if grep -q $'[^\r]$\\|^$' "$unpacked/$file"; then
    fail "$zip_name/$file has a line that does not end in CRLF"
  fi
  # Written for Windows: no POSIX device, pipe into sox or shell status.
  for posix in /dev/stdout '| play -' '128+N'; do
    if grep -qF -- "$posix" "$unpacked/$file"; then
      fail "$zip_name/$file speaks of '$posix', which a Windows user has not got"
    fi
  done
  # Every relative link, [text](target) or [name]: target, is to a file in the zip.
  while IFS= read -r target; do
    target=${target%$'\r'}
    [[ $target =~ ^[A-Za-z][A-Za-z0-9+.-]*: || $target == '#'* ]] && continue
    [[ -e $unpacked/$(dirname "$file")/${target%%#*} ]] ||
      fail "$zip_name/$file links to $target, which the zip does not hold"
  done < <(grep -oE '\]\([^) ]+|^\[[^]]+\]: +[^ ]+' "$unpacked/$file" | sed -E 's/^\]\(//; s/^\[[^]]+\]: +//')
done
windows_version="$(cd "$unpacked" && WINEDEBUG=-all wine ./kelbo2wav.exe --version)"
[[ ${windows_version%$'\r'} == "kelbo2wav $version" ]] ||
  fail "kelbo2wav.exe --version under Wine printed '$windows_version'"
echo "test_package: the zip's kelbo2wav.exe runs under Wine"
