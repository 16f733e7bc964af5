#!/usr/bin/env bash
# Sets the machine up, builds, starts the local stand-in service and runs the program.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"
build=${TESSARAN_BUILD_DIR:-$here/build}
service_pid=""
if [ -f "$here/local-service/server.mjs" ] && ! (exec 3<>/dev/tcp/127.0.0.1/8000) 2>/dev/null; then
  node "$here/local-service/server.mjs" --port 8000 >"$build/local-service.log" 2>&1 &
  service_pid=$!
  trap '[ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true' EXIT
fi
export GDK_BACKEND=x11 NO_AT_BRIDGE=1
"$build/tessaran-desktop" "$@"
