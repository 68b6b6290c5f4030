# Cross-compiling for 64-bit x86 Windows with Debian's mingw-w64 (posix thread
# model, whose winpthreads provides POSIX threads).
#
#   cmake -S . -B build-win/dll64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-mingw.cmake \
#         -DKIV_WIN_DEPS=$PWD/build-win/deps64
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KIV_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-common.cmake)
