#!/usr/bin/env bash
# Builds the release files of VERSION into dist/: the Debian packages
# vetrio_VERSION_ARCH.deb and vetrio-service_VERSION_ARCH.deb, the Windows
# installer vetrio-setup-VERSION.exe, and SHA256SUMS over them.
# VERSION must be manifest.json's version (the one the programs carry).
# Usage: scripts/release.sh VERSION
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -ne 1 ]; then
  echo "usage: scripts/release.sh VERSION   (manifest.json's version)" >&2
  exit 2
fi
version="${1#v}"
manifest_version=$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' manifest.json | head -1)
if [ "$version" != "$manifest_version" ]; then
  echo "release.sh: $1 is not manifest.json's version ($manifest_version); change manifest.json first" >&2
  exit 1
fi
# The page carries the same number for its update check: the committed bundle must be current.
if [ -d node_modules/esbuild ]; then
  node ui/build.mjs --check || { echo "release.sh: ui/app.js is stale: node ui/build.mjs" >&2; exit 1; }
elif ! grep -q "\"$version\"" ui/app.js; then
  echo "release.sh: ui/app.js does not carry $version: npm ci && node ui/build.mjs" >&2
  exit 1
fi
# Dates in the packages (changelog, AppStream release) are the commit's.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH

rm -rf dist
mkdir -p dist
echo "building the Debian packages (build-release-deb/)"
scripts/build-packages.sh build-release-deb | while read -r deb; do cp "$deb" dist/; done
echo "building the Windows installer (build-release-win/)"
cp "$(scripts/build-installer.sh build-release-win)" dist/
(cd dist && sha256sum -- *.deb *.exe >SHA256SUMS)
echo "dist/:"
cat dist/SHA256SUMS
