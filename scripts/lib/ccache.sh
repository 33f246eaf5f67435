# Sourced by every script that builds (scripts/test and scripts/fuzz through build.sh, scripts/run,
# scripts/bench): compiles go through ccache when it is installed (scripts/setup-deps installs it), so
# a fresh clone on a machine that built before takes its objects from the cache.
#
# Paths are taken relative to the checkout and the build folder is left out of the hash, so two
# clones in different folders share their entries. The precompiled headers are then left off: ccache
# cannot reuse a compile that includes one, and with the cache they save less than they cost. Sets
# druvel_launcher to the configure options.
druvel_launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)" CCACHE_NOHASHDIR=true
  druvel_launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DDRUVEL_PCH=OFF)
fi
