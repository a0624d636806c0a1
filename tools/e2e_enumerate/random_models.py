#!/usr/bin/python3
"""Random small OPL models checked against enumeration.

    random_models.py [--tool PATH] [--seed N] [--count N] [--keep DIR]

Each model has x[1..3] integer in 0..3 and b[1..2] boolean, a random
objective and a few random constraints drawn from the forms a modeller
writes: linear rows (<=, >=, ==, <, >, !=), booleans tied to comparisons,
counts of comparisons, and implications whose sides are comparisons or
&& / || / ! of comparisons (no `!=` there: refused by design). A model whose status or optimum differs from the
enumeration is printed (and written to DIR with --keep).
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

    def term(self):
        """A linear term over x and b: (OPL text, python function)."""
        r = self.rng
        kind = r.random()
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
        op = self.rng.choice(["<=", ">=", "==", "<", ">"])
        cop = self.rng.choice(["<=", ">=", "==", ">"])
        c = self.rng.randint(0, 3)
        k = self.rng.randint(0, 3)
        return ("sum(i in 1..3) (x[i] %s %d) %s %d" % (op, c, cop, k),
                lambda a, op=op, c=c, cop=cop, k=k: cmp_value(cop, sum(cmp_value(op, a["x"][i], c)
                                                                      for i in (1, 2, 3)), k))

    def constraint(self):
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
        cx = [r.randint(-3, 3) for _ in range(3)]
        cb = [r.randint(-3, 3) for _ in range(2)]
        sense = r.choice(["maximize", "minimize"])
        cons = [self.constraint() for _ in range(r.randint(1, 4))]
        obj = " + ".join(["%d * x[%d]" % (c, i + 1) for i, c in enumerate(cx)] +
                         ["%d * b[%d]" % (c, k + 1) for k, c in enumerate(cb)])
        lines = ["dvar int x[1..3];", "dvar boolean b[1..2];", "%s %s;" % (sense, obj), "subject to {",
                 "  forall(i in 1..3) x[i] >= 0;", "  forall(i in 1..3) x[i] <= 3;"]
        lines += ["  %s;" % t for t, _ in cons]
        lines.append("}")
        mod = "\n".join(lines) + "\n"
        return dict(mod=mod, dat=None, sense="max" if sense == "maximize" else "min",
                    vars=[("x", [1, 2, 3], range(0, 4)), ("b", [1, 2], [0, 1])],
                    feas=lambda a: all(f(a) for _, f in cons),
                    obj=lambda a: sum(c * a["x"][i + 1] for i, c in enumerate(cx)) + sum(
                        c * a["b"][k + 1] for k, c in enumerate(cb)))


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
    bad = 0
    with tempfile.TemporaryDirectory() as work:
        for n in range(count):
            case = gen.model()
            case["name"] = "random_%d_%d" % (seed, n)
            exp = checker.enumerate_case(case)
            got = checker.run_tool(tool, case, work)
            if not checker.agree(exp, got):
                bad += 1
                print("MISMATCH %s: expected %r got %r\n%s" % (case["name"], exp, got, case["mod"]), flush=True)
                if keep:
                    os.makedirs(keep, exist_ok=True)
                    with open(os.path.join(keep, case["name"] + ".mod"), "w") as f:
                        f.write(case["mod"])
    print("%d of %d models differ" % (bad, count))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
