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
# Set first: a start that fails half-way stops what it started too.
trap test_env_stop EXIT
test_env_start "$build/test-env"
cd "$build"
# CTest (and with it every test) gets SIGTERM should this script be killed.
setpriv --pdeathsig TERM ctest --output-on-failure --parallel "$(nproc)" --timeout 600 "$@"
