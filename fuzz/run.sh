#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (plus the address and
# undefined-behaviour sanitizers) through the fuzz preset, and runs each one:
# the model and data parsers, and the whole compile path (front end and
# generator; a sample of the scripts compiled by /usr/bin/python3).
#
#   fuzz/run.sh [seconds per target, default 600] [model|data|compile|all]
#
# Not part of ./test.sh or CI. The targets are built in build/fuzz/fuzz/.
# New inputs collect in build/fuzz/corpus/ (OSTREL_FUZZ_OUT names another
# folder); a crash leaves its input there (crash-*, timeout-*, leak-*).
# A compiler launcher such as ccache is used when CMAKE_CXX_COMPILER_LAUNCHER
# (and CMAKE_C_COMPILER_LAUNCHER) name one.
#
# The data checks have a fuzz of their own that solves what it makes:
# fuzz/data_mutations.py changes the data of the example models the way a
# careless writer would and runs each through mavrek_solve on SciPy's HiGHS
# (see its header).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-600}"
which_targets="${2:-all}"

if ! command -v clang++ >/dev/null 2>&1; then
  apt-get update -qq
  apt-get install -y -qq clang libclang-rt-dev >/dev/null
fi

root=$(pwd)
out="${OSTREL_FUZZ_OUT:-build/fuzz}"
mkdir -p "$out"
out=$(cd "$out" && pwd)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
bin="$root/build/fuzz/fuzz"

targets=(model data compile)
[ "$which_targets" != all ] && targets=("$which_targets")

binary() { [ "$1" = compile ] && echo compile_fuzz || echo "${1}_parser_fuzz"; }

status=0
for t in "${targets[@]}"; do
  b=$(binary "$t")
  echo "== running $b for ${seconds}s"
  mkdir -p "$out/corpus/$t"
  (cd "$out" && "$bin/$b" "corpus/$t" "$root/fuzz/corpus/$t" \
      -dict="$root/fuzz/opl.dict" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=8192 -print_final_stats=1) || status=$?
done
exit "$status"
