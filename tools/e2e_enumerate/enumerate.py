#!/usr/bin/python3
"""Differential checker for the OPL pipeline.

Each case in cases.py is a small OPL model (plus optional .dat data) and an
independent description of the same problem in Python: the variables with
small finite domains, a feasibility predicate and an objective.  This tool
computes the true optimum by brute-force enumeration and compares it with
what `mavrek_solve` reports.

    enumerate.py check [--tool PATH] [NAME ...]   compare with mavrek_solve
    enumerate.py expect [NAME ...]                print the enumerated optima
    enumerate.py write DIR [NAME ...]             write NAME.mod / NAME.dat
                                                   into DIR and print table
                                                   rows for the regression test

The enumeration domain of every variable must contain every value the model
allows: cases bound their variables inside the model as well.
"""

import itertools
import json
import math
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import cases as case_module  # noqa: E402

DEFAULT_TOOL = os.path.join(HERE, "..", "..", "build", "e2e", "tools", "mavrek_solve", "mavrek_solve")


def assignments(var_specs):
    """Every assignment of the variables.

    var_specs: list of (name, keys, domain); keys is None for a scalar.
    Yields dicts name -> value (scalar) or name -> {key: value}.
    """
    slots = []
    for name, keys, domain in var_specs:
        if keys is None:
            slots.append((name, None, list(domain)))
        else:
            for k in keys:
                slots.append((name, k, list(domain)))
    for combo in itertools.product(*[s[2] for s in slots]):
        a = {}
        for (name, key, _), val in zip(slots, combo):
            if key is None:
                a[name] = val
            else:
                a.setdefault(name, {})[key] = val
        yield a


def enumerate_case(case):
    """(status, objective) of the case by enumeration (or its fixed answer)."""
    if "expect" in case:
        return case["expect"]
    best = None
    sense = case.get("sense", "max")
    for a in assignments(case["vars"]):
        if not case["feas"](a):
            continue
        v = case["obj"](a)
        if best is None or (v > best if sense == "max" else v < best):
            best = v
    if best is None:
        return ("INFEASIBLE", None)
    return ("OPTIMAL", float(best))


def run_tool(tool, case, workdir):
    mod = os.path.join(workdir, case["name"] + ".mod")
    with open(mod, "w", encoding="utf-8") as f:
        f.write(case["mod"])
    args = [tool, mod]
    if case.get("dat") is not None:
        dat = os.path.join(workdir, case["name"] + ".dat")
        with open(dat, "w", encoding="utf-8") as f:
            f.write(case["dat"])
        args.append(dat)
    args += ["--solver", "scipy"]
    p = subprocess.run(args, capture_output=True, text=True, cwd=workdir, timeout=120)
    if p.returncode != 0:
        return ("ERROR", (p.stderr or p.stdout).strip())
    try:
        r = json.loads(p.stdout)
    except ValueError:
        return ("ERROR", "unparsable output: " + p.stdout[:300])
    return (r.get("status"), r.get("objective_value"))


def agree(expected, got):
    if expected[0] != got[0]:
        return False
    if expected[0] == "OPTIMAL":
        e, g = expected[1], got[1]
        return g is not None and abs(e - g) <= 1e-6 * max(1.0, abs(e))
    return True


def selected(names):
    all_cases = case_module.CASES
    if not names:
        return all_cases
    return [c for c in all_cases if c["name"] in names]


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    cmd = argv[1]
    rest = argv[2:]
    if cmd == "expect":
        for c in selected(rest):
            print(c["name"], enumerate_case(c))
        return 0
    if cmd == "check":
        tool = DEFAULT_TOOL
        if rest[:1] == ["--tool"]:
            tool, rest = rest[1], rest[2:]
        bad = 0
        with tempfile.TemporaryDirectory() as work:
            for c in selected(rest):
                exp = enumerate_case(c)
                got = run_tool(tool, c, work)
                ok = agree(exp, got)
                bad += not ok
                tag = " [known: %s]" % c["known_failure"] if "known_failure" in c else ""
                print(("PASS " if ok else "FAIL ") + c["name"] + tag + ": expected " + repr(exp) + " got " + repr(got),
                      flush=True)
        return 1 if bad else 0
    if cmd == "write":
        out = rest[0]
        os.makedirs(out, exist_ok=True)
        for c in selected(rest[1:]):
            if "known_failure" in c:
                continue
            with open(os.path.join(out, c["name"] + ".mod"), "w", encoding="utf-8") as f:
                f.write(c["mod"])
            if c.get("dat") is not None:
                with open(os.path.join(out, c["name"] + ".dat"), "w", encoding="utf-8") as f:
                    f.write(c["dat"])
            st, obj = enumerate_case(c)
            dat = "true" if c.get("dat") is not None else "false"
            objtxt = repr(float(obj)) if obj is not None else "0.0"
            print('    {"%s", %s, "%s", %s},' % (c["name"], dat, st, objtxt))
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
