#!/usr/bin/env bash
# Builds the release files of VERSION into dist/: the Debian packages
# vetrio_VERSION_ARCH.deb and vetrio-service_VERSION_ARCH.deb, the Windows
# installer vetrio-setup-VERSION.exe, and SHA256SUMS over them.
# VERSION must be manifest.json's version (the one the programs carry).
# Usage: scripts/release.sh VERSION
# (build folders: build-release-deb/ and build-release-win/, or $VETRIO_RELEASE_DEB_BUILD
# and $VETRIO_RELEASE_WIN_BUILD)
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
deb_build="${VETRIO_RELEASE_DEB_BUILD:-build-release-deb}"
win_build="${VETRIO_RELEASE_WIN_BUILD:-build-release-win}"
echo "building the Debian packages ($deb_build/)"
for deb in $(scripts/build-packages.sh "$deb_build" | grep '\.deb$'); do cp "$deb" dist/; done
echo "building the Windows installer ($win_build/)"
cp "$(scripts/build-installer.sh "$win_build")" dist/
for f in "vetrio_${version}_$(dpkg --print-architecture).deb" "vetrio-service_${version}_$(dpkg --print-architecture).deb" \
  "vetrio-setup-$version.exe"; do
  [ -f "dist/$f" ] || { echo "release.sh: dist/$f was not built" >&2; exit 1; }
done
(cd dist && sha256sum -- *.deb *.exe >SHA256SUMS)
echo "dist/:"
cat dist/SHA256SUMS
