# Test helpers. GoogleTest is built from the sources Debian's googletest
# package ships, once per build tree.
set(PLINSOR_GTEST_SRC /usr/src/googletest CACHE PATH "GoogleTest sources")
if(NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  if(WIN32)
    set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  endif()
  set(_gtest_src ${PLINSOR_GTEST_SRC})
  if(WIN32)
    # The win32 thread model's libstdc++ (GCC 12) has no std::mutex, which
    # GoogleTest's Windows threading and death tests need. Build a copy with
    # both switched off; the tests run on one thread.
    set(_gtest_src ${CMAKE_BINARY_DIR}/googletest-src)
    if(NOT EXISTS ${_gtest_src}/CMakeLists.txt)
      file(COPY ${PLINSOR_GTEST_SRC}/ DESTINATION ${_gtest_src})
      set(_port ${_gtest_src}/googletest/include/gtest/internal/gtest-port.h)
      file(READ ${_port} _text)
      string(REPLACE "#define GTEST_HAS_DEATH_TEST 1" "#ifndef GTEST_HAS_DEATH_TEST\n#define GTEST_HAS_DEATH_TEST 1\n#endif" _text "${_text}")
      file(WRITE ${_port} "${_text}")
    endif()
  endif()
  add_subdirectory(${_gtest_src} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest's own code does not build clean under our warning set.
  foreach(t gtest gtest_main)
    target_compile_options(${t} PRIVATE -w)
  endforeach()
  if(WIN32)
    # The win32 thread model's libstdc++ has no std::mutex; the tests run on
    # one thread anyway.
    target_compile_definitions(gtest PUBLIC GTEST_IS_THREADSAFE=0 GTEST_HAS_DEATH_TEST=0)
  endif()
endif()

# plinsor_test(NAME src... [LIBS lib...])
# One test executable, run once per ctest entry: natively as it is, Windows
# builds under Wine (every Wine process costs about half a second to start).
function(plinsor_test name)
  cmake_parse_arguments(T "" "" "LIBS;SOURCES" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} plinsor_testmain)
  if(WIN32)
    add_test(NAME ${name}
             COMMAND ${CMAKE_COMMAND} -E env PLINSOR_WINE=${PLINSOR_WINE}
                     ${CMAKE_SOURCE_DIR}/tools/wine_run.sh $<TARGET_FILE:${name}>
             WORKING_DIRECTORY $<TARGET_FILE_DIR:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY $<TARGET_FILE_DIR:${name}>)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT 600)
endfunction()
