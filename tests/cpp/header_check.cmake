# Every header of the C++ layer compiles on its own and warning-free under the
# flags of a strict host, with each C++ compiler at hand: the build machine's
# g++ and clang++ and, when installed, the 32-bit Windows cross compiler. One
# CTest entry per header and compiler (cpp_headers.<compiler>.<header>)
# compiles a source file that includes just that header. Native builds
# without sanitizers only: the headers are the same in every other build.
set(kiv_cpp_headers
  kiv/kiv.hpp
  kiv/device.hpp
  kiv/frame.hpp
  kiv/health.hpp
  kiv/library.hpp
  kiv/limits.hpp
  kiv/records.hpp
  kiv/result.hpp
  kiv/stream.hpp
  kiv/detail/clock.hpp
  kiv/detail/counter.hpp
  kiv/detail/device_core.hpp
  kiv/detail/exceptions.hpp
  kiv/detail/export_result.hpp
  kiv/detail/heartbeat.hpp
  kiv/detail/side_by_side.hpp
  kiv/detail/slot_table.hpp
  kiv/detail/stream_core.hpp
  kiv/detail/trampolines.hpp)
set(kiv_strict_flags -std=c++17 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wold-style-cast -Werror)

# A header left out of the list above would go unchecked.
file(GLOB_RECURSE kiv_found_headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/include
  ${PROJECT_SOURCE_DIR}/include/kiv/*.hpp)
foreach(header ${kiv_found_headers})
  if(NOT header IN_LIST kiv_cpp_headers)
    message(FATAL_ERROR "tests/cpp/header_check.cmake: add ${header} to kiv_cpp_headers")
  endif()
endforeach()

find_program(KIV_CHECK_GXX NAMES g++)
find_program(KIV_CHECK_CLANGXX NAMES clang++)
find_program(KIV_CHECK_MINGWXX NAMES i686-w64-mingw32-g++-posix i686-w64-mingw32-g++)
set(kiv_check_compilers)
foreach(entry "g++|${KIV_CHECK_GXX}" "clang++|${KIV_CHECK_CLANGXX}" "mingw32|${KIV_CHECK_MINGWXX}")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 tag)
  list(GET entry 1 compiler)
  if(compiler)
    list(APPEND kiv_check_compilers ${tag} ${compiler})
  endif()
endforeach()

set(check_dir ${CMAKE_CURRENT_BINARY_DIR}/header_check)
foreach(header ${kiv_cpp_headers})
  string(REGEX REPLACE "^kiv/(.*)\\.hpp$" "\\1" name ${header})
  string(REPLACE "/" "." name ${name})
  file(WRITE ${check_dir}/${name}.cpp "#include <${header}>\n")
  set(pairs ${kiv_check_compilers})
  while(pairs)
    list(POP_FRONT pairs tag compiler)
    add_test(NAME cpp_headers.${tag}.${name}
      COMMAND ${compiler} ${kiv_strict_flags} -O2 -I${PROJECT_SOURCE_DIR}/include -c ${check_dir}/${name}.cpp
        -o ${check_dir}/${name}.${tag}.o)
  endwhile()
endforeach()
