#!/usr/bin/env bash
# Installs the Debian packages the manager needs to build, run and test.
# Idempotent: it only calls apt-get when a package is missing. Extra package
# names given as arguments are installed too (make fuzz asks for clang).
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang-format ccache
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libcurl4-openssl-dev libssl-dev libzip-dev
  nlohmann-json3-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth xdg-utils attr python3
  curl unzip openssl
  ansible-core
  zsh fish groff-base bsdutils
  fonts-dejavu-core
  locales
  "$@"
)

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The tests check that letter case is folded the same way under a Turkish
# locale, where "I" lowers to a dotless i.
if ! locale -a 2>/dev/null | grep -qix 'tr_TR.utf8'; then
  echo "Generating the tr_TR.UTF-8 locale"
  "${sudo_cmd[@]}" localedef -i tr_TR -f UTF-8 tr_TR.UTF-8
fi
