#!/usr/bin/env bash
# Cross-builds the DLL's two third-party libraries for one width of Windows
# (i686-w64-mingw32 or x86_64-w64-mingw32) from Debian's source packages, as static libraries installed into one prefix:
#   cJSON   - symbols hidden (no dllexport), so the DLL exports none of them;
#   libcurl - HTTP only: no TLS, no compression, no IDN, no proxy, no
#             cookies, no authentication, no LDAP.
# For the unit suites run under Wine, the same prefix also receives
# GoogleTest and GoogleMock built from the sources that Debian's googletest
# package ships in /usr/src/googletest, and the header-only nlohmann-json
# of the build machine (used by the test support library).
#
#   scripts/win/build-deps.sh [--arch i686|x86_64] [PREFIX]
#
# PREFIX defaults to <repo>/build-win/deps (i686, the default) or
# <repo>/build-win/deps64 (x86_64).
#
# The prefix is then handed to CMake as KIV_WIN_DEPS. A stamp records the
# recipe (this script, the toolchain file, the compiler); while it matches, a
# run only checks and costs nothing. Needs the packages of
# install-packages.sh; adds a deb-src entry (as root) when none exists.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common.sh"
source "$top/scripts/apt.sh"

usage_line="scripts/win/build-deps.sh [--arch i686|x86_64] [PREFIX]"
arch=i686
prefix=""
while [ $# -gt 0 ]; do
  case "$1" in
    --arch) arch=$(option_value "$@"); shift 2 ;;
    -*) unknown_argument "$1" ;;
    *) prefix="$1"; shift ;;
  esac
done
case "$arch" in
  i686) default_prefix="$top/build-win/deps" ;;
  x86_64) default_prefix="$top/build-win/deps64" ;;
  *) usage ;;
esac
prefix="${prefix:-$default_prefix}"
mkdir -p "$prefix"
prefix="$(cd "$prefix" && pwd)"
toolchain="$top/cmake/toolchain-$arch-mingw.cmake"
cc=$arch-w64-mingw32-gcc-posix

recipe="$( { cat "${BASH_SOURCE[0]}" "$toolchain" "$top/cmake/toolchain-mingw-common.cmake"; "$cc" --version | head -n 1; } | sha256sum | cut -d' ' -f1)"
stamp="$prefix/.kiv-deps-stamp"
if [ -f "$stamp" ] && [ "$(head -n 1 "$stamp")" = "$recipe" ] &&
   [ -f "$prefix/lib/libcjson.a" ] && [ -f "$prefix/lib/libcurl.a" ] &&
   [ -f "$prefix/lib/libgtest.a" ] && [ -f "$prefix/lib/libgmock.a" ]; then
  echo "Windows dependencies up to date in $prefix"
  exit 0
fi

if command -v ninja > /dev/null; then
  generator=(-G Ninja)
else
  generator=(-G "Unix Makefiles")
fi

# Unpacks one Debian source package into $prefix/src (kept between runs:
# a rebuild after a recipe change does not download again).
fetch_source() {
  local pkg="$1" dir
  dir="$(find "$prefix/src" -mindepth 1 -maxdepth 1 -type d -name "$pkg-*" 2> /dev/null | sort | tail -n 1)"
  if [ -z "$dir" ] || [ ! -f "$dir/CMakeLists.txt" ]; then
    kiv_ensure_deb_src >&2
    mkdir -p "$prefix/src"
    (cd "$prefix/src" && apt-get -q -o APT::Sandbox::User=root source "$pkg") >&2
    dir="$(find "$prefix/src" -mindepth 1 -maxdepth 1 -type d -name "$pkg-*" | sort | tail -n 1)"
  fi
  [ -f "$dir/CMakeLists.txt" ] || { echo "no CMake build in source of $pkg" >&2; return 1; }
  echo "$dir"
}

build_one() {
  local name="$1" srcdir="$2"
  shift 2
  local bdir="$prefix/build/$name"
  rm -rf "$bdir"
  cmake -S "$srcdir" -B "$bdir" "${generator[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF \
    "$@"
  cmake --build "$bdir" -j "$cores"
  cmake --install "$bdir"
}

rm -f "$stamp"
cjson_src="$(fetch_source cjson)"
curl_src="$(fetch_source curl)"

build_one cjson "$cjson_src" \
  -DENABLE_CJSON_TEST=OFF \
  -DENABLE_CJSON_UTILS=OFF \
  -DENABLE_CUSTOM_COMPILER_FLAGS=OFF \
  -DENABLE_PUBLIC_SYMBOLS=OFF \
  -DENABLE_HIDDEN_SYMBOLS=ON \
  -DENABLE_TARGET_EXPORT=ON
# Consumers must see the same declarations as the library was built with:
# without CJSON_HIDE_SYMBOLS the Windows header marks every function dllexport.
pc="$prefix/lib/pkgconfig/libcjson.pc"
if ! grep -q CJSON_HIDE_SYMBOLS "$pc"; then
  sed -i -e 's/^Cflags:.*/& -DCJSON_HIDE_SYMBOLS/' "$pc"
fi

build_one curl "$curl_src" \
  -DBUILD_CURL_EXE=OFF \
  -DBUILD_TESTING=OFF \
  -DENABLE_MANUAL=OFF \
  -DPICKY_COMPILER=OFF \
  -DCURL_ENABLE_EXPORT_TARGET=ON \
  -DHTTP_ONLY=ON \
  -DCURL_ENABLE_SSL=OFF \
  -DCURL_USE_SCHANNEL=OFF \
  -DCURL_WINDOWS_SSPI=OFF \
  -DCURL_USE_LIBSSH2=OFF \
  -DCURL_USE_LIBSSH=OFF \
  -DCURL_USE_LIBPSL=OFF \
  -DCURL_USE_GSSAPI=OFF \
  -DUSE_LIBIDN2=OFF \
  -DUSE_WIN32_IDN=OFF \
  -DUSE_WIN32_LDAP=OFF \
  -DUSE_NGHTTP2=OFF \
  -DCURL_ZLIB=OFF \
  -DCURL_BROTLI=OFF \
  -DCURL_ZSTD=OFF \
  -DENABLE_ARES=OFF \
  -DENABLE_UNIX_SOCKETS=OFF \
  -DCURL_DISABLE_LDAP=ON \
  -DCURL_DISABLE_LDAPS=ON \
  -DCURL_DISABLE_PROXY=ON \
  -DCURL_DISABLE_COOKIES=ON \
  -DCURL_DISABLE_HSTS=ON \
  -DCURL_DISABLE_ALTSVC=ON \
  -DCURL_DISABLE_DOH=ON \
  -DCURL_DISABLE_NETRC=ON \
  -DCURL_DISABLE_CRYPTO_AUTH=ON \
  -DCURL_DISABLE_NTLM=ON \
  -DCURL_DISABLE_HTTP_AUTH=ON

gtest_src=/usr/src/googletest
if [ ! -f "$gtest_src/CMakeLists.txt" ]; then
  echo "no GoogleTest sources in $gtest_src (Debian package googletest)" >&2
  exit 1
fi
build_one googletest "$gtest_src" \
  -DBUILD_GMOCK=ON \
  -DINSTALL_GTEST=ON

json_cmake=/usr/share/cmake/nlohmann_json
if [ -d /usr/include/nlohmann ] && [ -d "$json_cmake" ]; then
  rm -rf "$prefix/include/nlohmann" "$prefix/share/cmake/nlohmann_json"
  mkdir -p "$prefix/include" "$prefix/share/cmake"
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp -r "$json_cmake" "$prefix/share/cmake/"
else
  echo "note: nlohmann-json3-dev not installed; the unit suites cannot be cross-built" >&2
fi

{
  echo "$recipe"
  echo "cjson: $(basename "$cjson_src")"
  echo "curl: $(basename "$curl_src")"
  echo "googletest: $(dpkg-query -W -f='${Version}' googletest 2> /dev/null || echo unknown)"
} > "$stamp"
echo "Windows dependencies built in $prefix"
