#!/usr/bin/python3
"""Random small OPL models checked against enumeration.

    random_models.py [--tool PATH] [--seed N] [--count N] [--keep DIR]

Each model has x[1..3] integer in 0..3 (bounded by literals or by the data
parameters L and U), b[1..2] boolean and a continuous y tied to x[1] + 0.5,
a random objective that may hold comparisons as values, and a few random
constraints drawn from the forms a modeller writes: linear rows (<=, >=, ==,
<, >, !=), booleans tied to comparisons (all six operators), counts of
comparisons (all six), comparisons as values in arithmetic, the same
comparison used twice, and implications whose sides are comparisons or
&& / || / ! of comparisons (no `!=` there: refused by design). Comparison
sides mix integer terms, the continuous y, numbers and data expressions.
A model whose status or optimum differs from the enumeration, or whose
script fails, is printed (and written to DIR with --keep).

    random_models.py --seed 7 --count 2000      the full check
    random_models.py --seed 1 --count 200       the sample CI runs
"""

import itertools
import os
import random
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import enumerate as checker  # noqa: E402

OPS = ["<=", ">=", "==", "<", ">", "!="]
PY = {"<=": "<=", ">=": ">=", "==": "==", "<": "<", ">": ">", "!=": "!="}


def cmp_value(op, a, b):
    return {"<=": a <= b, ">=": a >= b, "==": a == b, "<": a < b, ">": a > b, "!=": a != b}[op]


class Gen:
    def __init__(self, rng):
        self.rng = rng
        self.seen = []

    def term(self):
        """A linear term over x, b and y: (OPL text, python function)."""
        r = self.rng
        kind = r.random()
        if kind < 0.1:
            c = r.choice([1, 2, -1])
            return ("%d * y" % c, lambda a, c=c: c * (a["x"][1] + 0.5))
        if kind < 0.6:
            i = r.randint(1, 3)
            c = r.choice([1, 1, 2, -1])
            return ("%d * x[%d]" % (c, i), lambda a, i=i, c=c: c * a["x"][i])
        if kind < 0.8:
            i, j = r.sample([1, 2, 3], 2)
            return ("x[%d] + x[%d]" % (i, j), lambda a, i=i, j=j: a["x"][i] + a["x"][j])
        k = r.randint(1, 2)
        return ("b[%d]" % k, lambda a, k=k: a["b"][k])

    def comparison(self, ops=OPS):
        op = self.rng.choice(ops)
        t, f = self.term()
        c = self.rng.randint(0, 4)
        return ("%s %s %d" % (t, op, c), lambda a, f=f, op=op, c=c: cmp_value(op, f(a), c))

    def data_side(self):
        """A number or a data expression over U = 3 and K = 2."""
        return self.rng.choice([("%d" % v, v) for v in range(0, 5)] +
                               [("U", 3), ("K", 2), ("U - K", 1), ("K * 2", 4), ("U + 1", 4)])

    def value_comparison(self):
        """A comparison used as a 0/1 value: any operator, the right side a
        number, data or another term; sometimes the last one again."""
        if self.seen and self.rng.random() < 0.2:
            return self.rng.choice(self.seen)
        op = self.rng.choice(OPS)
        t, f = self.term()
        if self.rng.random() < 0.3:
            t2, f2 = self.term()
            out = ("(%s %s %s)" % (t, op, t2), lambda a, f=f, f2=f2, op=op: int(cmp_value(op, f(a), f2(a))))
        else:
            text, v = self.data_side()
            out = ("(%s %s %s)" % (t, op, text), lambda a, f=f, v=v, op=op: int(cmp_value(op, f(a), v)))
        self.seen.append(out)
        return out

    def logic(self, depth=0):
        # `!=` inside an implication is refused by design, so it is left out here.
        r = self.rng.random()
        if depth >= 1 or r < 0.6:
            return self.comparison(["<=", ">=", "==", "<", ">"])
        if r < 0.75:
            (t1, f1), (t2, f2) = self.logic(depth + 1), self.logic(depth + 1)
            return ("(%s && %s)" % (t1, t2), lambda a: f1(a) and f2(a))
        if r < 0.9:
            (t1, f1), (t2, f2) = self.logic(depth + 1), self.logic(depth + 1)
            return ("(%s || %s)" % (t1, t2), lambda a: f1(a) or f2(a))
        t1, f1 = self.logic(depth + 1)
        return ("!(%s)" % t1, lambda a: not f1(a))

    def count(self):
        op = self.rng.choice(OPS)
        cop = self.rng.choice(["<=", ">=", "==", ">"])
        c = self.rng.randint(0, 3)
        k = self.rng.randint(0, 3)
        return ("sum(i in 1..3) (x[i] %s %d) %s %d" % (op, c, cop, k),
                lambda a, op=op, c=c, cop=cop, k=k: cmp_value(cop, sum(cmp_value(op, a["x"][i], c)
                                                                      for i in (1, 2, 3)), k))

    def constraint(self):
        r = self.rng.random()
        if r < 0.15:
            k = self.rng.randint(1, 2)
            t, f = self.value_comparison()
            return ("b[%d] == %s" % (k, t), lambda a, k=k, f=f: a["b"][k] == f(a))
        if r < 0.25:
            # A comparison's value in arithmetic, in a linear row.
            (t1, f1), (t2, f2) = self.value_comparison(), self.term()
            c = self.rng.choice([1, 2, 3])
            op = self.rng.choice(["<=", ">=", "=="])
            k = self.rng.randint(0, 6)
            return ("%d * %s + %s %s %d" % (c, t1, t2, op, k),
                    lambda a, c=c, f1=f1, f2=f2, op=op, k=k: cmp_value(op, c * f1(a) + f2(a), k))
        r = self.rng.random()
        if r < 0.1:
            k = self.rng.randint(1, 2)
            t, f = self.count()
            return ("b[%d] == (%s)" % (k, t), lambda a, k=k, f=f: a["b"][k] == int(f(a)))
        if r < 0.2:
            t, f = self.count()
            tc, fc = self.logic()
            return ("%s => %s" % (t, tc), lambda a, f=f, fc=fc: (not f(a)) or fc(a))
        if r < 0.25:
            k = self.rng.randint(1, 2)
            op = self.rng.choice(["<=", ">=", "==", "<", ">"])
            c = self.rng.randint(0, 9)
            return ("b[%d] == (sum(i in 1..3) x[i] %s %d)" % (k, op, c),
                    lambda a, k=k, op=op, c=c: a["b"][k] == int(cmp_value(op, sum(a["x"].values()), c)))
        r = self.rng.random()
        if r < 0.3:
            return self.comparison()
        if r < 0.45:
            k = self.rng.randint(1, 2)
            t, f = self.comparison(["<=", ">=", "==", "<", ">"])
            return ("b[%d] == (%s)" % (k, t), lambda a, k=k, f=f: a["b"][k] == int(f(a)))
        if r < 0.65:
            return self.count()
        ta, fa = self.logic()
        tc, fc = self.logic()
        return ("%s => %s" % (ta, tc), lambda a, fa=fa, fc=fc: (not fa(a)) or fc(a))

    def model(self):
        r = self.rng
        self.seen = []
        cx = [r.randint(-3, 3) for _ in range(3)]
        cb = [r.randint(-3, 3) for _ in range(2)]
        sense = r.choice(["maximize", "minimize"])
        # Comparisons as values in the objective.
        cv = [(r.choice([-4, -2, 2, 4]),) + self.value_comparison() for _ in range(r.choice([0, 0, 1, 2]))]
        cons = [self.constraint() for _ in range(r.randint(1, 4))]
        obj = " + ".join(["%d * x[%d]" % (c, i + 1) for i, c in enumerate(cx)] +
                         ["%d * b[%d]" % (c, k + 1) for k, c in enumerate(cb)] +
                         ["%d * %s" % (c, t) for c, t, _ in cv])
        # Bounds by literals or by the data parameters L and U.
        low, high = r.choice([("0", "3"), ("L", "U"), ("0", "U"), ("L", "3")])
        lines = ["int L = 0;", "int U = 3;", "int K = 2;", "dvar int x[1..3];", "dvar boolean b[1..2];",
                 "dvar float y;", "%s %s;" % (sense, obj), "subject to {",
                 "  forall(i in 1..3) x[i] >= %s;" % low, "  forall(i in 1..3) x[i] <= %s;" % high,
                 "  y == x[1] + 0.5;"]
        lines += ["  %s;" % t for t, _ in cons]
        lines.append("}")
        mod = "\n".join(lines) + "\n"
        return dict(mod=mod, dat=None, sense="max" if sense == "maximize" else "min",
                    vars=[("x", [1, 2, 3], range(0, 4)), ("b", [1, 2], [0, 1])],
                    feas=lambda a: all(f(a) for _, f in cons),
                    obj=lambda a: sum(c * a["x"][i + 1] for i, c in enumerate(cx)) + sum(
                        c * a["b"][k + 1] for k, c in enumerate(cb)) + sum(c * f(a) for c, _, f in cv))


def main(argv):
    tool, seed, count, keep = None, 1, 50, None
    it = iter(argv[1:])
    for arg in it:
        if arg == "--tool":
            tool = next(it)
        elif arg == "--seed":
            seed = int(next(it))
        elif arg == "--count":
            count = int(next(it))
        elif arg == "--keep":
            keep = next(it)
    tool = tool or checker.default_tool()
    gen = Gen(random.Random(seed))
    bad = errors = 0
    with tempfile.TemporaryDirectory() as work:
        for n in range(count):
            case = gen.model()
            case["name"] = "random_%d_%d" % (seed, n)
            exp = checker.enumerate_case(case)
            got = checker.run_tool(tool, case, work)
            if got[0] == "ERROR" or (isinstance(got[0], str) and got[0].startswith("OPTIMIZATION_STATUS")):
                errors += 1
            if not checker.agree(exp, got):
                bad += 1
                print("MISMATCH %s: expected %r got %r\n%s" % (case["name"], exp, got, case["mod"]), flush=True)
                if keep:
                    os.makedirs(keep, exist_ok=True)
                    with open(os.path.join(keep, case["name"] + ".mod"), "w") as f:
                        f.write(case["mod"])
    print("%d of %d models differ (%d of them a script error or an untrusted answer)" % (bad, count, errors))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
