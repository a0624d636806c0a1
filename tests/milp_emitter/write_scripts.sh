#!/usr/bin/env bash
# Writes the generated script of every model file of the tree (examples/,
# tests/e2e/models/, the front end's fixtures), with its .dat of the same
# name when there is one, into OUT_DIR: one .py per model, or .err holding
# the error. Run it with the build before a change and after, then
# `diff -r` the two folders: scripts of data that fits must stay the same.
#
#   tests/milp_emitter/write_scripts.sh build/dev/tools/mavrek_solve/mavrek_solve OUT_DIR [gurobi|scipy]
set -euo pipefail
cd "$(dirname "$0")/../.."
tool=$1
out=$2
solver=${3:-gurobi}
mkdir -p "$out"
find examples tests/e2e/models tests/mavrek/frontend/fixtures -name '*.mod' | sort | while read -r model; do
  base=${model%.mod}
  name=$(echo "$base" | tr '/' '_')
  args=("$model")
  [ -f "$base.dat" ] && args+=("$base.dat")
  if ! "$tool" "${args[@]}" --solver "$solver" --script >"$out/$name.py" 2>"$out/$name.err"; then
    rm -f "$out/$name.py"
  else
    rm -f "$out/$name.err"
  fi
done
