"""Unit tests of the HiGHS runtime's own parts, on the module file itself."""
import contextlib
import io
import math
import os
import types
import unittest
from unittest import mock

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
            (-102, "", None, GRB.SUBOPTIMAL),
            (3, "The problem is unbounded.", 0, GRB.UNBOUNDED),
            (3, "The problem is unbounded.", 2, GRB.INFEASIBLE),
            (3, "The problem is unbounded.", 1, GRB.INF_OR_UNBD),
            (4, "Problem is infeasible or unbounded.", 0, GRB.UNBOUNDED),
            (4, "Numerical difficulties encountered.", None, GRB.NUMERIC),
        ]
        for status, message, check, expected in cases:
            with self.subTest(status=status, message=message, check=check):
                solver = rt._Solver(rt.Model())
                solver.np, solver.n, solver.options = np, 1, {"disp": False}
                asked = []

                def solve(costs, integer, options=None, check=check):
                    asked.append((costs.tolist(), options["time_limit"]))
                    return check, "", None, None
                solver._solve = solve
                self.assertEqual(solver._status_of(status, message, True), expected)
                # the check has a time limit
                self.assertEqual(asked, [] if check is None else [([0.0], rt.RECHECK_SECONDS)])


def solved(model):
    """A model's status and objective (None without one) after a solve
    whose warnings are kept out of the test's output."""
    with contextlib.redirect_stderr(io.StringIO()):
        model.optimize()
    return model.Status, (model.ObjVal if model.SolCount else None)


class ModelNumbersTest(unittest.TestCase):
    """What reaches HiGHS stays within what it takes: larger numbers are
    refused before the solve, naming where they are; a bound of 1e20 or more
    on its free side means infinity."""

    @staticmethod
    def model(coef=1.0, rhs=4.0, sense="<", y_lb=0.0, y_ub=10.0, cost=2.0, goal=GRB.MAXIMIZE):
        # maximise x + cost*y, coef*x + y <sense> rhs, x and y whole in [0, 10]
        m = rt.Model()
        x = m.addVar(ub=10, vtype=GRB.INTEGER, name="x")
        y = m.addVar(lb=y_lb, ub=y_ub, vtype=GRB.INTEGER, name="y")
        m.addConstr(rt.TempConstr(coef * x + y, sense, rhs), name="c0")
        m.setObjective(x + cost * y, goal)
        return m

    def test_numbers(self):
        make = self.model
        refused_rhs = "The right-hand side of constraint 'c0' is "
        cases = []
        for v in (1e20, 1e100, 1e308):
            cases += [
                (f"coefficient {v:g}", make(coef=v), f"The coefficient of 'x' in constraint 'c0' is {v:g}"),
                (f"coefficient -{v:g}", make(coef=-v), f"The coefficient of 'x' in constraint 'c0' is -{v:g}"),
                (f"objective {v:g}", make(cost=v), f"The coefficient of 'y' in the objective is {v:g}"),
                (f"objective -{v:g}", make(cost=-v, goal=GRB.MINIMIZE), "of 'y' in the objective is"),
                # a right-hand side on the free side of its row: no limit
                (f"rhs <= {v:g}", make(rhs=v), (GRB.OPTIMAL, 30.0)),
                (f"rhs >= -{v:g}", make(rhs=-v, sense=">"), (GRB.OPTIMAL, 30.0)),
                (f"rhs <= -{v:g}", make(rhs=-v), refused_rhs + f"-{v:g}"),
                (f"rhs >= {v:g}", make(rhs=v, sense=">"), refused_rhs + f"{v:g}"),
                (f"rhs == {v:g}", make(rhs=v, sense="="), refused_rhs + f"{v:g}"),
                # a bound of 1e20 or more: infinite
                (f"upper bound {v:g}", make(rhs=math.inf, y_ub=v), (GRB.UNBOUNDED, None)),
                (f"lower bound -{v:g}", make(y_lb=-v, goal=GRB.MINIMIZE), (GRB.UNBOUNDED, None)),
                (f"lower bound {v:g}", make(y_lb=v), f"The lower bound of variable 'y' is {v:g}"),
                (f"upper bound -{v:g}", make(y_lb=-math.inf, y_ub=-v), f"The upper bound of variable 'y' is -{v:g}"),
            ]
        cases += [
            ("coefficient below the limit", make(coef=1e14, rhs=1e15), (GRB.OPTIMAL, 30.0)),
            ("coefficient at the limit", make(coef=1e15), "The coefficient of 'x' in constraint 'c0' is 1e+15"),
            ("objective below the limit", make(cost=1e19), (GRB.OPTIMAL, 4e19)),
            ("upper bound below the limit", make(rhs=math.inf, y_ub=1e19, cost=1.0), (GRB.OPTIMAL, 1e19 + 10)),
            ("not a number", make(coef=math.nan), "in constraint 'c0' is nan, beyond what the solver takes: "
                                                  "it is not a number"),
            ("infinite coefficient", make(cost=math.inf), "is inf, beyond what the solver takes: it is not a finite"),
        ]
        for what, m, expected in cases:
            with self.subTest(what):
                if isinstance(expected, str):
                    with self.assertRaises(rt.ModelNumberError) as raised:
                        solved(m)
                    self.assertIn(expected, str(raised.exception))
                    self.assertEqual(m.Status, GRB.LOADED)
                else:
                    self.assertEqual(solved(m), expected)

    def test_indicator_rows(self):
        def model(x_ub):
            # x <= 4 when b, x at most 9 when not b; maximise x + b
            m = rt.Model()
            x = m.addVar(ub=x_ub, name="x")
            b = m.addVar(vtype=GRB.BINARY, name="b")
            m.addGenConstrIndicator(b, True, x <= 4, name="cap_when_b")
            m.addGenConstrIndicator(b, False, x <= 9, name="cap_unless_b")
            m.setObjective(x + b, GRB.MAXIMIZE)
            return m

        # Its big-M from the bound of x is refused, naming the indicator.
        with self.assertRaises(rt.ModelNumberError) as raised:
            solved(model(1e16))
        self.assertIn("The coefficient of 'b' in the big-M row of indicator constraint 'cap_when_b' is 1e+16",
                      str(raised.exception))
        # A bound of 1e20 is infinite: the fallback big-M stands in.
        self.assertEqual(solved(model(1e20)), (GRB.OPTIMAL, 9.0))


class NamesInMessagesTest(unittest.TestCase):
    """A name from the data reaches a warning or an error with its control
    characters written out: each message stays one line, and a warning's
    list of names stays whole."""

    ODD = "a\nStatus: OPTIMAL"
    SHOWN = "a\\nStatus: OPTIMAL"

    def test_shown_names(self):
        cases = [
            ("plain", "plain"), ("b\u00e9", "b\u00e9"), ("\u00a3\u00b0\u00a0\u00a9", "\u00a3\u00b0\u00a0\u00a9"),
            ("t\tr\re\x1b\x7f", "t\\tr\\x0de\\x1b\\x7f"), ("c1\x85\x9f", "c1\\x85\\x9f"),
        ]
        for name, shown in cases:
            with self.subTest(name=name):
                self.assertEqual(rt._shown(name), shown)

    def refusal(self, coef=1.0, cost=1.0, rhs=1.0, indicator_ub=10.0):
        m = rt.Model()
        x = m.addVar(ub=indicator_ub, name=f"x[{self.ODD}]")
        b = m.addVar(vtype=GRB.BINARY, name="b")
        m.addConstr(coef * x + b <= rhs, name=f"ct[{self.ODD}]")  # no bound on x alone
        m.addGenConstrIndicator(b, True, x <= 4, name=f"ind[{self.ODD}]")
        m.setObjective(cost * x + b, GRB.MAXIMIZE)
        with self.assertRaises(rt.GurobiError) as raised:
            solved(m)
        return str(raised.exception)

    def test_refusals_name_in_one_line(self):
        def integer_indicator():
            m = rt.Model()
            z = m.addVar(ub=2, vtype=GRB.INTEGER, name=f"z[{self.ODD}]")
            m.addGenConstrIndicator(z, True, z <= 1)

        def product():
            m = rt.Model()
            x, y = m.addVar(name=f"x[{self.ODD}]"), m.addVar(name="y")
            return (x + 1) * (y + 1)

        def product_named_on_the_right():
            m = rt.Model()
            x, y = m.addVar(name=f"x[{self.ODD}]"), m.addVar(name="y")
            return y * x

        def power():
            m = rt.Model()
            x = m.addVar(name=f"x[{self.ODD}]")
            return (x + 1) ** 2

        def raised(make):
            with self.assertRaises(rt.GurobiError) as caught:
                make()
            return str(caught.exception)

        cases = [
            (self.refusal(cost=1e300), f"The coefficient of 'x[{self.SHOWN}]' in the objective"),
            (self.refusal(coef=1e300), f"The coefficient of 'x[{self.SHOWN}]' in constraint 'ct[{self.SHOWN}]'"),
            (self.refusal(rhs=-1e300), f"The right-hand side of constraint 'ct[{self.SHOWN}]'"),
            (self.refusal(indicator_ub=1e16), f"big-M row of indicator constraint 'ind[{self.SHOWN}]'"),
            (raised(integer_indicator), f"Indicator variable z[{self.SHOWN}] of an indicator"),
            (raised(product), f"the product (x[{self.SHOWN}] + 1) * (y + 1)"),
            (raised(product_named_on_the_right), f"the product (y) * (x[{self.SHOWN}]) has a term with two variables"),
            (raised(power), f"the power (x[{self.SHOWN}] + 1) ** 2"),
        ]
        for message, expected in cases:
            with self.subTest(expected):
                self.assertIn(expected, message)
                self.assertNotIn("\n", message)

    def test_warnings_list_every_name_on_one_line(self):
        # x <= 3 unless b, with no bound on x: the fallback big-M, which the
        # optimum (b = 1, x = M + 3) reaches.
        m = rt.Model()
        xs = [m.addVar(name=f"x[{name}]") for name in (self.ODD, "b\u00e9")]
        b = m.addVar(vtype=GRB.BINARY, name="b")
        m.addConstr(xs[0] + xs[1] <= 4e6, name="total")
        for x, name in zip(xs, (self.ODD, "b\u00e9")):
            m.addGenConstrIndicator(b, False, x <= 3, name=f"ct[{name}]")
        m.setObjective(xs[0] + xs[1], GRB.MAXIMIZE)
        with contextlib.redirect_stderr(io.StringIO()) as err:
            m.optimize()
        lines = err.getvalue().splitlines()
        self.assertTrue(lines and all(line.startswith(rt._WARN_PREFIX) for line in lines), lines)
        listed = f"ct[{self.SHOWN}], ct[b\u00e9]"
        self.assertTrue(any(line.endswith(f"for: {listed}") for line in lines), lines)
        self.assertTrue(any(f"at the solution ({listed})" in line for line in lines), lines)
        self.assertEqual(m.getVars()[0].VarName, f"x[{self.ODD}]")  # the name itself is kept


def knapsack():
    """maximise 10a + 40b + 30c + 50d with 5a + 4b + 6c + 3d <= 10, all
    binary: optimum 90 (b and d)."""
    m = rt.Model()
    take = m.addVars(4, vtype=GRB.BINARY, name="take")
    m.addConstr(rt.quicksum(w * take[k] for k, w in enumerate([5, 4, 6, 3])) <= 10, name="cap")
    m.setObjective(rt.quicksum(v * take[k] for k, v in enumerate([10, 40, 30, 50])), GRB.MAXIMIZE)
    return m


class AnswerCheckTest(unittest.TestCase):
    """A small MIP is solved twice (the second time without presolve); of
    two answers that hold, the better by the objective's sense is kept."""

    def test_keeps_the_better_answer(self):
        # x + y <= 1 over binaries, objective x + 2y: (1, 0) gives 1, (0, 1) gives 2.
        cases = [
            (GRB.MAXIMIZE, [1, 0], [0, 1], 2.0),
            (GRB.MAXIMIZE, [0, 1], [1, 0], 2.0),
            (GRB.MINIMIZE, [0, 1], [1, 0], 1.0),
            (GRB.MINIMIZE, [1, 0], [0, 1], 1.0),
        ]
        for sense, first, second, kept in cases:
            with self.subTest(sense=sense, first=first, second=second):
                m = rt.Model()
                x, y = m.addVar(vtype=GRB.BINARY, name="x"), m.addVar(vtype=GRB.BINARY, name="y")
                m.addConstr(x + y <= 1, name="c0")
                m.setObjective(x + 2 * y, sense)
                answers = iter([first, second])
                calls = []

                def solve(solver, costs, integer, options=None):
                    calls.append(dict(solver.options if options is None else options))
                    return 0, "Optimal", np.array(next(answers), dtype=float), types.SimpleNamespace()
                with mock.patch.object(rt._Solver, "_solve", solve):
                    self.assertEqual(solved(m), (GRB.OPTIMAL, kept))
                self.assertEqual([c.get("presolve") for c in calls], [None, False])


class AnswerCheckTimeTest(unittest.TestCase):
    """The second solve has a time limit; past it the first answer, which
    holds, is reported with its objective as not confirmed optimal."""

    def test_a_check_out_of_time_leaves_the_first_answer_suboptimal(self):
        with mock.patch.multiple(rt, RECHECK_SECONDS=0.0, RECHECK_FACTOR=0.0):
            m = knapsack()
            with contextlib.redirect_stderr(io.StringIO()) as err:
                m.optimize()
        self.assertEqual((m.Status, m.ObjVal), (GRB.SUBOPTIMAL, 90.0))
        self.assertEqual([v.X for v in m.getVars()], [0.0, 1.0, 0.0, 1.0])
        self.assertIn("reached its time limit of 0 s", err.getvalue())
        self.assertEqual(solved(knapsack()), (GRB.OPTIMAL, 90.0))  # with the usual limit

    def test_the_check_never_runs_longer_than_the_models_own_limit(self):
        # (the model's TimeLimit, the time limits of the first solve and of the check)
        cases = [
            (None, None, rt.RECHECK_SECONDS),
            (2.0, 2.0, 2.0),
            (600.0, 600.0, rt.RECHECK_SECONDS),
        ]
        for limit, first, check in cases:
            with self.subTest(limit=limit):
                m = knapsack()
                if limit is not None:
                    m.setParam(GRB.Param.TimeLimit, limit)
                calls = []

                def solve(solver, costs, integer, options=None):
                    calls.append(dict(solver.options if options is None else options))
                    return 0, "Optimal", np.array([0.0, 1.0, 0.0, 1.0]), types.SimpleNamespace()
                with mock.patch.object(rt._Solver, "_solve", solve):
                    self.assertEqual(solved(m), (GRB.OPTIMAL, 90.0))
                self.assertEqual([c.get("time_limit") for c in calls], [first, check])


if __name__ == "__main__":
    unittest.main()
