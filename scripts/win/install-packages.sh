#!/usr/bin/env bash
# Installs what the Windows build and its tests need, from Debian only:
# the i686 and x86_64 mingw-w64 toolchains (posix thread model, whose
# winpthreads gives POSIX threads), Wine for 32-bit and 64-bit programs
# (wine32 needs the i386 architecture), GoogleTest's sources, LLVM's
# dlltool and lld-link (the MSVC-style import library and its link check),
# and the tools that unpack Debian source packages. Runs as root, non-interactive; a second run only checks.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
source "$top/scripts/apt.sh"

packages=(
  g++-mingw-w64-i686-posix
  gcc-mingw-w64-i686-posix
  binutils-mingw-w64-i686
  mingw-w64-i686-dev
  g++-mingw-w64-x86-64-posix
  gcc-mingw-w64-x86-64-posix
  binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev
  wine
  wine32:i386
  wine64
  clang
  lld
  llvm
  googletest
  nlohmann-json3-dev
  cmake
  ninja-build
  make
  pkg-config
  dpkg-dev
  xz-utils
  ca-certificates
)

if kiv_pkgs_installed "${packages[@]}" && [ -n "$(apt-cache showsrc cjson 2>/dev/null)" ]; then
  echo "Windows build packages: already installed"
  exit 0
fi

kiv_need_root
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
# Adds the deb-src entry when missing (and refreshes the lists then).
kiv_ensure_deb_src
# The lists must know the i386 architecture and may be stale.
kiv_apt_update
kiv_apt_install "${packages[@]}"
echo "Windows build packages: installed"
