#!/usr/bin/env bash
# Installs everything the build, the program and the tests need. Idempotent and quiet:
# a second run on a ready machine installs nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  # build
  build-essential cmake ninja-build pkg-config git ca-certificates curl lld
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxext-dev libxfixes-dev libxrandr-dev
  libpulse-dev libsoxr-dev libfftw3-dev libarchive-dev libbz2-dev libbrotli-dev libcurl4-openssl-dev
  libboost-dev libssl-dev libsodium-dev libturbojpeg0-dev libsecret-1-dev nlohmann-json3-dev
  libfmt-dev libsimdjson-dev libsndfile1-dev uuid-dev libgtest-dev libgmock-dev libbenchmark-dev libayatana-appindicator3-dev
  nodejs npm
  # the program at run time: the web engine's media pipeline plays a recording (audio
  # alone) only with the fake video sink of the "bad" plug-ins, else late or not at all
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  # tests and local runs
  xvfb xauth x11-utils x11-apps xdotool xfwm4 openbox dbus-x11 trayer imagemagick
  pulseaudio pulseaudio-utils espeak-ng sox minisign chromium fonts-noto-cjk fonts-noto-color-emoji
  python3 python3-onnx python3-numpy bzip2 gnome-keyring libsecret-tools procps psmisc desktop-file-utils
  locales  # the sources of the comma-decimal locale that tests generate (localedef)
)

# The installed packages in one query (one query per package takes seconds).
declare -A installed=()
while read -r name; do installed[$name]=1; done < <(dpkg-query -W -f='${Status} ${Package}\n' 2>/dev/null |
  awk '$1 == "install" && $3 == "installed" {print $4}')
missing=()
for p in "${packages[@]}"; do
  # node and npm may come from elsewhere than Debian; a working binary is enough.
  case "$p" in
    nodejs) command -v node >/dev/null && continue ;;
    npm) command -v npm >/dev/null && continue ;;
  esac
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${#missing[@]} system packages" >&2
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm packages of the web interface and the local stand-in service, and the
# subsystems' further steps (engine libraries and the like), side by side.
pids=()
for dir in web local-service; do
  if [ -f "$here/$dir/package.json" ]; then
    if [ ! -d "$here/$dir/node_modules" ] || [ "$here/$dir/package-lock.json" -nt "$here/$dir/node_modules/.package-lock.json" ]; then
      echo "setup: npm packages of $dir" >&2
      (cd "$here/$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null) &
      pids+=($!)
    fi
  fi
done
for step in "$here"/scripts/setup.d/*.sh; do
  if [ -f "$step" ]; then
    bash "$step" &
    pids+=($!)
  fi
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit "$status"
