#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Welkor needs.
set -euo pipefail
PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-image-formats-plugins libqscintilla2-qt6-dev
  unixodbc unixodbc-dev odbc-postgresql libsqliteodbc odbc-mariadb
  libsqlite3-dev sqlite3 libsodium-dev libpq-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  postgresql postgresql-client mariadb-server mariadb-client
  python3 xvfb xauth xdotool imagemagick fonts-dejavu-core time
  poppler-utils
  clang libclang-rt-14-dev clang-format-14
  librsvg2-bin desktop-file-utils appstream lintian dpkg-dev
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
