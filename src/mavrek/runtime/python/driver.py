# The solve driver: runs a generated script in one namespace with
# results_container provided and writes {"results": ...} or {"error": ...}
# as JSON that keeps ints, floats, None, tuples and key order (tuples, sets
# and maps with keys other than texts are tagged; mavrek/base/value_codec.h
# reads it). argv: script path, result path, the caller's pid. The
# interpreter asks the kernel to end it when its caller dies, so a solve
# whose process is stopped leaves no solver running.
import atexit
import gc
import itertools
import json
import numbers
import os
import sys
import traceback

script_path, result_path, caller = sys.argv[1], sys.argv[2], int(sys.argv[3])
try:
    import ctypes
    import signal
    ctypes.CDLL(None, use_errno=True).prctl(1, int(signal.SIGKILL), 0, 0, 0)  # PR_SET_PDEATHSIG
except Exception:
    pass
if os.getppid() != caller:
    os._exit(70)
# The caller may still be writing the script: it closes this input when
# the script is there (or ends this process when it cannot make one).
while os.read(0, 65536):
    pass

PLAIN = {float, int, str}  # written by JSON as they are
TAGS = ('__tuple__', '__map__', '__set__')  # a one-key map with such a key is a tagged value


def enc(v):
    kind = type(v)
    if kind is float or kind is str or kind is int:  # most values: no ABC checks
        return v
    # A solution map or a list of plain values (the bulk of large results)
    # is written as it is, without a call per item.
    if kind is dict and set(map(type, v.values())) <= PLAIN and all(map(isinstance, v, itertools.repeat(str))) \
            and not (len(v) == 1 and next(iter(v)) in TAGS):
        return v
    if kind is list and set(map(type, v)) <= PLAIN:
        return v
    if v is None or isinstance(v, (bool, str)):
        return v
    if isinstance(v, numbers.Integral):
        return int(v)
    if isinstance(v, numbers.Real):
        return float(v)
    if isinstance(v, tuple):
        return {'__tuple__': [enc(x) for x in v]}
    if isinstance(v, list):
        return [enc(x) for x in v]
    if isinstance(v, dict):
        if all(isinstance(k, str) for k in v) and not (
                len(v) == 1 and next(iter(v)) in TAGS):
            return {k: enc(x) for k, x in v.items()}
        return {'__map__': [[enc(k), enc(x)] for k, x in v.items()]}
    if isinstance(v, (set, frozenset)):  # written as a list, as results have always had them
        return [enc(x) for x in v]
    return repr(v)


def run_script(source, namespace):
    # A script of large data runs in parts: each statement on a long line
    # (a data statement) is compiled and run on its own, the others in runs
    # between them, and a part's code and text are freed once it has run.
    # The data's text is then not all held while the data is built. (Parts
    # cost a parse into Python objects first: a script without long lines,
    # however large, compiles whole.)
    import re
    line_start = [0, 0] + [m.end() for m in re.finditer('\n', source)] if len(source) >= 1 << 20 else []
    if not line_start or max(map(int.__sub__, line_start[2:] + [len(source)], line_start[1:])) < 1 << 16:
        code = compile(source, '<solver script>', 'exec')
        del source
        exec(code, namespace)
        return
    import ast
    body = ast.parse(source, '<solver script>').body
    del source
    part = []

    def run_part():
        code = compile(ast.Module(body=part, type_ignores=[]), '<solver script>', 'exec')
        part.clear()
        exec(code, namespace)

    for k, statement in enumerate(body):
        body[k] = None
        size = (line_start[statement.end_lineno] + statement.end_col_offset
                - line_start[statement.lineno] - statement.col_offset)
        if size < 1 << 16:
            part.append(statement)
            continue
        if part:
            run_part()
        part.append(statement)
        statement = None
        run_part()
    if part:
        run_part()


def script_frame(tb):
    # The innermost frame of the script in a traceback, with its line.
    frame = line = None
    while tb is not None:
        if tb.tb_frame.f_code.co_filename == '<solver script>':
            frame, line = tb.tb_frame, tb.tb_lineno
        tb = tb.tb_next
    return frame, line


def opl_key_text(parts):
    return ''.join('[' + (f'"{k}"' if isinstance(k, str) else str(k)) + ']' for k in parts)


def data_source(node, frame, line):
    # The data item an index expression reads as it is (a data item, an
    # item or field of one, a loop variable over a data set), or None when
    # the model computes it (arithmetic, a range's loop variable).
    import ast
    import linecache
    import re
    if isinstance(node, ast.IfExp):  # a tuple field read by name or by position
        body = data_source(node.body, frame, line)
        return body if body is not None and body == data_source(node.orelse, frame, line) else None
    if isinstance(node, (ast.Attribute, ast.Subscript)):
        return data_source(node.value, frame, line)
    if not isinstance(node, ast.Name):
        return None
    binding = re.compile(r'\bfor\s+([A-Za-z_][\w\s,()]*?)\s+in\s+([A-Za-z_][\w.]*)(\s*[(\[]?)')
    # A loop over several sets at once: for i, j in itertools.product(S, T).
    product = re.compile(r'\bfor\s+([\w\s,]+?)\s+in\s+itertools\.product\(([\w\s,]*)\)')
    for number in range(line, max(line - 200, 0), -1):
        text = linecache.getline(script_path, number)
        for targets, sources in product.findall(text):
            targets = [t.strip() for t in targets.split(',')]
            sources = [s.strip() for s in sources.split(',')]
            if node.id in targets and len(targets) == len(sources):
                source = sources[targets.index(node.id)]
                return source if isinstance(frame.f_globals.get(source), (list, dict, set)) else None
        for targets, source, call in binding.findall(text):
            if node.id not in re.findall(r'\w+', targets):
                continue
            if call.strip() or '.' in source or not isinstance(frame.f_globals.get(source), (list, dict, set)):
                return None
            return source
    value = frame.f_globals.get(node.id)
    return node.id if isinstance(value, (int, float, str, list, dict)) and not isinstance(value, bool) else None


def missing_key_message(error, tb):
    # A subscript that falls outside the declared indices raises a KeyError
    # or IndexError that names at most the key alone. The script's line
    # where it was raised is read again: the container read there that
    # lacks the key is named with the whole key as the model writes it,
    # and an index the data gives as it is makes a data error. Returns
    # (kind, message, name, index parts), None when no container on that
    # line lacks it.
    import ast
    import linecache
    frame, line = script_frame(tb)
    if frame is None:
        return None
    text = linecache.getline(script_path, line).strip()
    tree = None
    for source in (text, text + ' pass'):  # a loop's or condition's header
        try:
            tree = ast.parse(source)
            break
        except SyntaxError:
            pass
    if tree is None:
        return None

    def value(node):
        return eval(compile(ast.Expression(node), '<index>', 'eval'), frame.f_globals, frame.f_locals)

    found = []  # (whole key first, name, opl key parts, index nodes)
    budget = 10_000  # subscripts looked at on a line of a long sum
    for node in ast.walk(tree):
        if not isinstance(node, ast.Subscript) or budget <= 0:
            continue
        budget -= 1
        slices = []
        root = node
        while isinstance(root, ast.Subscript):
            slices.append(root.slice)
            root = root.value
        if not isinstance(root, ast.Name):
            continue
        # The model's data and variables: the script's globals.
        container = frame.f_globals.get(root.id) \
            if frame.f_locals is frame.f_globals or root.id not in frame.f_locals else None
        if not isinstance(container, (dict, list)):
            continue
        held, parts, nodes, whole = container, [], [], False
        try:
            for index in reversed(slices):
                key = value(index)
                if isinstance(held, dict):
                    if isinstance(key, tuple) and isinstance(index, ast.Tuple):
                        parts.extend(key)
                        nodes.extend(index.elts)
                    else:
                        parts.append(key)
                        nodes.append(index)
                    if key not in held:
                        whole = isinstance(key, tuple)
                        break
                    held = held[key]
                elif isinstance(held, list) and isinstance(key, int) and not isinstance(key, bool):
                    # A list holds an array over a range from its first index:
                    # the script subtracts it ((i) - low).
                    low = index.right.value if isinstance(index, ast.BinOp) and isinstance(index.op, ast.Sub) \
                        and isinstance(index.right, ast.Constant) and isinstance(index.right.value, int) else 0
                    parts.append(key + low)
                    nodes.append(index.left if low else index)
                    if not -len(held) <= key < len(held):
                        break
                    held = held[key]
                else:
                    raise LookupError
            else:
                continue
        except Exception:
            continue
        if isinstance(error, KeyError) and not isinstance(held, dict) or \
                isinstance(error, IndexError) and not isinstance(held, list) or \
                isinstance(error, NameError) and not (isinstance(held, dict) and whole):
            continue
        if isinstance(error, KeyError) and not whole and (len(error.args) != 1 or parts[-1] != error.args[0]):
            continue
        found.append((not whole, root.id, parts, nodes))
    if not found:
        return None
    _, name, parts, nodes = min(found, key=lambda f: f[0])
    place = f'at index {opl_key_text(parts)[1:-1]}' if len(parts) == 1 else f'{name}{opl_key_text(parts)}'
    sources = [data_source(n, frame, line) for n in nodes]
    if all(sources):
        given = ', '.join(dict.fromkeys(sources))
        return ('SemanticError', f"'{name}' has no item {place}, which the data gives (from '{given}'): "
                f"the index is outside the range or set '{name}' is declared over.", name, parts)
    return (type(error).__name__, f"'{name}' has no item {place}: the index is outside the range or set "
            f"'{name}' is declared over.", name, parts)


def unwritten_position_map(error, namespace):
    # A read of an array by its key falls back on the position of the key in
    # the array's index set (the set's position map, named after the set
    # with "_index"). A set that has no such map, such as a set of tuples,
    # is only reached there when the array has no item under the key: the
    # NameError stands for the missing key.
    if not isinstance(error, NameError):
        return False
    name = getattr(error, 'name', None)  # Python 3.10 on; the message before
    if not isinstance(name, str):
        import re
        found = re.match(r"name '(\w+)' is not defined", str(error))
        name = found.group(1) if found else None
    if name is None or not name.endswith('_index'):
        return False
    return isinstance(namespace.get(name[:-len('_index')]), list)


def path_text(path, shown):
    # A place in the data, a chain (outer place, step), as text. Each key
    # is written by `shown`, the runtime's writing of a name from the data
    # (its control characters written out), so that a key never starts a
    # line of its own in the message.
    steps = []
    while path is not None:
        path, step = path
        steps.append(step)
    text = ''
    for kind, what in reversed(steps):
        if kind == 'name':
            text = what
        elif kind == 'key':
            parts = what if type(what) is tuple else (what,)
            text += '[' + ','.join(f'"{shown(k)}"' if isinstance(k, str) else shown(k) for k in parts) + ']'
        elif kind == 'item':
            text += f' (item {what})'
        else:
            text = 'an element of ' + text
    return text


def data_holding(value, namespace, shown, most=3, budget=10_000_000):
    # The names of the script's data (its globals: numbers, maps, lists,
    # tuples and sets of them) that hold `value` or its negative, as
    # "name", "name[key]" or "name[k1,k2]" (keys written by `shown`, as
    # path_text writes them); at most `most` of them, after
    # looking at no more than `budget` items. A number the solver refused
    # is traced back to the data it came from this way when it was taken
    # as it is.
    if value != value:
        def same(v):
            return v != v
    else:
        target = abs(value)

        def same(v):
            return abs(v) == target
    found = []
    stack = [(v, (None, ('name', name))) for name, v in reversed(list(namespace.items()))
             if not name.startswith('_') and name != 'results_container']
    while stack and len(found) < most and budget > 0:
        budget -= 1
        v, path = stack.pop()
        kind = type(v)
        if kind is float or kind is int:
            if same(v):
                found.append(path_text(path, shown))
        elif kind is dict:
            stack.extend(reversed([(item, (path, ('key', key))) for key, item in v.items()]))
        elif kind is list or kind is tuple:
            stack.extend(reversed([(item, (path, ('item', k))) for k, item in enumerate(v, 1)]))
        elif kind is set or kind is frozenset:
            stack.extend((item, (path, ('element', None))) for item in v)
    return found


def record_suboptimal(results, namespace):
    # A script's closing lines record an answer at an optimum only. A model
    # left with an answer that holds but whose optimality is not confirmed
    # (gurobipy's SUBOPTIMAL: the runtime's check of it ran out of time)
    # has that answer recorded here, so that it is reported, not dropped.
    suboptimal = 13
    if not isinstance(results, dict) or results.get('status') != f'OPTIMIZATION_STATUS_{suboptimal}' \
            or 'objective_value' in results:
        return
    try:
        model = namespace['model']
        if model.Status != suboptimal or not model.SolCount:
            return
        solution = {v.VarName: v.X for v in model.getVars()}
        objective = model.ObjVal
    except Exception:
        return
    results['status'] = 'SUBOPTIMAL'
    results['solution'] = solution
    results['objective_value'] = objective


outcome = {}
namespace = {'__name__': '__main__', 'results_container': {}}
# What exists now lives as long as the interpreter: keep it out of the
# collector's passes over the many objects a large model creates, which
# mostly live as long as the model, so young objects are looked at in
# larger batches.
gc.freeze()
gc.set_threshold(50000, 20, 10)
try:
    with open(script_path, encoding='utf-8') as f:
        run_script(f.read(), namespace)  # the text is not kept
    container = namespace.get('results_container')
    if isinstance(container, dict) and 'gurobi_output' in container:
        record_suboptimal(container['gurobi_output'], namespace)
        outcome['results'] = enc(container['gurobi_output'])
except Exception as e:
    message = None
    kind = type(e).__name__
    missing = None
    if isinstance(e, (KeyError, IndexError)) or unwritten_position_map(e, namespace):
        try:
            missing = missing_key_message(e, e.__traceback__)
        except Exception:
            missing = None
        if missing:
            kind, message = missing[:2]
            if isinstance(e, NameError):
                # The read of the map came first; the map lacked the key.
                kind = 'KeyError' if kind == 'NameError' else kind
    elif type(e).__name__ == 'ModelNumberError' and isinstance(getattr(e, 'value', None), float):
        # The runtime refused a number of the model: name the data it
        # comes from, when it was taken from the data as it is. Its keys
        # are written by the runtime's own helper for names from the data,
        # reached through the error's class (the runtime is bound to the
        # script, not imported under a name the driver knows).
        try:
            held = data_holding(e.value, namespace, type(e).__init__.__globals__['_shown'])
        except Exception:
            held = []
        if held:
            message = f"{e} It comes from the data: {', '.join(held)}."
    outcome['error'] = {'kind': kind, 'message': message or str(e),
                        'traceback': traceback.format_exc()}
    if missing:
        # The item and the index read, for the core to tell an index its
        # declaration holds from one outside it.
        try:
            outcome['error']['item'] = missing[2]
            outcome['error']['index'] = enc(list(missing[3]))
        except Exception:
            pass
sys.stdout.flush()
# A new file only, never through a link: nothing may be waiting at the path.
# A result that cannot be written whole (a full disk; a file-size limit:
# the interpreter ignores SIGXFSZ from its start, so such a write fails
# with EFBIG) ends the interpreter with a failure status and the system's
# words, not a traceback of these lines; the caller reads no file then.
try:
    fd = os.open(result_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    with open(fd, 'w', encoding='utf-8') as f:
        f.write(json.dumps(outcome))  # one call to the C encoder (json.dump encodes in Python)
except OSError as e:
    sys.stderr.write(f'{type(e).__name__}: {e}\n')
    sys.stderr.flush()
    os._exit(1)
# Everything is written: the interpreter ends without freeing the model's
# objects one by one (a tenth of a second for 90,000 variables), after the
# exit handlers a script registered. Generated scripts write nothing but
# their output and the results.
atexit._run_exitfuncs()
sys.stdout.flush()
sys.stderr.flush()
os._exit(0)
