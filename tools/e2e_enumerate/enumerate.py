#!/usr/bin/python3
"""Differential checker for the OPL pipeline.

Each case in cases.py is a small OPL model (plus optional .dat data) and an
independent description of the same problem in Python: the variables with
small finite domains, a feasibility predicate and an objective.  This tool
computes the true optimum by brute-force enumeration and compares it with
what `mavrek_solve` reports.

It is also the one source of the end-to-end regression models: `write` puts
every case (but the known failures) into tests/e2e/models as NAME.mod (and
NAME.dat), the .mod headed by the enumerated result, which the end-to-end
test reads; `verify` fails when those files differ from what `write` would
write.

    enumerate.py write [--dir DIR] [NAME ...]     write the model files
    enumerate.py verify [--dir DIR]               compare them with the cases
    enumerate.py check [--tool PATH] [NAME ...]   compare with mavrek_solve
    enumerate.py expect [NAME ...]                print the enumerated optima

DIR defaults to tests/e2e/models. Without --tool, `check` uses
build/dev/tools/mavrek_solve/mavrek_solve and configures and builds it there
(the dev preset) first when it is missing.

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

ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
MODELS_DIR = os.path.join(ROOT, "tests", "e2e", "models")
TOOL_BUILD_DIR = os.path.join(ROOT, "build", "dev")
DEFAULT_TOOL = os.path.join(TOOL_BUILD_DIR, "tools", "mavrek_solve", "mavrek_solve")
HEADER = "// Expected: "
HEADER_NOTE = "// Written by tools/e2e_enumerate from its case of the same name: edit the case, not this file.\n"


def default_tool():
    """The mavrek_solve of the dev preset's build/dev, built there when missing."""
    if not os.path.exists(DEFAULT_TOOL):
        print("building %s" % DEFAULT_TOOL, file=sys.stderr, flush=True)
        subprocess.run(["cmake", "--preset", "dev"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", "--preset", "dev", "-j%d" % (os.cpu_count() or 2), "--target",
                        "mavrek_solve"], cwd=ROOT, check=True, stdout=subprocess.DEVNULL)
    return DEFAULT_TOOL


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
    args = [os.path.abspath(tool), mod]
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


def model_files(case):
    """{file name: text} that `write` writes for a case."""
    status, objective = enumerate_case(case)
    result = status + (" " + repr(float(objective)) if status == "OPTIMAL" else "")
    files = {case["name"] + ".mod": HEADER + result + "\n" + HEADER_NOTE + case["mod"]}
    if case.get("dat") is not None:
        files[case["name"] + ".dat"] = case["dat"]
    return files


def regression_cases(names=()):
    return [c for c in selected(names) if "known_failure" not in c]


def verify(out):
    """Differences between the model files in `out` and the cases, one line each."""
    expected = {}
    for c in regression_cases():
        expected.update(model_files(c))
    problems = []
    present = sorted(f for f in os.listdir(out) if f.endswith((".mod", ".dat"))) if os.path.isdir(out) else []
    for f in present:
        if f not in expected:
            problems.append("%s: no case writes this file" % f)
    for f, text in sorted(expected.items()):
        path = os.path.join(out, f)
        if not os.path.exists(path):
            problems.append("%s: missing" % f)
            continue
        with open(path, encoding="utf-8", newline="") as fh:
            if fh.read() != text:
                problems.append("%s: differs from its case" % f)
    return problems


def dir_option(rest):
    if rest[:1] == ["--dir"]:
        return rest[1], rest[2:]
    return MODELS_DIR, rest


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
        tool = None
        if rest[:1] == ["--tool"]:
            tool, rest = rest[1], rest[2:]
        tool = tool or default_tool()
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
        out, names = dir_option(rest)
        os.makedirs(out, exist_ok=True)
        for c in regression_cases(names):
            for f, text in model_files(c).items():
                with open(os.path.join(out, f), "w", encoding="utf-8", newline="") as fh:
                    fh.write(text)
        return 0
    if cmd == "verify":
        out, _ = dir_option(rest)
        problems = verify(out)
        for p in problems:
            print(os.path.join(out, p))
        if problems:
            print("Model files and cases differ: edit the case in tools/e2e_enumerate/cases.py, then run "
                  "tools/e2e_enumerate/enumerate.py write (a file no case writes: delete it).")
            return 1
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
