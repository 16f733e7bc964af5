#!/usr/bin/env bash
# Makes a signed release: the package, its minisign signature and the update
# manifest that the updater reads.
#
#   scripts/release.sh --key SECRET_KEY --url-base URL [--notes TEXT] [--out DIR]
#       builds (build/ or $TESSARAN_BUILD_DIR), makes the package with cpack, signs it
#   scripts/release.sh --package FILE --version V --key SECRET_KEY --url-base URL ...
#       signs a package made elsewhere
#
# Writes into DIR (default: the build folder's release/): the package, PACKAGE.minisig
# and latest.json, whose entry "linux-<arch>" names URL-BASE/PACKAGE and holds the
# base64 of the signature file and the package's size. The installation's update configuration
# (updater.json, installed from cmake -DTESSARAN_UPDATER_CONFIG=FILE) takes the
# endpoint (URL-BASE/latest.json, or wherever the manifest is published) and the
# base64 of the public key file (`base64 -w0 minisign.pub`):
#   {"endpoint": "https://.../latest.json", "pubkey": "..."} The secret key is Debian's
# minisign's (`minisign -G`); minisign asks for its password unless it has none.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSARAN_BUILD_DIR:-$here/build}
package="" version="" key="" url_base="" notes="" out=""
while (($#)); do
  case "$1" in
    --package) package=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --key) key=$2; shift 2 ;;
    --url-base) url_base=${2%/}; shift 2 ;;
    --notes) notes=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "release: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ -n "$key" ] && [ -n "$url_base" ] || { echo "release: --key and --url-base are required" >&2; exit 2; }
command -v minisign >/dev/null || { echo "release: minisign is not installed" >&2; exit 1; }

if [ -z "$package" ]; then
  bash "$here/scripts/build.sh"
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  (cd "$build" && cpack -G TGZ >/dev/null)
  package=$(ls -t "$build"/tessaran-desktop-"$version"-linux-*.tar.gz | head -n1)
fi
[ -f "$package" ] && [ -n "$version" ] || { echo "release: no package or no version" >&2; exit 2; }
out=${out:-$build/release}
mkdir -p "$out"
name=$(basename "$package")
arch=${name%.tar.gz}; arch=${arch##*-linux-}
[ "$(cd "$(dirname "$package")" && pwd)" = "$(cd "$out" && pwd)" ] || cp "$package" "$out/$name"

minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" -t "tessaran-desktop $version $name" >/dev/null
signature=$(base64 -w0 "$out/$name.minisig")
VERSION=$version NOTES=$notes URL="$url_base/$name" SIGNATURE=$signature TARGET="linux-$arch" SIZE=$(stat -c %s "$out/$name") \
  /usr/bin/python3 - >"$out/latest.json.tmp" <<'EOF'
import datetime, json, os
print(json.dumps({
    "version": os.environ["VERSION"],
    "notes": os.environ["NOTES"],
    "pub_date": datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).isoformat().replace("+00:00", "Z"),
    "platforms": {os.environ["TARGET"]: {"url": os.environ["URL"], "signature": os.environ["SIGNATURE"], "size": int(os.environ["SIZE"])}},
}, ensure_ascii=False, indent=2))
EOF
mv "$out/latest.json.tmp" "$out/latest.json"
echo "$out/latest.json"
