# Sourced by the test scripts: starts the services the tests use and exports their
# addresses. test_env_start <work-dir>; test_env_stop ends everything it started.
_test_env_pids=()

_wait_for() { # seconds, command...
  local n=$(( $1 * 10 )); shift
  while ((n-- > 0)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

test_env_start() {
  local work=$1
  rm -rf "$work"; mkdir -p "$work"
  export TESSARAN_TEST_ENV=$work

  # X server, session bus, compositing window manager.
  local disp=99
  while [ -e "/tmp/.X11-unix/X$disp" ] || [ -e "/tmp/.X$disp-lock" ]; do disp=$((disp + 1)); done
  Xvfb ":$disp" -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  _test_env_pids+=($!)
  export DISPLAY=":$disp"
  _wait_for 10 xdpyinfo || { echo "test-env: Xvfb did not start" >&2; return 1; }
  eval "$(dbus-launch --sh-syntax)"
  _test_env_pids+=("$DBUS_SESSION_BUS_PID")
  xfwm4 --compositor=on >"$work/xfwm4.log" 2>&1 &
  _test_env_pids+=($!)
  export GDK_BACKEND=x11 NO_AT_BRIDGE=1

  # Private PulseAudio server: null sink as speakers, a virtual microphone.
  export XDG_RUNTIME_DIR=$work/xdg
  mkdir -p "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
  export PULSE_SERVER=unix:$XDG_RUNTIME_DIR/pulse/native
  pulseaudio --daemonize=no --exit-idle-time=-1 -n --disallow-exit --log-target=file:"$work/pulse.log" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$XDG_RUNTIME_DIR/pulse/native" \
    --load="module-null-sink sink_name=sysout rate=48000 channels=2" \
    --load="module-null-sink sink_name=micsink rate=48000 channels=1" \
    --load="module-remap-source source_name=vmic master=micsink.monitor" \
    --load="module-always-sink" >/dev/null 2>&1 &
  _test_env_pids+=($!)
  _wait_for 10 pactl info || { echo "test-env: PulseAudio did not start" >&2; return 1; }
  pactl set-default-sink sysout; pactl set-default-source vmic

  # The local stand-in service on its usual port, or the next free one when another
  # run holds it.
  local here; here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  if [ -f "$here/local-service/server.mjs" ]; then
    local port=8000
    while (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; do port=$((port + 1)); done
    node "$here/local-service/server.mjs" --port "$port" >"$work/local-service.log" 2>&1 &
    _test_env_pids+=($!)
    export TESSARAN_LOCAL_SERVICE=http://127.0.0.1:$port
    _wait_for 10 bash -c "(exec 3<>/dev/tcp/127.0.0.1/$port)" || { echo "test-env: local service did not start" >&2; return 1; }
  fi
}

# Whether process $1 has ended (waited for or not).
_ended() { [ ! -r "/proc/$1/stat" ] || [ "$(sed 's/.*) //' "/proc/$1/stat" | cut -d' ' -f1)" = Z ]; }

test_env_stop() {
  local pid i
  # The newest first (the window manager before its X server); what has not ended
  # after a few seconds gets SIGKILL (xfwm4 at times ignores SIGTERM), so that the
  # wait cannot hang.
  for ((i = ${#_test_env_pids[@]} - 1; i >= 0; i--)); do kill "${_test_env_pids[i]}" 2>/dev/null || true; done
  for pid in "${_test_env_pids[@]}"; do
    _wait_for 5 _ended "$pid" || kill -9 "$pid" 2>/dev/null || true
  done
  wait "${_test_env_pids[@]}" 2>/dev/null || true
  _test_env_pids=()
}
