# Writes the version header of the build: the project's version and a build number.
#
# Run as a script at every build (cmake -P), so the build number follows the commits without a new
# configure:
#   -DSOURCE_DIR=<checkout> -DOUTPUT=<header> -DSHORT_VERSION=<x.y.z> [-DBUILD_NUMBER=<n>] [-DGIT=<git>]
# The build number is BUILD_NUMBER when given (a packager's own), else the number of commits of
# the checkout when git can count them, else none: the program then shows its fallback build.
# The header is rewritten only when its text changes, so an unchanged version compiles nothing.

set(number "${BUILD_NUMBER}")
if(number STREQUAL "" AND GIT)
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" rev-list --count HEAD
                  OUTPUT_VARIABLE counted OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(NOT failed AND counted MATCHES "^[0-9]+$")
    set(number "${counted}")
  endif()
endif()

set(text "// Written by cmake/BuildVersion.cmake at build time; do not edit.\n#pragma once\n\n")
string(APPEND text "#define DRUVEL_SHORT_VERSION \"${SHORT_VERSION}\"\n")
if(number MATCHES "^[0-9]+$")
  string(APPEND text "#define DRUVEL_BUILD_VERSION \"${number}\"\n")
endif()

set(current "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" current)
endif()
if(NOT current STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
