# Run as a test (cmake -DINCLUDE_DIR=... -DHEADERS=a;b;... -P header_layers.cmake):
# HEADERS, bottom up, must name every header under INCLUDE_DIR/kiv, and each
# header may include only headers listed before it, so that none includes a
# layer above its own.
cmake_minimum_required(VERSION 3.16)
file(GLOB_RECURSE found RELATIVE ${INCLUDE_DIR} ${INCLUDE_DIR}/kiv/*.hpp)
set(faults)
foreach(header ${found})
  if(NOT header IN_LIST HEADERS)
    list(APPEND faults "${header} is not in the list of checked headers")
  endif()
endforeach()

set(below)
foreach(header ${HEADERS})
  file(STRINGS ${INCLUDE_DIR}/${header} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]kiv/")
  foreach(line ${lines})
    string(REGEX REPLACE "^.*[<\"](kiv/[^>\"]*)[>\"].*$" "\\1" included "${line}")
    if(NOT included IN_LIST below)
      list(APPEND faults "${header} includes ${included}, which is not below it")
    endif()
  endforeach()
  list(APPEND below ${header})
endforeach()

if(faults)
  string(REPLACE ";" "\n" faults "${faults}")
  message(FATAL_ERROR "${faults}")
endif()
