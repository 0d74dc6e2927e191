#!/usr/bin/env bash
# Builds the Windows installer BUILD/vetrio-setup-VERSION.exe with NSIS (makensis)
# around the cross-built BUILD/vetrio.exe (scripts/build-windows.sh), and prints its path.
# Usage: scripts/build-installer.sh [build folder, default build-win]
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build-win}"
if ! command -v makensis >/dev/null; then
  echo "makensis is missing: install the nsis package (scripts/install-deps.sh test)" >&2
  exit 1
fi
version=$(sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' manifest.json | head -1)
if ! [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
  echo "manifest.json: version '$version' is not major.minor.patch" >&2
  exit 1
fi
scripts/build-windows.sh "$out" >/dev/null
setup="$PWD/$out/vetrio-setup-$version.exe"
makensis -V2 -WX -DVERSION="$version" -DEXE="$PWD/$out/vetrio.exe" -DICON="$PWD/icons/icon.ico" \
  -DOUTFILE="$setup" packaging/windows/installer.nsi >&2
echo "$setup"
