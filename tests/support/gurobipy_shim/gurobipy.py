"""Test-only stand-in for gurobipy: this module *is* the HiGHS runtime.

Put this folder first on the interpreter's path and a generated script's
`import gurobipy as gp` and `from gurobipy import GRB` bind the runtime in
src/mavrek/runtime/python/highs_runtime.py, so the script runs unchanged on HiGHS.
"""
import os as _os

_RUNTIME = _os.path.normpath(_os.path.join(
    _os.path.dirname(_os.path.abspath(__file__)),
    "..", "..", "..", "src", "mavrek", "runtime", "python", "highs_runtime.py"))

with open(_RUNTIME, encoding="utf-8") as _f:
    exec(compile(_f.read(), _RUNTIME, "exec"), globals())

del _f
