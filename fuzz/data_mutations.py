#!/usr/bin/env python3
"""Structure-aware fuzz of the data checks, through a real solve.

Takes every model of examples/ and tests/e2e/models/ that has a .dat of
the same name, changes its data the way a careless writer would (a value
wrapped in a list or a set, a text or a fraction where a number stands, a
field dropped from or added to a tuple, an item dropped from a row, two
values swapped, ...), and solves it with mavrek_solve on SciPy's HiGHS.
Every input must either solve or end in a named data error: a kind of the
compiler's own (SemanticError, SyntaxError). A Python error of the script
(TypeError, IndexError, KeyError, GurobiError, ...), a crash or a hang is a
finding; its model and data are kept in the output folder.

    fuzz/data_mutations.py [--seconds 600] [--jobs 2] [--seed 1] \\
        [--tool build/dev/tools/mavrek_solve/mavrek_solve] [--out build/fuzz/data_mutations]

Prints the number of inputs, the outcomes by kind and the findings; exits 1
when there is a finding.
"""

import argparse
import collections
import concurrent.futures
import os
import pathlib
import random
import re
import subprocess
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
NAMED_KINDS = {'SemanticError', 'SyntaxError'}
TOKEN = re.compile(r'''//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\])*"|#\[|\]#|\.\.|'''
                   r'''[0-9]+(?:\.[0-9]*)?(?:[eE][+-]?[0-9]+)?|\.[0-9]+(?:[eE][+-]?[0-9]+)?|'''
                   r'''[A-Za-z_][A-Za-z_0-9]*|\s+|.''', re.S)
REPLACEMENTS = ['[{v}]', '{{{v}}}', '"two"', '""', '2.5', '-3', '<{v}, {v}>', '0', 'true', '1E3',
                '[{v}, {v}]', '7', '"{v}"']


def pairs():
    found = []
    for folder in (ROOT / 'examples', ROOT / 'tests' / 'e2e' / 'models'):
        for model in sorted(folder.glob('*.mod')):
            data = model.with_suffix('.dat')
            if data.exists():
                found.append((model, model.read_text(), data.read_text()))
    return found


def values(tokens):
    """Indices of the tokens that are values (numbers and texts) after an '='."""
    out = []
    seen_assign = False
    for i, t in enumerate(tokens):
        if not t:
            continue
        if t == '=':
            seen_assign = True
        elif t == ';':
            seen_assign = False
        elif seen_assign and (t[0].isdigit() or t[0] == '"' or (t[0] == '.' and len(t) > 1)):
            out.append(i)
    return out


def groups(tokens):
    """(open, close) token indices of <...> and [...] groups inside values."""
    out = []
    stack = []
    for i, t in enumerate(tokens):
        if t in ('<', '[', '{'):
            stack.append(i)
        elif t in ('>', ']', '}') and stack:
            out.append((stack.pop(), i))
    return out


def mutate(text, rng):
    tokens = TOKEN.findall(text)
    for _ in range(rng.choice((1, 1, 1, 2, 3))):
        vals = values(tokens)
        if not vals:
            break
        i = rng.choice(vals)
        op = rng.randrange(6)
        if op <= 1:
            tokens[i] = rng.choice(REPLACEMENTS).format(v=tokens[i])
        elif op == 2:  # drop a value: a field of a tuple, an item of a row
            tokens[i] = ''
        elif op == 3:  # the value twice: one field or item more
            tokens[i] = tokens[i] + ', ' + tokens[i]
        elif op == 4:  # two values swapped (a text where a number stands)
            j = rng.choice(vals)
            tokens[i], tokens[j] = tokens[j], tokens[i]
        else:  # a whole group dropped or doubled
            gs = [g for g in groups(tokens) if g[0] > 0]
            if not gs:
                continue
            a, b = rng.choice(gs)
            group = ''.join(tokens[a:b + 1])
            tokens[a:b + 1] = [''] * (b + 1 - a)
            if rng.random() < 0.5:
                tokens[a] = group + ', ' + group
    return ''.join(tokens)


def outcome(tool, model, data, workdir):
    data_path = workdir / 'input.dat'
    data_path.write_text(data)
    try:
        run = subprocess.run([tool, str(model), str(data_path), '--solver', 'scipy'], capture_output=True,
                             text=True, timeout=120, cwd=workdir)
    except subprocess.TimeoutExpired:
        return 'timeout', ''
    if run.returncode == 0:
        return 'solved', ''
    if run.returncode < 0:
        return 'crash', run.stderr[-2000:]
    last = [line for line in run.stderr.splitlines() if line.strip()]
    last = last[-1] if last else ''
    kind = last.split(':', 1)[0].strip() if ':' in last else 'no message'
    return kind, last


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--seconds', type=float, default=600)
    parser.add_argument('--jobs', type=int, default=2)
    parser.add_argument('--seed', type=int, default=1)
    parser.add_argument('--tool', default=str(ROOT / 'build/dev/tools/mavrek_solve/mavrek_solve'))
    parser.add_argument('--out', default=str(ROOT / 'build/fuzz/data_mutations'))
    args = parser.parse_args()
    out = pathlib.Path(args.out)
    out.mkdir(parents=True, exist_ok=True)
    cases = pairs()
    counts = collections.Counter()
    findings = []
    lock = threading.Lock()
    end = time.monotonic() + args.seconds
    total = [0]

    def worker(n):
        rng = random.Random(args.seed * 1000 + n)
        workdir = out / f'work{n}'
        workdir.mkdir(exist_ok=True)
        while time.monotonic() < end:
            model, _, data = rng.choice(cases)
            mutated = mutate(data, rng)
            kind, message = outcome(args.tool, model, mutated, workdir)
            with lock:
                total[0] += 1
                counts[kind] += 1
                if kind not in NAMED_KINDS and kind != 'solved':
                    k = len(findings)
                    findings.append((kind, message, model))
                    (out / f'finding{k}.dat').write_text(mutated)
                    (out / f'finding{k}.txt').write_text(f'{model}\n{message}\n')

    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        list(pool.map(worker, range(args.jobs)))
    print(f'inputs: {total[0]} over {len(cases)} models with data')
    for kind, n in counts.most_common():
        print(f'  {kind}: {n}')
    for kind, message, model in findings[:20]:
        print(f'finding: {model.relative_to(ROOT)}: {message[:300]}')
    print(f'findings: {len(findings)} (kept in {out})')
    return 1 if findings else 0


if __name__ == '__main__':
    raise SystemExit(main())
