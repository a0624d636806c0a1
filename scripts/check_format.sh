#!/usr/bin/env bash
# Fails when the sources have drifted from the project's style:
# clang-format (the root .clang-format) over the C++ files of src/, tests/,
# bench/, tools/ and fuzz/, and pycodestyle over the Python files of src/ and
# tests/ (settings from the [pycodestyle] section of setup.cfg or tox.ini at
# the root; 120 columns when there is none). Installs clang-format and
# pycodestyle (install_deps.sh) when they are missing. Changes no file: to fix C++
# drift, run clang-format -i on the files it names.
set -euo pipefail
cd "$(dirname "$0")/.."

# clang-format and pycodestyle come with the project's packages.
bash scripts/install_deps.sh

status=0

# Tracked and new (not ignored) files, so build folders never count.
mapfile -t cpp < <(git ls-files -co --exclude-standard -- src tests bench tools fuzz |
                   grep -E '\.(cpp|cc|h|hpp|inc)$' | grep -v '\.tcl\.inc$' || true)
if [ "${#cpp[@]}" -gt 0 ]; then
  echo "clang-format: ${#cpp[@]} C++ files"
  clang-format --style=file --dry-run --Werror "${cpp[@]}" || status=1
fi

mapfile -t py < <(git ls-files -co --exclude-standard -- src tests | grep -E '\.py$' || true)
if [ "${#py[@]}" -gt 0 ]; then
  echo "pycodestyle: ${#py[@]} Python files"
  settings=()
  # pycodestyle reads the section from setup.cfg or tox.ini itself; without
  # one, the project's line length still holds.
  if ! grep -qs '^\[pycodestyle\]' setup.cfg tox.ini; then settings=(--max-line-length=120); fi
  /usr/bin/python3 -m pycodestyle "${settings[@]}" "${py[@]}" || status=1
fi

if [ "$status" -ne 0 ]; then echo "Formatting has drifted (see above)." >&2; fi
exit "$status"
