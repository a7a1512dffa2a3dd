#!/usr/bin/env bash
# Builds the web edition into build/web/: the extraction core and the
# settings parser as WebAssembly (Debian's emscripten), and the page around
# them. Installs what is missing first (see tools/packages.sh). With --test,
# also builds the command line and runs the browser tests (tests/web/) in
# headless Chromium and headless Firefox ESR, which compare the page's files
# with the tool's, and the test of the page's zip past 4 GiB.
#
#   bash tools/web.sh [--test]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/tools/packages.sh"
test=0
if [[ "${1:-}" == --test ]]; then
  test=1
elif [[ $# -gt 0 ]]; then
  echo "usage: bash tools/web.sh [--test]" >&2
  exit 2
fi
kelbo_install_missing "${kelbo_web_packages[@]}"
cd "$root"
# Emscripten 3.1.6's optimizer runs under the machine's node, which must find
# Debian's JavaScript modules (acorn); the preset sets NODE_PATH for its builds.
cmake --preset web >/dev/null
cmake --build --preset web

if ((test)); then
  if ! command -v npm >/dev/null || ! command -v unzip >/dev/null ||
     [[ ! -x /usr/bin/chromium || ! -x /usr/bin/firefox-esr ]]; then
    kelbo_install_missing "${kelbo_web_test_packages[@]}"
  fi
  kelbo_install_missing "${kelbo_build_packages[@]}"
  cmake --preset release >/dev/null
  cmake --build --preset release --target kelbo2wav make_demo_archive
  # puppeteer-core as the lock file pins it; it never downloads a browser.
  if [[ ! -d tests/web/node_modules/puppeteer-core ]]; then
    (cd tests/web && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --silent)
  fi
  # Both browsers take well under a minute; a browser that stops answering
  # ends the run after ten minutes rather than holding it up.
  # The zip past 4 GiB, a sparse file read back by unzip; then the browsers.
  node tests/web/zip_test.mjs "$root"
  # The two browsers side by side, each in a node process of its own: a
  # browser spends most of its cases waiting on the page (a quarter of two
  # cores busy, one after the other), and the cases' runs of the tool
  # itself would hold up the other browser's within one process. Each
  # browser's lines are shown once both are done.
  logs="$(mktemp -d)"
  runs=()
  for browser in chromium firefox; do
    timeout --kill-after=30 600 node tests/web/web_test.mjs "$root" "$browser" >"$logs/$browser" 2>&1 &
    runs+=($!)
  done
  status=0
  for run in "${runs[@]}"; do
    wait "$run" || status=1
  done
  cat "$logs/chromium" "$logs/firefox"
  rm -rf "$logs"
  exit "$status"
fi

echo
echo "The page is in build/web/. Open build/web/index.html in a browser, or serve it:"
echo "    python3 -m http.server -d build/web 8000 --bind 127.0.0.1"
echo "    then open http://127.0.0.1:8000/"
echo "Any static host serves it as it is; nothing in it connects anywhere."
