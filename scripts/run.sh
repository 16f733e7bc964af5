#!/usr/bin/env bash
# Sets the machine up, builds, starts the local stand-in service and runs the program.
#
#   scripts/run.sh [--empty] [program arguments...]
#
# The stand-in keeps what the program stores in it (accounts, sign-ins, sessions,
# folders, uploaded audio) in $XDG_DATA_HOME/TessaranDesktop/local-service
# (~/.local/share/... by default), so that a restart finds everything again. There it
# also keeps the update signing key made on the first run, whose releases/ folder
# the stand-in's update endpoint offers, signed with it. The build's update
# configuration (updater.json beside the program) names that endpoint and the
# key's public half. --empty moves that folder aside (its new name is printed) and
# starts with none.
#
# TESSARAN_SERVICE_PORT: the stand-in's port (8000, where the program's default
# settings look for it). TESSARAN_PREBUILT=1: no set-up and no build (the build
# folder, build/ or $TESSARAN_BUILD_DIR, is ready).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
empty=0
if [ "${1:-}" = "--empty" ]; then
  empty=1
  shift
fi
if [ "${TESSARAN_PREBUILT:-0}" != 1 ]; then
  bash "$here/scripts/setup.sh"
  bash "$here/scripts/build.sh"
fi
build=${TESSARAN_BUILD_DIR:-$here/build}
port=${TESSARAN_SERVICE_PORT:-8000}
data_home=${XDG_DATA_HOME:-$HOME/.local/share}
case "$data_home" in /*) ;; *) data_home=$HOME/.local/share ;; esac
data=$data_home/TessaranDesktop/local-service

say() { echo "run: $*" >&2; }

if ((empty)) && [ -e "$data" ]; then
  aside="$data.$(date +%Y%m%d-%H%M%S)"
  mv "$data" "$aside"
  say "the earlier data of the local service is now in $aside"
fi

service_pid=""
app_pid=""
# The service is waited for, so that its port is free again when this script ends.
stop_all() {
  [ -z "$app_pid" ] || kill -TERM "$app_pid" 2>/dev/null || true
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null || true
    wait "$service_pid" 2>/dev/null || true
  fi
}
trap stop_all EXIT
trap '[ -z "$app_pid" ] || kill -TERM "$app_pid" 2>/dev/null || true' INT TERM

if [ -f "$here/local-service/server.mjs" ]; then
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    say "127.0.0.1:$port is taken already: the program uses the service there, and $data is not used"
  else
    (umask 077 && mkdir -p "$data/releases")
    if [ ! -f "$data/update-signing.key" ]; then
      if command -v minisign >/dev/null; then
        (umask 077 && minisign -G -W -f -p "$data/update-signing.pub" -s "$data/update-signing.key" >/dev/null)
      else
        say "minisign is missing (scripts/setup.sh installs it): updates cannot be checked"
      fi
    fi
    releases=()
    [ ! -f "$data/update-signing.key" ] || releases=(--releases "$data/releases" --release-key "$data/update-signing.key")
    log=$data/local-service.log
    node "$here/local-service/server.mjs" --port "$port" --data "$data/backend.json" "${releases[@]}" >"$log" 2>&1 &
    service_pid=$!
    # The program restores the sign-in at once: the service must be listening first
    # (a busy machine may take a while to start it).
    for _ in $(seq 600); do
      grep -q '^listening ' "$log" 2>/dev/null && break
      if ! kill -0 "$service_pid" 2>/dev/null; then
        service_pid=""
        say "the local service did not start:"
        cat "$log" >&2
        exit 1
      fi
      sleep 0.1
    done
    if ! grep -q '^listening ' "$log" 2>/dev/null; then
      say "the local service did not listen on 127.0.0.1:$port within a minute:"
      cat "$log" >&2
      exit 1
    fi
    say "the local service keeps its data in $data (scripts/run.sh --empty starts with none)"
    # The build's update configuration: this service's endpoint and its key, or none.
    config=$build/updater.json
    if [ -f "$data/update-signing.key" ]; then
      printf '{"endpoint":"http://127.0.0.1:%s/updates/latest.json","pubkey":"%s"}\n' "$port" \
        "$(base64 -w0 <"$data/update-signing.pub")" >"$config.new"
      mv "$config.new" "$config"
    else
      rm -f "$config"
    fi
  fi
fi

export GDK_BACKEND=x11 NO_AT_BRIDGE=1
"$build/tessaran-desktop" "$@" &
app_pid=$!
status=0
# A signal to this script ends the wait early: wait again until the program has ended.
while kill -0 "$app_pid" 2>/dev/null; do
  wait "$app_pid" && status=0 || status=$?
done
app_pid=""
exit "$status"
