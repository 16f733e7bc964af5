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

# tessaran_test(<name> SOURCES ... LIBS ... [LABELS ...] [TIMEOUT s] [ENV NAME=value ...] [OWN_DISPLAY])
# One GoogleTest executable; each test case becomes a CTest test. Its main (the
# one compiled once, tessaran_test_main) sets TESSARAN_SOURCE_DIR,
# TESSARAN_BUILD_DIR and the ENV entries (unless already set).
function(tessaran_test name)
  cmake_parse_arguments(T "OWN_DISPLAY" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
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
  # Tests on the shared X display or the shared sound server run one at a time:
  # windows and sound of one test must not reach another. OWN_DISPLAY: each case
  # starts an X server of its own, so its cases run side by side; as the server,
  # its window manager and the program with its web processes keep about two
  # processors busy, each counts as two of CTest's parallel slots, and as they
  # take long, their cost starts them early when CTest has no timings yet.
  set(locks "")
  set(slots 1)
  set(cost 0)
  if("xvfb" IN_LIST T_LABELS AND NOT T_OWN_DISPLAY)
    list(APPEND locks x_display)
  elseif(T_OWN_DISPLAY)
    set(slots 2)
    set(cost 100)
  endif()
  if("pulse" IN_LIST T_LABELS)
    list(APPEND locks sound_server)
  endif()
  list(JOIN locks "," lock_list)
  set(lock_props "")
  if(lock_list)
    set(lock_props RESOURCE_LOCK ${lock_list})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} PROCESSORS ${slots} COST ${cost} ${lock_props})
endfunction()
