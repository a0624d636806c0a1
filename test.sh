#!/usr/bin/env bash
# Installs what is missing, builds and runs every test (window tests under Xvfb).
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install_deps.sh
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_WARNINGS_AS_ERRORS="${OSTREL_WARNINGS_AS_ERRORS:-ON}" >/dev/null
cmake --build build/test -j"$(nproc)"
cd build/test
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1400x900x24" ctest --output-on-failure -j"$(nproc)" "$@"
fi
exec ctest --output-on-failure -j"$(nproc)" "$@"
