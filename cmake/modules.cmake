# tessaran_module(<name> [DIR <dir>] [LIBS ...] [PKG ...])
# A static library from every .cpp in the directory (the directory's owner adds
# files without touching any shared list).
function(tessaran_module name)
  cmake_parse_arguments(M "" "DIR" "LIBS" ${ARGN})
  if(NOT M_DIR)
    set(M_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${M_DIR}/*.cpp ${M_DIR}/linux/*.cpp)
  if(NOT srcs)
    # A module nobody has filled yet still links.
    set(srcs ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${srcs} "// empty module\n")
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${M_LIBS})
endfunction()

# tessaran_test(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [ENV NAME=value ...]
#               [OWN_DISPLAY] [CASES_APART] [PROCESSORS n] [COST c])
# One GoogleTest executable. Its main (the one compiled once, tessaran_test_main)
# sets TESSARAN_SOURCE_DIR, TESSARAN_BUILD_DIR and the ENV entries (unless already
# set). The executable is one CTest test named after it: its cases run in one
# process, which starts its fixtures (servers, an X server) once rather than once
# per case, and GoogleTest reports each case (run one with --gtest_filter).
# CASES_APART: each case is a CTest test of its own, for cases that need a process
# each or that take long enough to be worth running side by side.
# Tests on the shared X display or the shared sound server run one at a time:
# windows and sound of one test must not reach another. OWN_DISPLAY: the
# executable (or each case) starts an X server of its own, so it runs beside the
# others. PROCESSORS: how many of CTest's parallel slots one test counts as, for a
# test that keeps several processors busy on average (an end-to-end case, with its
# X server, window manager, program and web processes, keeps less than one busy:
# most of its time it waits for them). COST: how early CTest starts it while it
# has no timings of its own yet (a long test first).
function(tessaran_test name)
  cmake_parse_arguments(T "OWN_DISPLAY;CASES_APART" "TIMEOUT;PROCESSORS;COST" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  if(NOT T_SOURCES)
    return()
  endif()
  # Extra variables reach the tests through their main (CTest's per-test
  # ENVIRONMENT does not survive test discovery with several entries).
  if(T_ENV)
    list(JOIN T_ENV "|" extra_env)
    set(env_cpp ${CMAKE_CURRENT_BINARY_DIR}/${name}_env.cpp)
    file(WRITE ${env_cpp}.in "extern const char* tessaran_test_extra_env;\nconst char* tessaran_test_extra_env = \"${extra_env}\";\n")
    configure_file(${env_cpp}.in ${env_cpp} COPYONLY)
    list(APPEND T_SOURCES ${env_cpp})
  endif()
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${TESSARAN_TEST_COMPILE_OPTIONS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tessaran_test_main GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_PROCESSORS)
    set(T_PROCESSORS 1)
  endif()
  if(NOT T_COST)
    set(T_COST 0)
  endif()
  set(locks "")
  if("xvfb" IN_LIST T_LABELS AND NOT T_OWN_DISPLAY)
    list(APPEND locks x_display)
  endif()
  if("pulse" IN_LIST T_LABELS)
    list(APPEND locks sound_server)
  endif()
  set(props LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} PROCESSORS ${T_PROCESSORS} COST ${T_COST})
  if(T_CASES_APART)
    # Discovery passes the properties on as plain arguments: room for one lock.
    list(LENGTH locks lock_count)
    if(lock_count GREATER 1)
      message(FATAL_ERROR "${name}: cases apart hold one shared resource at most (${locks})")
    endif()
    if(locks)
      list(APPEND props RESOURCE_LOCK ${locks})
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  else()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ${props})
    if(locks)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${locks}")
    endif()
  endif()
endfunction()
