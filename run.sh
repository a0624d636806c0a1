#!/usr/bin/env bash
# Installs what is missing, builds (the release preset, in build/release) and
# starts Ostrel Studio. A compiler launcher such as ccache is used when
# CMAKE_CXX_COMPILER_LAUNCHER (and CMAKE_C_COMPILER_LAUNCHER) name one.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install_deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
exec ./build/release/src/ostrel_studio/ostrel_studio "$@"
