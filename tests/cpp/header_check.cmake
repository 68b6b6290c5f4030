# Every header of the C++ layer compiles on its own and warning-free under the
# flags of a strict host, with each C++ compiler at hand: the build machine's
# g++ and clang++ and, when installed, the 32-bit Windows cross compiler. One
# CTest entry per header and compiler (cpp_headers.<compiler>.<header>)
# compiles a source file that includes just that header. Native builds
# without sanitizers only: the headers are the same in every other build.

# Bottom up: a header includes only headers above it in this list, so none
# includes a layer above its own.
set(kiv_cpp_headers
  kiv/detail/language.hpp
  kiv/detail/exceptions.hpp
  kiv/detail/clock.hpp
  kiv/detail/counter.hpp
  kiv/detail/heartbeat.hpp
  kiv/detail/side_by_side.hpp
  kiv/detail/slot_table.hpp
  kiv/detail/refusal.hpp
  kiv/clock_model.hpp
  kiv/limits.hpp
  kiv/records.hpp
  kiv/result.hpp
  kiv/network_check.hpp
  kiv/detail/export_result.hpp
  kiv/detail/resolve.hpp
  kiv/library.hpp
  kiv/frame_header.hpp
  kiv/layout.hpp
  kiv/layout_file.hpp
  kiv/decode.hpp
  kiv/frame.hpp
  kiv/health.hpp
  kiv/detail/stream_core.hpp
  kiv/detail/device_core.hpp
  kiv/detail/trampolines.hpp
  kiv/stream.hpp
  kiv/device.hpp
  kiv/kiv.hpp)
set(kiv_strict_flags -std=c++17 -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wold-style-cast -Werror)

# The list is complete and in layer order (cpp_headers.layers).
add_test(NAME cpp_headers.layers
  COMMAND ${CMAKE_COMMAND} -DINCLUDE_DIR=${PROJECT_SOURCE_DIR}/include "-DHEADERS=${kiv_cpp_headers}"
    -P ${CMAKE_CURRENT_SOURCE_DIR}/header_layers.cmake)

find_program(KIV_CHECK_GXX NAMES g++)
find_program(KIV_CHECK_CLANGXX NAMES clang++)
find_program(KIV_CHECK_MINGWXX NAMES i686-w64-mingw32-g++-posix i686-w64-mingw32-g++)
# The 64-bit Windows compiler checks the header's 64-bit record layouts too.
find_program(KIV_CHECK_MINGW64XX NAMES x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-g++)
set(kiv_check_compilers)
foreach(entry "g++|${KIV_CHECK_GXX}" "clang++|${KIV_CHECK_CLANGXX}" "mingw32|${KIV_CHECK_MINGWXX}"
              "mingw64|${KIV_CHECK_MINGW64XX}")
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
    # The Windows cross environment has no nlohmann/json.hpp, which the
    # layout-file reader needs; every other header builds there.
    if(tag MATCHES "^mingw" AND header STREQUAL "kiv/layout_file.hpp")
      continue()
    endif()
    # g++ compiles with the optimiser, whose flow analysis some warnings
    # need; clang's warnings all come from its front end, and the Windows
    # compiler is g++'s front end over other system headers, so a syntax
    # check is their whole test at a fraction of the time.
    if(tag STREQUAL "g++")
      set(mode -O2 -c ${check_dir}/${name}.cpp -o ${check_dir}/${name}.${tag}.o)
    else()
      set(mode -fsyntax-only ${check_dir}/${name}.cpp)
    endif()
    add_test(NAME cpp_headers.${tag}.${name}
      COMMAND ${compiler} ${kiv_strict_flags} -I${PROJECT_SOURCE_DIR}/include ${mode})
  endwhile()
endforeach()

# Below C++17 the first error of every public header is one line that says
# what to do, ahead of the standard library's (cpp_headers.<compiler>.cxx14.<header>).
foreach(header kiv/kiv.hpp kiv/records.hpp kiv/limits.hpp)
  string(REGEX REPLACE "^kiv/(.*)\\.hpp$" "\\1" name ${header})
  set(pairs ${kiv_check_compilers})
  while(pairs)
    list(POP_FRONT pairs tag compiler)
    add_test(NAME cpp_headers.${tag}.cxx14.${name}
      COMMAND ${compiler} -std=c++14 -I${PROJECT_SOURCE_DIR}/include -fsyntax-only ${check_dir}/${name}.cpp)
    set_tests_properties(cpp_headers.${tag}.cxx14.${name} PROPERTIES
      PASS_REGULAR_EXPRESSION "needs C\\+\\+17 or later: compile with -std=c\\+\\+17")
  endwhile()
endforeach()

# A Windows host that includes <windows.h> before the layer: with
# WIN32_LEAN_AND_MEAN the layer builds after it; without it the old Winsock
# header that <windows.h> brings would clash with the layer's, and the layer
# stops the build with a line that says what to do.
if(KIV_CHECK_MINGWXX)
  file(WRITE ${check_dir}/after_lean_windows.cpp
    "#define WIN32_LEAN_AND_MEAN\n#include <windows.h>\n#include <kiv/kiv.hpp>\n")
  add_test(NAME cpp_headers.mingw32.after_lean_windows
    COMMAND ${KIV_CHECK_MINGWXX} ${kiv_strict_flags} -I${PROJECT_SOURCE_DIR}/include -fsyntax-only
      ${check_dir}/after_lean_windows.cpp)
  file(WRITE ${check_dir}/after_full_windows.cpp "#include <windows.h>\n#include <kiv/kiv.hpp>\n")
  add_test(NAME cpp_headers.mingw32.after_full_windows
    COMMAND ${KIV_CHECK_MINGWXX} ${kiv_strict_flags} -I${PROJECT_SOURCE_DIR}/include -fsyntax-only
      ${check_dir}/after_full_windows.cpp)
  set_tests_properties(cpp_headers.mingw32.after_full_windows PROPERTIES
    PASS_REGULAR_EXPRESSION "came first without WIN32_LEAN_AND_MEAN")
endif()
