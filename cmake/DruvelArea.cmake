# Headers nearly every file includes, compiled once per target instead of once per file.
set(DRUVEL_COMMON_HEADERS <algorithm> <array> <cstdint> <functional> <map> <memory> <optional> <span>
    <string> <string_view> <utility> <variant> <vector>)

# One static library per area: every .cpp below <dir> (recursively) is part of druvel_<name>.
# Headers are included as "<area>/<File>.h" from the repository root.
function(druvel_area name)
  cmake_parse_arguments(AREA "" "DIR" "DEPS" ${ARGN})
  if(NOT AREA_DIR)
    set(AREA_DIR ${name})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${AREA_DIR}/*.cpp)
  set(target druvel_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_compile_options(${target} PRIVATE ${DRUVEL_WARNINGS} ${DRUVEL_FUZZ_INSTRUMENTATION})
    target_link_libraries(${target} PUBLIC ${AREA_DEPS} Threads::Threads)
    if(DRUVEL_PCH)
      target_precompile_headers(${target} PRIVATE ${DRUVEL_COMMON_HEADERS})
    endif()
    # Version nodes the area's code exports symbols under (`.symver`): every program that links the
    # area declares them.
    set(versions ${CMAKE_SOURCE_DIR}/${AREA_DIR}/Versions.map)
    if(EXISTS ${versions})
      target_link_options(${target} INTERFACE LINKER:--version-script=${versions})
      set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_DEPENDS ${versions})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${AREA_DEPS} Threads::Threads)
  endif()
endfunction()

# One test executable per area: every .cpp below tests/<dir>, linked with the shared test support,
# run by CTest as one test (GoogleTest reports each case). An executable with cases named
# "*Concurrent*" is listed for the ThreadSanitizer pass: target druvel_concurrency_tests builds
# them all, and concurrency-tests.txt in the build folder names them.
function(druvel_area_tests name)
  cmake_parse_arguments(T "" "DIR" "DEPS" ${ARGN})
  if(NOT T_DIR)
    set(T_DIR ${name})
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${T_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  if(DRUVEL_TSAN)
    # This tree only reruns the concurrency cases: build the files that have some, and the helper
    # files without test cases of their own.
    set(kept)
    foreach(source ${sources})
      file(STRINGS ${source} cases REGEX "^ *(TEST|TEST_F|TEST_P)\\(")
      file(STRINGS ${source} concurrent REGEX "TEST.*Concurrent")
      if(concurrent OR NOT cases)
        list(APPEND kept ${source})
      endif()
    endforeach()
    set(sources ${kept})
    if(NOT sources)
      return()
    endif()
  endif()
  set(target druvel_${name}_tests)
  add_executable(${target} ${sources})
  target_compile_options(${target} PRIVATE ${DRUVEL_WARNINGS} ${DRUVEL_TEST_CODE_OPTIONS})
  target_link_libraries(${target} PRIVATE druvel_${name} druvel_test_support ${T_DEPS})
  target_compile_definitions(${target} PRIVATE DRUVEL_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  # Precompiling the test framework's headers takes 6 to 8 s of CPU and saves 4 to 5 s a file
  # (clang under ThreadSanitizer): a program of one file, as most in the ThreadSanitizer tree are,
  # builds faster without.
  list(LENGTH sources source_count)
  if(DRUVEL_PCH AND source_count GREATER_EQUAL 2)
    target_precompile_headers(${target} PRIVATE ${DRUVEL_COMMON_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
  set_tests_properties(${target} PROPERTIES TIMEOUT 1200)

  foreach(source ${sources})
    file(STRINGS ${source} concurrent REGEX "TEST.*Concurrent")
    if(concurrent)
      if(NOT TARGET druvel_concurrency_tests)
        add_custom_target(druvel_concurrency_tests)
      endif()
      add_dependencies(druvel_concurrency_tests ${target})
      set_property(GLOBAL APPEND PROPERTY DRUVEL_CONCURRENCY_TESTS "$<TARGET_FILE:${target}>")
      break()
    endif()
  endforeach()
endfunction()
