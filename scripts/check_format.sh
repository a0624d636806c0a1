#!/usr/bin/env bash
# Fails when the sources have drifted from the project's style:
# clang-format (the root .clang-format) over the C++ files of src/, tests/,
# bench/, tools/ and fuzz/, and pycodestyle over the Python files of src/ and
# tests/ (settings from the [pycodestyle] section of setup.cfg or tox.ini at
# the root; 120 columns when there is none). Installs clang-format and
# pycodestyle from Debian when they are missing. Changes no file: to fix C++
# drift, run clang-format -i on the files it names.
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v clang-format >/dev/null 2>&1 || need+=(clang-format)
/usr/bin/python3 -c "import pycodestyle" >/dev/null 2>&1 || need+=(python3-pycodestyle)
if [ "${#need[@]}" -gt 0 ]; then
  echo "Installing: ${need[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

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
