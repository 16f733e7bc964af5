#!/usr/bin/env bash
# Sets the machine up, builds everything and runs the whole test suite with the
# services it needs (X server with a window manager, D-Bus, PulseAudio, the local
# stand-in service). Extra arguments go to ctest (for example -L unit).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"
build=${TESSARAN_BUILD_DIR:-$here/build}
# shellcheck source=scripts/test-env.sh
source "$here/scripts/test-env.sh"
test_env_start "$build/test-env"
trap test_env_stop EXIT
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "$@"
