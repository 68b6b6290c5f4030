# Cross-compiling for 32-bit x86 Windows with Debian's mingw-w64 (posix thread
# model, whose winpthreads provides POSIX threads).
#
#   cmake -S . -B build-win/dll -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake \
#         -DKIV_WIN_DEPS=$PWD/build-win/deps
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KIV_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
