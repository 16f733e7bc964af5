# Sourced by the set-up scripts: installs Debian packages as root, or through
# sudo for another user; says what to do when neither is possible.
# install_system_packages <package>...
install_system_packages() {
  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "setup: these Debian packages are missing: $*" >&2
      echo "setup: installing them needs root, and sudo is not installed: run this script as root," >&2
      echo "setup: or as root install them yourself (apt-get install $*), or install sudo for this user" >&2
      return 1
    fi
    as_root=(sudo)
    echo "setup: installing ${#} Debian packages with sudo (as $(id -un))" >&2
  else
    echo "setup: installing ${#} Debian packages" >&2
  fi
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >/dev/null
}
