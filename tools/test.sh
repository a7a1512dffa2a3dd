#!/usr/bin/env bash
# Installs what building and testing kelbo2wav needs (only what is missing;
# see tools/packages.sh), then configures, builds and runs every test of the
# optimised build: cmake --workflow --preset release, then says why any test
# was skipped. Safe to run again.
#
#   bash tools/test.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/tools/packages.sh"
kelbo_install_missing "${kelbo_build_packages[@]}" "${kelbo_test_packages[@]}"
cd "$root"
status=0
cmake --workflow --preset release || status=$?
bash tools/skipped.sh build/release
exit "$status"
