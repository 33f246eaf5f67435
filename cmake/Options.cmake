option(DRUVEL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(DRUVEL_TSAN "Build with ThreadSanitizer" OFF)
# Warnings stop the build in CI (scripts/lib/build.sh turns this on for its clang trees); a plain
# build does not, so that another compiler's new or false warnings (GCC 12 at -O2 has several in the
# standard library's inlined strings and optionals) never keep a developer from a first build.
option(DRUVEL_WERROR "Treat warnings as errors" OFF)
option(DRUVEL_FUZZ "Also build the libFuzzer targets (needs clang; implies DRUVEL_SANITIZE)" OFF)
option(DRUVEL_BENCH "Build benchmarks" OFF)
option(DRUVEL_PCH "Precompile the standard and test-framework headers" ON)

set(DRUVEL_WARNINGS -Wall -Wextra)
if(DRUVEL_WERROR)
  list(APPEND DRUVEL_WARNINGS -Werror)
endif()

# With DRUVEL_FUZZ the libraries and the fuzz targets get libFuzzer's coverage instrumentation
# (DRUVEL_FUZZ_INSTRUMENTATION); the test programs link the same libraries (the sanitizer runtime
# supplies the hooks), so one build serves both.
set(DRUVEL_FUZZ_INSTRUMENTATION "")
if(DRUVEL_FUZZ)
  set(DRUVEL_SANITIZE ON)
  set(DRUVEL_FUZZ_INSTRUMENTATION -fsanitize=fuzzer-no-link)
endif()

# Test code is compiled without optimisation in Debug builds whatever the libraries get: it is the
# larger part of the build, and what it exercises is the libraries' code.
set(DRUVEL_TEST_CODE_OPTIONS $<$<CONFIG:Debug>:-O0>)
if(DRUVEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(DRUVEL_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC cannot instrument atomic_thread_fence (used inside Asio) and says so as a warning.
    add_compile_options(-Wno-error=tsan)
  endif()
endif()
