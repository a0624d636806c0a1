#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (plus the address and
# undefined-behaviour sanitizers) and runs each one: the model and data
# parsers, and the whole compile path (front end and generator; a sample of
# the scripts compiled by /usr/bin/python3).
#
#   fuzz/run.sh [seconds per target, default 600] [model|data|compile|all]
#
# Not part of ./test.sh or CI. New inputs collect in build/fuzz/corpus/
# (OSTREL_FUZZ_OUT names another folder); a crash leaves its input there
# (crash-*, timeout-*, leak-*).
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
sources=(src/mavrek/base/*.cpp src/mavrek/frontend/*.cpp)
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -Isrc -Ifuzz)

# The compile path also needs the generator, the compiler and the embedded
# HiGHS runtime text.
cmake -DINPUT=src/mavrek/runtime/python/highs_runtime.py -DOUTPUT="$out/highs_runtime_text.cpp" \
      -DSYMBOL=highs_runtime_source -DNAMESPACE=mavrek::runtime -P src/mavrek/runtime/embed_text.cmake
compile_sources=(src/milp_emitter/*.cpp src/mavrek/core/opl_compiler.cpp src/mavrek/runtime/process.cpp
                 "$out/highs_runtime_text.cpp")

targets=(model data compile)
[ "$which_targets" != all ] && targets=("$which_targets")

binary() { [ "$1" = compile ] && echo compile_fuzz || echo "${1}_parser_fuzz"; }

for t in "${targets[@]}"; do
  b=$(binary "$t")
  echo "== building $b"
  extra=()
  [ "$t" = compile ] && extra=("${compile_sources[@]}")
  clang++ "${flags[@]}" "${sources[@]}" "${extra[@]}" "fuzz/$b.cpp" -o "$out/$b"
done

status=0
for t in "${targets[@]}"; do
  b=$(binary "$t")
  echo "== running $b for ${seconds}s"
  mkdir -p "$out/corpus/$t"
  (cd "$out" && "./$b" "corpus/$t" "$root/fuzz/corpus/$t" \
      -dict="$root/fuzz/opl.dict" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=8192 -print_final_stats=1) || status=$?
done
exit "$status"
