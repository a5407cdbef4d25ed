#!/usr/bin/env bash
# package.sh [--from BUILD_DIR]
# Builds the Release program and a Debian package of it (build-package/welkor_*.deb), then
# checks the package: its file list, the desktop entry, the AppStream data and lintian at the
# error level. With --from, packages a Release tree built already (tools/test.sh does that).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-package
if [ "${1:-}" = "--from" ]; then
  dir=$2
else
  tools/install-deps.sh
  tools/build.sh "$dir" -DCMAKE_BUILD_TYPE=Release -DWELKOR_TESTS=OFF -DWELKOR_BENCH=OFF
fi
(cd "$dir" && rm -f welkor_*.deb && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/welkor_*.deb)
dpkg-deb -c "$deb"
check=$(mktemp -d)
trap 'rm -rf "$check"' EXIT
dpkg-deb -x "$deb" "$check"
desktop-file-validate "$check/usr/share/applications/welkor.desktop"
# Warnings (such as an id that is not reverse-DNS) do not fail the check, errors do.
if appstreamcli validate --no-net "$check/usr/share/metainfo/welkor.metainfo.xml" | grep '^E:'; then
  echo "package.sh: the AppStream data has errors" >&2
  exit 1
fi
lintian --fail-on error --suppress-tags-from-file /dev/null "$deb"
echo "$deb"
