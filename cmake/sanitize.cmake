# Sanitizer builds. TESSARAN_SANITIZE=ON (or address): AddressSanitizer with
# UndefinedBehaviorSanitizer, a report of either ending the process with an error;
# TESSARAN_SANITIZE=thread: ThreadSanitizer. scripts/sanitize.sh runs the tests of
# both builds with the options and suppressions in tests/sanitizers/.
set(TESSARAN_SANITIZE OFF CACHE STRING "Sanitizers to build with: OFF, ON (address and undefined behaviour) or thread")
set_property(CACHE TESSARAN_SANITIZE PROPERTY STRINGS OFF ON address thread)

set(TESSARAN_SANITIZER_FLAGS "")
if(TESSARAN_SANITIZE STREQUAL "thread")
  set(TESSARAN_SANITIZER_FLAGS -fsanitize=thread)
  # GCC warns at every atomic fence (Asio's handlers use them) that the
  # sanitizer does not model fences; the locks and atomics around them it does.
  add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
elseif(TESSARAN_SANITIZE)
  set(TESSARAN_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined)
  # GCC's tracking of variable locations takes most of the compile time of the
  # checked code (three times as long as without it, the Beast sources
  # more); the reports keep their file and line without it.
  add_compile_options($<$<CXX_COMPILER_ID:GNU>:-fno-var-tracking>)
endif()
if(TESSARAN_SANITIZER_FLAGS)
  # The checked build is for the tests: -O1 (the sanitizers' own advice) and line
  # tables, which reports need for their file and line, in half the compile time
  # of -O2 with full debug information.
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-O1> $<$<CONFIG:RelWithDebInfo>:-g1>)
  add_compile_options(${TESSARAN_SANITIZER_FLAGS} -fno-omit-frame-pointer)
  add_link_options(${TESSARAN_SANITIZER_FLAGS})
endif()

# tessaran_unsanitized(DIRECTORY <dir> SOURCES <file>...): sources that only wrap
# a library, compiled without the address and undefined-behaviour checks (the
# WebSocket client's TLS half takes over ten minutes of a processor with them).
# ThreadSanitizer keeps them: code it does not see breaks the order it
# observes between the threads.
function(tessaran_unsanitized)
  cmake_parse_arguments(U "" "DIRECTORY" "SOURCES" ${ARGN})
  if(TESSARAN_SANITIZER_FLAGS AND NOT TESSARAN_SANITIZE STREQUAL "thread")
    set_property(SOURCE ${U_SOURCES} DIRECTORY ${U_DIRECTORY} APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=all)
  endif()
endfunction()
