"""Unit tests of the HiGHS runtime's own parts, on the module file itself."""
import contextlib
import io
import math
import os
import types
import unittest

import numpy as np
from scipy import sparse

_PATH = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                      "..", "..", "..", "..", "src", "mavrek", "runtime", "python",
                                      "highs_runtime.py"))
rt = types.ModuleType("highs_runtime")
with open(_PATH, encoding="utf-8") as _f:
    exec(compile(_f.read(), _PATH, "exec"), rt.__dict__)
GRB = rt.GRB


def terms_of(expr):
    """An expression's coefficients by column (repeats merged) and constant."""
    coefs = {}
    for j, c in zip(expr._idx, expr._coefs):
        coefs[j] = coefs.get(j, 0.0) + c
    return {j: c for j, c in coefs.items() if c}, expr._const


class QuicksumTest(unittest.TestCase):
    def test_sums(self):
        m = rt.Model()
        x, y = m.addVar(name="x"), m.addVar(name="y")
        cases = [
            ("empty", [], {}, 0.0),
            ("plain variables, one repeated", [x, y, x], {0: 2.0, 1: 1.0}, 0.0),
            ("terms and numbers", [x, 2 * y, 3, 1.5], {0: 1.0, 1: 2.0}, 4.5),
            ("more variables than one batch", [x] * 1500, {0: 1500.0}, 0.0),
            ("a batch of variables, then an expression", [x] * 1100 + [2 * y + 1], {0: 1100.0, 1: 2.0}, 1.0),
            ("a generator", (v * k for k, v in enumerate([x, y], 1)), {0: 1.0, 1: 2.0}, 0.0),
        ]
        for what, items, coefs, const in cases:
            with self.subTest(what):
                self.assertEqual(terms_of(rt.quicksum(items)), (coefs, const))

    def test_refuses_what_is_not_linear(self):
        with self.assertRaises(rt.GurobiError):
            rt.quicksum(["a"])


class TupledictSelectTest(unittest.TestCase):
    def test_patterns(self):
        pairs = rt.tupledict({(1, "a"): "p", (1, "b"): "q", (2, "a"): "r"})
        single = rt.tupledict({1: "s", 2: "t"})
        cases = [
            (pairs, (), ["p", "q", "r"]),
            (pairs, (1, "*"), ["p", "q"]),
            (pairs, ("*", "a"), ["p", "r"]),
            (pairs, (2, "b"), []),
            (pairs, (1,), []),  # a pattern of another length matches nothing
            (single, (2,), ["t"]),
            (single, ("*",), ["s", "t"]),
        ]
        for d, pattern, expected in cases:
            with self.subTest(pattern=pattern):
                self.assertEqual(d.select(*pattern), expected)


class IndicatorRowsTest(unittest.TestCase):
    """Each row (terms, low, high) must hold for both values of the binary
    exactly as the indicator says."""

    def rows(self, make, x_ub=10.0):
        m = rt.Model()
        x = m.addVar(ub=x_ub, name="x")
        b = m.addVar(vtype=GRB.BINARY, name="b")
        make(m, x, b)
        solver = rt._Solver(m)
        with contextlib.redirect_stderr(io.StringIO()) as err:
            rows = solver._indicator_rows(np, sparse.csr_matrix((0, 2)))
        return [(terms, low, high) for terms, low, high in rows], err.getvalue()

    def test_rows(self):
        big = rt.INDICATOR_BIG_M
        cases = [
            ("x <= 4 when b", lambda m, x, b: m.addGenConstrIndicator(b, True, x <= 4), 10.0,
             [({0: 1.0, 1: 6.0}, -math.inf, 10.0)]),
            ("x >= 2 when not b", lambda m, x, b: m.addGenConstrIndicator(b, False, x >= 2), 10.0,
             [({0: -1.0, 1: -2.0}, -math.inf, -2.0)]),
            ("x == 3 when b", lambda m, x, b: m.addGenConstrIndicator(b, True, x == 3), 10.0,
             [({0: 1.0, 1: 7.0}, -math.inf, 10.0), ({0: -1.0, 1: 3.0}, -math.inf, 0.0)]),
            ("x <= 4 when b, x never above 3", lambda m, x, b: m.addGenConstrIndicator(b, True, x <= 4), 3.0, []),
            ("x <= 4 when b, x unbounded", lambda m, x, b: m.addGenConstrIndicator(b, True, x <= 4), GRB.INFINITY,
             [({0: 1.0, 1: big}, -math.inf, 4.0 + big)]),
        ]
        for what, make, x_ub, expected in cases:
            with self.subTest(what):
                rows, warned = self.rows(make, x_ub)
                self.assertEqual(rows, expected)
                self.assertEqual("big-M" in warned, x_ub == GRB.INFINITY)


class ImpliedBoundsTest(unittest.TestCase):
    def test_one_variable_rows_bound_their_variable(self):
        m = rt.Model()
        x, y, z, w = (m.addVar(lb=-GRB.INFINITY, name=n) for n in "xyzw")
        m.addConstr(2 * x <= 8)      # x <= 4
        m.addConstr(-x <= -1)        # x >= 1
        m.addConstr(3 * y == 6)      # y == 2
        m.addConstr(-2 * z >= 4)     # z <= -2
        m.addConstr(x + w <= 1)      # two variables: no bound
        rows = rt._sparse_rows(np, sparse, [(c._idx, c._coefs) for c in m._constrs], 4)
        implied = rt._Solver(m)._implied_bounds(np, rows)
        self.assertEqual(implied, {0: (1.0, 4.0), 1: (2.0, 2.0), 2: (-math.inf, -2.0)})


class StatusTest(unittest.TestCase):
    def test_statuses(self):
        # (HiGHS status, message, status of the zero-objective check, model status)
        cases = [
            (0, "Optimization terminated successfully.", None, GRB.OPTIMAL),
            (1, "Time limit reached.", None, GRB.TIME_LIMIT),
            (1, "Iteration limit reached.", None, GRB.ITERATION_LIMIT),
            (2, "The problem is infeasible.", None, GRB.INFEASIBLE),
            (-100, "", None, GRB.NUMERIC),
            (-101, "", None, GRB.UNBOUNDED),
            (3, "The problem is unbounded.", 0, GRB.UNBOUNDED),
            (3, "The problem is unbounded.", 2, GRB.INFEASIBLE),
            (3, "The problem is unbounded.", 1, GRB.INF_OR_UNBD),
            (4, "Problem is infeasible or unbounded.", 0, GRB.UNBOUNDED),
            (4, "Numerical difficulties encountered.", None, GRB.NUMERIC),
        ]
        for status, message, check, expected in cases:
            with self.subTest(status=status, message=message, check=check):
                solver = rt._Solver(rt.Model())
                solver.np, solver.n = np, 1
                asked = []

                def solve(costs, integer, check=check):
                    asked.append(costs.tolist())
                    return check, "", None, None
                solver._solve = solve
                self.assertEqual(solver._status_of(status, message, True), expected)
                self.assertEqual(asked, [] if check is None else [[0.0]])


if __name__ == "__main__":
    unittest.main()
