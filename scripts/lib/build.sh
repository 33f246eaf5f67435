# Sourced by scripts/test and scripts/fuzz: the two build trees CI uses, each configured once.
#
# Both are clang trees with warnings as errors (DRUVEL_WERROR, off in a plain build).
#
# build/ci: clang, Debug at -O1 with line tables, AddressSanitizer + UndefinedBehaviorSanitizer and
#   libFuzzer's coverage instrumentation. The test programs and the fuzz targets come from this one
#   tree, so nothing is compiled twice for them.
# build/tsan: clang with ThreadSanitizer; only the test programs that hold concurrency cases.

druvel_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
druvel_ci_build="$druvel_root/build/ci"
druvel_tsan_build="$druvel_root/build/tsan"
druvel_jobs=$(nproc)

source "$druvel_root/scripts/lib/ccache.sh"

druvel_configure() {
  local build=$1
  shift
  # A tree configured earlier with another compiler cannot be switched over; start it afresh.
  if [[ -f "$build/CMakeCache.txt" ]] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$build/CMakeCache.txt"; then
    rm -rf "$build"
  fi
  CC=clang CXX=clang++ cmake -S "$druvel_root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" \
    -DDRUVEL_WERROR=ON "${druvel_launcher[@]}" "$@" >/dev/null
}

druvel_build_ci() {
  druvel_configure "$druvel_ci_build" -DDRUVEL_FUZZ=ON
  cmake --build "$druvel_ci_build" -j "$druvel_jobs"
}
