#!/usr/bin/env bash
# Installs what is missing, builds (Release) and starts Ostrel Studio.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install_deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DOSTREL_BUILD_TESTS=OFF -DOSTREL_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j"$(nproc)"
exec ./build/release/src/ostrel_studio/ostrel_studio "$@"
