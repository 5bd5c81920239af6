# One library target per source directory. Sources are picked up by glob so that adding a file
# never needs an edit here; CONFIGURE_DEPENDS makes the build notice new files.
function(marlow_library name)
  cmake_parse_arguments(ML "" "" "DIRS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ML_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_SOURCE_DIR}/${dir}/*.hpp)
    list(APPEND sources ${found})
  endforeach()
  set(has_cpp FALSE)
  foreach(s IN LISTS sources)
    if(s MATCHES "\\.cpp$")
      set(has_cpp TRUE)
    endif()
  endforeach()
  if(NOT has_cpp)
    # A library with no sources yet still links as an empty static library.
    set(stub ${CMAKE_BINARY_DIR}/stubs/${name}_empty.cpp)
    file(WRITE ${stub} "// ${name} has no sources yet\n")
    list(APPEND sources ${stub})
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ML_PUBLIC_LIBS} PRIVATE ${ML_PRIVATE_LIBS})
endfunction()

# One GoogleTest executable per library, from tests/<library>/**.cpp.
#
# CTest runs each executable in SHARDS processes (GoogleTest's own sharding): starting a sanitized
# executable costs about a second of CPU, which, paid once per test case, was most of the test run
# on a small machine. MARLOW_TEST_PER_CASE=ON registers every case on its own instead (ctest -R).
option(MARLOW_TEST_PER_CASE "Register each test case with CTest on its own" OFF)
function(marlow_test_executable lib)
  cmake_parse_arguments(MT "" "SHARDS;COST" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${lib}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${lib}_tests ${sources} ${CMAKE_SOURCE_DIR}/tests/support/TestMain.cpp)
  set(link ${MT_LIBS})
  get_target_property(type ${lib} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    list(APPEND link ${lib})
  endif()
  target_link_libraries(${lib}_tests PRIVATE ${link} testsupport GTest::gmock GTest::gtest)
  # GoogleTest, the JSON library and the standard headers most tests use, parsed once per executable
  # instead of once per source (or unity batch).
  target_precompile_headers(${lib}_tests PRIVATE <gtest/gtest.h> <nlohmann/json.hpp> <string> <vector>
    <memory> <functional> <optional> <map> <filesystem> <thread> <chrono> <algorithm> <cmath>)
  target_compile_definitions(${lib}_tests PRIVATE
    MARLOW_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    MARLOW_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
    MARLOW_GENERATED_DIR="${MARLOW_GENERATED_DIR}"
    # Pictures tests save for a reader to look at.
    MARLOW_TEST_OUTPUT_DIR="${CMAKE_BINARY_DIR}/test-output")
  # Tesseract's OpenMP workers spin while they wait; on a busy machine one recognition then takes
  # minutes of CPU instead of seconds.
  set(environment "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp" "OMP_THREAD_LIMIT=1")
  if(MARLOW_TEST_PER_CASE)
    gtest_discover_tests(${lib}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "${environment}")
    return()
  endif()
  if(NOT MT_SHARDS)
    set(MT_SHARDS 1)
  endif()
  math(EXPR last "${MT_SHARDS} - 1")
  foreach(index RANGE ${last})
    add_test(NAME ${lib}_tests.${index} COMMAND ${lib}_tests --gtest_brief=1)
    set_tests_properties(${lib}_tests.${index} PROPERTIES TIMEOUT 900
      ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${MT_SHARDS};GTEST_SHARD_INDEX=${index}")
    if(MT_COST)
      # A fresh clone has no timings of earlier runs: long shards start first, so that none is left
      # running alone at the end on a small machine.
      set_tests_properties(${lib}_tests.${index} PROPERTIES COST ${MT_COST})
    endif()
  endforeach()
endfunction()
