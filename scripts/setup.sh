#!/usr/bin/env bash
# Installs everything the build, the program and the tests need (as root, or with
# sudo), and checks that the Node on PATH meets the engines of the npm packages in
# the lock files. Idempotent and quiet: a second run on a ready machine installs nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/system-packages.sh
source "$here/scripts/system-packages.sh"

packages=(
  # build
  build-essential cmake ninja-build pkg-config ca-certificates curl lld
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxext-dev libxfixes-dev libxrandr-dev
  libpulse-dev libsoxr-dev libfftw3-dev libarchive-dev libbz2-dev libbrotli-dev libcurl4-openssl-dev
  libboost-dev libssl-dev libsodium-dev libturbojpeg0-dev libsecret-1-dev nlohmann-json3-dev
  libfmt-dev libsimdjson-dev libsndfile1-dev libgtest-dev libgmock-dev libbenchmark-dev libayatana-appindicator3-dev
  nodejs npm
  # the program at run time: the web engine's media pipeline plays a recording (audio
  # alone) only with the fake video sink of the "bad" plug-ins, else late or not at all
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  # tests and local runs
  xvfb x11-utils x11-apps xdotool xfwm4 openbox dbus-x11 trayer imagemagick
  pulseaudio pulseaudio-utils sox minisign chromium fonts-noto-cjk fonts-noto-color-emoji
  python3 python3-onnx python3-numpy bzip2 gnome-keyring desktop-file-utils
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
  install_system_packages "${missing[@]}"
fi

# Node as the npm packages' engines fields in the lock files ask (Debian 12's own
# nodejs is 18.x, older than the web build's tools need).
locks=()
for dir in web local-service; do
  [ -f "$here/$dir/package-lock.json" ] && locks+=("$here/$dir/package-lock.json")
done
if ! command -v node >/dev/null; then
  echo "setup: node is not on PATH (Debian's nodejs, installed above, puts it in /usr/bin)" >&2
  exit 1
fi
if ((${#locks[@]})) && ! verdict=$(node "$here/scripts/node-engines.js" "${locks[@]}"); then
  sed 's/^/setup: /' <<<"$verdict" >&2
  lowest=$(sed -n 's/^The lowest version that meets them all: //p' <<<"$verdict")
  if [ -n "$lowest" ]; then
    echo "setup: install Node.js $lowest or newer first on PATH, for example the npm registry's build" >&2
    echo "setup: (as root, or with sudo): npm install -g 'node@^$lowest'; then run this again" >&2
  fi
  exit 1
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
