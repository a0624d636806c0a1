#!/usr/bin/env bash
# Installs what is missing, builds (the dev preset, in build/dev, warnings as
# errors) and runs every test (window tests under Xvfb when no display is set).
# Extra arguments go to ctest: ./test.sh -L solver, ./test.sh -R Diet.
# A compiler launcher such as ccache is used when CMAKE_CXX_COMPILER_LAUNCHER
# (and CMAKE_C_COMPILER_LAUNCHER) name one; CMAKE_BUILD_PARALLEL_LEVEL and
# CTEST_PARALLEL_LEVEL set the number of jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install_deps.sh
cmake --preset dev -DOSTREL_WARNINGS_AS_ERRORS="${OSTREL_WARNINGS_AS_ERRORS:-ON}" >/dev/null
cmake --build --preset dev -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
jobs="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1400x900x24" ctest --preset all -j"$jobs" "$@"
fi
exec ctest --preset all -j"$jobs" "$@"
