#!/usr/bin/env bash
# Builds the OPL front-end fuzz targets with clang's libFuzzer (plus the
# address and undefined-behaviour sanitizers) and runs each one.
#
#   fuzz/run.sh [seconds per target, default 600] [model|data|all]
#
# Not part of ./test.sh or CI. New inputs collect in build/fuzz/corpus/;
# a crash leaves its input in build/fuzz/ (crash-*, timeout-*, leak-*).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-600}"
which_targets="${2:-all}"

if ! command -v clang++ >/dev/null 2>&1; then
  apt-get update -qq
  apt-get install -y -qq clang libclang-rt-dev >/dev/null
fi

out=build/fuzz
mkdir -p "$out"
sources=(src/mavrek/base/*.cpp src/mavrek/frontend/*.cpp)
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -Isrc -Ifuzz)

targets=(model data)
[ "$which_targets" != all ] && targets=("$which_targets")

for t in "${targets[@]}"; do
  echo "== building ${t}_parser_fuzz"
  clang++ "${flags[@]}" "${sources[@]}" "fuzz/${t}_parser_fuzz.cpp" -o "$out/${t}_parser_fuzz"
done

status=0
for t in "${targets[@]}"; do
  echo "== running ${t}_parser_fuzz for ${seconds}s"
  mkdir -p "$out/corpus/$t"
  (cd "$out" && "./${t}_parser_fuzz" "corpus/$t" "../../fuzz/corpus/$t" \
      -dict=../../fuzz/opl.dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -max_len=8192 -print_final_stats=1) || status=$?
done
exit "$status"
