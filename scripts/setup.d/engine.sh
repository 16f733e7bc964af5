#!/usr/bin/env bash
# The speech engine's Linux libraries: the npm package's tarball, checked against
# its pinned integrity, unpacked into .cache/engine/. Idempotent: a second run with
# the libraries in place does nothing. CMake copies them into _libs/ of the build.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
pkg=sherpa-onnx-linux-x64
version=1.12.25
integrity="sha512-/+QV3RoLG7LVCGIGkqArWmcfpWWL742x+oOPVeaD/WrWgTLgs6Scv5gKXpZYnJmnxBW3+AOqNMhtl4UFz/bVXg=="
cache="$here/.cache/engine"
out="$cache/$pkg-$version"
libs=(libsherpa-onnx-c-api.so libonnxruntime.so)

ready=1
for lib in "${libs[@]}"; do [ -f "$out/$lib" ] || ready=0; done
[ "$ready" = 1 ] && exit 0

mkdir -p "$cache"
tarball="$cache/$pkg-$version.tgz"
if [ ! -f "$tarball" ]; then
  echo "setup: fetching $pkg@$version" >&2
  (cd "$cache" && npm pack "$pkg@$version" --silent --loglevel=error >/dev/null)
fi
actual="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
if [ "$actual" != "$integrity" ]; then
  rm -f "$tarball"
  echo "setup: $pkg@$version integrity mismatch (got $actual)" >&2
  exit 1
fi
staging=$(mktemp -d "$cache/extract.XXXXXX")
trap 'rm -rf "$staging"' EXIT
tar -xzf "$tarball" -C "$staging"
mkdir -p "$out"
for lib in "${libs[@]}"; do
  found=$(find "$staging" -name "$lib" -type f | head -n1)
  if [ -z "$found" ]; then
    echo "setup: $lib missing from $pkg@$version" >&2
    exit 1
  fi
  cp "$found" "$out/$lib.tmp" && mv "$out/$lib.tmp" "$out/$lib"
done
echo "setup: engine libraries in $out" >&2
