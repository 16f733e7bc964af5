#!/usr/bin/env bash
# Makes the browser stand-in the default handler of http and https addresses for
# programs that run with these XDG folders (GIO reads both):
#   register.sh <XDG_DATA_HOME> <XDG_CONFIG_HOME>
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: register.sh <XDG_DATA_HOME> <XDG_CONFIG_HOME>" >&2; exit 2; }
data=$1 config=$2
here=$(cd "$(dirname "$0")" && pwd)
node=$(command -v node)
script=$here/default_browser.mjs
# Exec quoting of desktop files: refuse the characters that would need escapes.
case "$node$script" in
  *[\"\`\$\\\ ]*) echo "register.sh: unsupported character in $node or $script" >&2; exit 1 ;;
esac
id=tessaran-test-browser.desktop
mkdir -p "$data/applications" "$config"
cat >"$data/applications/$id" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Tessaran test browser
Exec=$node $script %u
NoDisplay=true
Terminal=false
MimeType=x-scheme-handler/http;x-scheme-handler/https;
DESKTOP
cat >"$config/mimeapps.list" <<LIST
[Default Applications]
x-scheme-handler/http=$id
x-scheme-handler/https=$id
LIST
