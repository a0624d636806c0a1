"""HiGHS runtime: the part of the gurobipy modelling API that generated scripts
use, solved with SciPy's HiGHS (scipy.optimize.milp / linprog).

Scripts written for gurobipy run unchanged when this module is bound to the
names they import (``gp`` and ``GRB``).  Only linear and integer models are
supported; a product of two variable expressions raises a clear error.

The runtime prints nothing on standard output, so a script's own prints are
all that appear there; its warnings (big-M fallbacks of indicator
constraints) go to standard error.
"""

import array
import collections
import itertools
import math
import numbers
import operator
import sys
import time

INDICATOR_BIG_M = 1e6
# The numbers HiGHS takes (the defaults of its options infinite_bound,
# infinite_cost and large_matrix_value): a bound or cost of magnitude 1e20
# or more is infinite to it, and a constraint coefficient of 1e15 or more
# is refused. A model holding a number past these is refused before the
# solve (the solver may otherwise run without end or answer wrongly); a
# bound of 1e20 or more on its free side stays infinite.
SOLVER_INFINITY = 1e20
SOLVER_LARGEST_COEFFICIENT = 1e15
# The solves that check an answer (again without presolve) stop after the
# larger of these seconds and this many times the first solve's time.
RECHECK_SECONDS = 10.0
RECHECK_FACTOR = 10.0
_WARN_PREFIX = "HiGHS runtime: "
_NONLINEAR = "the HiGHS runtime solves linear and integer models only"
# A name from the data as a message writes it: a line feed as \n, a tab as
# \t and any other control character (C0, DEL and C1) as \xNN, the rest as
# it is, so that a name never starts a line of its own in a warning or an
# error (the window reads the warnings line by line).
_SHOWN_CONTROLS = {code: f"\\x{code:02x}" for code in [*range(0x20), 0x7F, *range(0x80, 0xA0)]}
_SHOWN_CONTROLS.update({ord("\n"): "\\n", ord("\t"): "\\t"})


def _shown(name):
    return str(name).translate(_SHOWN_CONTROLS)


class GurobiError(Exception):
    """Error raised by the modelling API (the kind gurobipy scripts catch)."""

    def __init__(self, message, errno=10003):
        super().__init__(message)
        self.errno = errno
        self.message = message


class NonlinearTermError(GurobiError):
    pass


class ModelNumberError(GurobiError):
    """A number of the model the solver cannot take; `value` is that
    number as the solver would have received it."""

    def __init__(self, message, value):
        super().__init__(message)
        self.value = value


class _ParamNames:
    DualReductions = "DualReductions"
    OutputFlag = "OutputFlag"
    LogToConsole = "LogToConsole"
    TimeLimit = "TimeLimit"
    MIPGap = "MIPGap"
    MIPGapAbs = "MIPGapAbs"
    Threads = "Threads"
    Presolve = "Presolve"
    Seed = "Seed"
    NodeLimit = "NodeLimit"
    IterationLimit = "IterationLimit"
    SolutionLimit = "SolutionLimit"
    NonConvex = "NonConvex"
    InfUnbdInfo = "InfUnbdInfo"
    LogFile = "LogFile"
    FeasibilityTol = "FeasibilityTol"
    IntFeasTol = "IntFeasTol"
    OptimalityTol = "OptimalityTol"


class _StatusCodes:
    LOADED = 1
    OPTIMAL = 2
    INFEASIBLE = 3
    INF_OR_UNBD = 4
    UNBOUNDED = 5
    CUTOFF = 6
    ITERATION_LIMIT = 7
    NODE_LIMIT = 8
    TIME_LIMIT = 9
    SOLUTION_LIMIT = 10
    INTERRUPTED = 11
    NUMERIC = 12
    SUBOPTIMAL = 13
    INPROGRESS = 14
    USER_OBJ_LIMIT = 15


class GRB(_StatusCodes):
    """Constants with gurobipy's names and values."""

    Status = _StatusCodes
    Param = _ParamNames
    Params = _ParamNames
    INFINITY = 1e100
    UNDEFINED = 1e101
    BINARY = "B"
    CONTINUOUS = "C"
    INTEGER = "I"
    SEMICONT = "S"
    SEMIINT = "N"
    MINIMIZE = 1
    MAXIMIZE = -1
    LESS_EQUAL = "<"
    GREATER_EQUAL = ">"
    EQUAL = "="


def _is_num(value):
    return isinstance(value, numbers.Real)


def _finite(bound):
    return -SOLVER_INFINITY < bound < SOLVER_INFINITY


def _key_text(key):
    if isinstance(key, tuple):
        return ",".join(map(str, key))
    return str(key)


def _clean(value):
    """A solver value as a plain float, with -0.0 and integral noise removed."""
    value = float(value)
    nearest = round(value)
    if abs(value - nearest) <= 1e-9 * max(1.0, abs(value)):
        value = float(nearest)
    return value + 0.0


_new = object.__new__
_NUMBER_TYPES = (float, int)


def _number(value):
    """value as a float when it is a real number, else None."""
    if type(value) in _NUMBER_TYPES or isinstance(value, numbers.Real):
        return float(value)
    return None


def _linexpr(columns, coefs, const, model):
    """A LinExpr that takes the two lists as they are (no copy)."""
    expr = _new(LinExpr)
    expr._idx = columns
    expr._coefs = coefs
    expr._const = const
    expr._model = model
    return expr


def _view(value):
    """(columns, coefficients, constant, model) of a linear value, None for
    anything else.  The lists may be the value's own: read them only."""
    kind = type(value)
    if kind is LinExpr or isinstance(value, LinExpr):
        return value._idx, value._coefs, value._const, value._model
    if kind is Var or isinstance(value, Var):
        return [value.index], [1.0], 0.0, value._model
    number = _number(value)
    if number is None:
        return None
    return [], [], number, None


def _parts(value):
    """As _view, with lists of its own that the caller may change."""
    view = _view(value)
    return None if view is None else (list(view[0]), list(view[1]), view[2], view[3])


class _Expr:
    """Arithmetic shared by Var and LinExpr (both linear expressions).

    Every operation builds the lists of a new LinExpr directly: variables'
    column indices and coefficients side by side, a repeated variable kept
    as separate terms (they are summed when the model becomes a matrix)."""

    __array_ufunc__ = None  # numpy scalars defer to our reflected operators
    __slots__ = ()

    def __add__(self, other):
        right = _view(other)
        if right is None:
            return NotImplemented
        columns, coefs, const, model = _view(self)
        return _linexpr(columns + right[0], coefs + right[1], const + right[2], model or right[3])

    def __radd__(self, other):
        left = _view(other)
        if left is None:
            return NotImplemented
        columns, coefs, const, model = _view(self)
        return _linexpr(left[0] + columns, left[1] + coefs, left[2] + const, model or left[3])

    def __sub__(self, other):
        right = _view(other)
        if right is None:
            return NotImplemented
        columns, coefs, const, model = _view(self)
        return _linexpr(columns + right[0], coefs + [-c for c in right[1]], const - right[2], model or right[3])

    def __rsub__(self, other):
        left = _view(other)
        if left is None:
            return NotImplemented
        columns, coefs, const, model = _view(self)
        return _linexpr(left[0] + columns, left[1] + [-c for c in coefs], left[2] - const, model or left[3])

    def __mul__(self, other):
        factor = _number(other)
        if factor is not None:
            return self._scaled(factor)
        right = _view(other)
        if right is None:
            return NotImplemented
        if not right[0]:
            return self._scaled(right[2])
        mine = _linexpr(*_parts(self))
        if not mine._idx:
            return _linexpr(*_parts(other))._scaled(mine._const)
        raise NonlinearTermError(
            f"{_NONLINEAR}: the product ({_shown(mine)}) * ({_shown(_linexpr(*_parts(other)))}) has a term with "
            f"two variables")

    __rmul__ = __mul__

    def __truediv__(self, other):
        factor = _number(other)
        if factor is None:
            right = _view(other)
            if right is None:
                return NotImplemented
            if right[0]:
                raise NonlinearTermError(f"{_NONLINEAR}: division by a variable expression")
            factor = right[2]
        return self._scaled(1.0 / factor)

    def __rtruediv__(self, other):
        raise NonlinearTermError(f"{_NONLINEAR}: division by a variable expression")

    def __pow__(self, exponent):
        if exponent == 1:
            return _linexpr(*_parts(self))
        if exponent == 0:
            return LinExpr(1.0)
        raise NonlinearTermError(f"{_NONLINEAR}: the power ({_shown(self)}) ** {exponent}")

    def __abs__(self):
        raise NonlinearTermError(f"{_NONLINEAR}: abs() of a variable expression")

    def __neg__(self):
        return self._scaled(-1.0)

    def __pos__(self):
        return _linexpr(*_parts(self))

    def __le__(self, other):
        return TempConstr(self, GRB.LESS_EQUAL, other)

    def __ge__(self, other):
        return TempConstr(self, GRB.GREATER_EQUAL, other)

    def __eq__(self, other):
        return TempConstr(self, GRB.EQUAL, other)

    def __lt__(self, other):
        raise GurobiError("Strict inequalities are not supported; use <= or >=")

    __gt__ = __lt__
    __hash__ = object.__hash__


def _as_linexpr(value):
    parts = _parts(value)
    return NotImplemented if parts is None else _linexpr(*parts)


class Var(_Expr):
    """One decision variable of a model: its column `index`.  Its bounds,
    type and objective coefficient live in the model's columns; its name
    and, after a solve, its value are plain attributes (the names of
    addVars' variables are written when one of them is first asked for)."""

    __slots__ = ("_model", "index", "VarName", "X")

    def __init__(self, model, index, name):
        self._model = model
        self.index = index
        self.VarName = name

    def __setattr__(self, name, value):
        if name == "VarName" and self._model._unnamed:
            self._model._write_names(self.index)  # so they cannot overwrite this one
        object.__setattr__(self, name, value)

    def __getattr__(self, name):
        # Reached only for attributes that are not set.
        if name == "VarName" and self._model._write_names(self.index):
            return self.VarName
        if name == "X":
            raise AttributeError("Unable to retrieve attribute 'X'")
        raise AttributeError(f"'Var' object has no attribute '{name}'")

    def _scaled(self, factor):
        return _linexpr([self.index], [factor], 0.0, self._model)

    def __mul__(self, other):
        # data * variable, the most common term of a model, in one step
        kind = type(other)
        if kind is float or kind is int:
            expr = _new(LinExpr)
            expr._idx = [self.index]
            expr._coefs = [float(other)]
            expr._const = 0.0
            expr._model = self._model
            return expr
        return _Expr.__mul__(self, other)

    __rmul__ = __mul__

    @property
    def x(self):
        return self.X

    def _stored(name):  # builds the properties below
        def get(self):
            return getattr(self._model, name)[self.index]

        def put(self, value):
            getattr(self._model, name)[self.index] = value if name == "_vtype" else float(value)

        return property(get, put)

    LB = _stored("_lb")
    UB = _stored("_ub")
    VType = _stored("_vtype")
    Obj = _stored("_obj")
    del _stored

    def getAttr(self, name):
        return getattr(self, name)

    def setAttr(self, name, value):
        setattr(self, name, value)

    def sameAs(self, other):
        return self is other

    def __repr__(self):
        try:
            return f"<gurobi.Var {self.VarName} (value {self.X})>"
        except AttributeError:
            return f"<gurobi.Var {self.VarName}>"

    def __str__(self):
        return self.VarName


def _merged(columns, coefs):
    """Coefficient by column, a repeated column summed in order."""
    terms = {}
    for j, coef in zip(columns, coefs):
        terms[j] = terms.get(j, 0.0) + coef
    return terms


class LinExpr(_Expr):
    """A linear expression: the column indices of its variables and their
    coefficients side by side, a constant, and the model of the variables."""

    __slots__ = ("_idx", "_coefs", "_const", "_model")

    def __init__(self, arg1=None, arg2=None):
        self._idx = []
        self._coefs = []
        self._const = 0.0
        self._model = None
        if arg2 is not None:  # LinExpr(coeffs, vars)
            self.addTerms(arg1, arg2)
        elif arg1 is None:
            pass
        elif isinstance(arg1, (LinExpr, Var)) or _number(arg1) is not None:
            self._idx, self._coefs, self._const, self._model = _parts(arg1)
        elif isinstance(arg1, (list, tuple)):  # [(coef, var), ...]
            self.addTerms([coef for coef, _ in arg1], [var for _, var in arg1])
        else:
            raise GurobiError(f"Unsupported type {type(arg1).__name__} for LinExpr")

    def _scaled(self, factor):
        return _linexpr(list(self._idx), [c * factor for c in self._coefs], self._const * factor, self._model)

    def __iadd__(self, other):
        right = _view(other)
        if right is None:
            return NotImplemented
        self._idx += right[0]
        self._coefs += right[1]
        self._const += right[2]
        self._model = self._model or right[3]
        return self

    def __isub__(self, other):
        right = _view(other)
        if right is None:
            return NotImplemented
        self._idx += right[0]
        self._coefs += [-c for c in right[1]]
        self._const -= right[2]
        self._model = self._model or right[3]
        return self

    def __imul__(self, other):
        factor = _number(other)
        if factor is None:
            return self * other
        self._coefs = [c * factor for c in self._coefs]
        self._const *= factor
        return self

    def add(self, expr, mult=1.0):
        self += _as_linexpr(expr) * mult

    def addTerms(self, coeffs, variables):
        if isinstance(variables, Var):
            coeffs, variables = [coeffs], [variables]
        for coef, var in zip(coeffs, variables):
            self._idx.append(var.index)
            self._coefs.append(float(coef))
            self._model = var._model

    def addConstant(self, value):
        self._const += float(value)

    def getConstant(self):
        return self._const

    def size(self):
        return len(self._idx)

    def getVar(self, i):
        return self._model._vars[self._idx[i]]

    def getCoeff(self, i):
        return self._coefs[i]

    def getValue(self):
        if not self._idx:
            return self._const
        variables = self._model._vars
        return self._const + sum(coef * variables[j].X for j, coef in zip(self._idx, self._coefs))

    def __repr__(self):
        return f"<gurobi.LinExpr: {self}>"

    def __str__(self):
        parts = []
        for j, coef in _merged(self._idx, self._coefs).items():
            name = self._model._vars[j].VarName
            sign = "-" if coef < 0 else "+"
            mag = abs(coef)
            text = name if mag == 1.0 else f"{mag:g} {name}"
            parts.append((sign, text))
        if self._const or not parts:
            parts.append(("-" if self._const < 0 else "+", f"{abs(self._const):g}"))
        out = ("-" if parts[0][0] == "-" else "") + parts[0][1]
        for sign, text in parts[1:]:
            out += f" {sign} {text}"
        return out


class TempConstr:
    """A comparison of two expressions, waiting to be added to a model."""

    __slots__ = ("_lhs", "_sense", "_rhs")

    def __init__(self, lhs, sense, rhs):
        self._lhs = lhs
        self._sense = sense
        self._rhs = rhs

    def _normalised(self):
        """(columns, coefficients, constant, sense): the constraint as
        sum(coef * var) + constant <sense> 0."""
        left = _parts(self._lhs)
        if left is None:
            raise GurobiError(
                f"Unsupported left-hand side of type {type(self._lhs).__name__} in a constraint")
        right = _view(self._rhs)
        if right is None:
            raise GurobiError(
                f"Unsupported right-hand side of type {type(self._rhs).__name__} in a constraint")
        columns, coefs, const, _ = left
        columns += right[0]
        coefs += [-c for c in right[1]]
        return columns, coefs, const - right[2], self._sense

    def __bool__(self):
        raise GurobiError('Constraint has no bool value (are you trying "lb <= expr <= ub"?)')

    def __repr__(self):
        return f"<gurobi.TempConstr: {self._lhs} {self._sense}= {self._rhs}>"


class Constr:
    """A linear constraint of a model: sum(coef * var) <sense> rhs."""

    __slots__ = ("index", "_name", "_idx", "_coefs", "_sense", "_rhs", "_model")

    def __init__(self, model, index, columns, coefs, sense, rhs, name):
        self._model = model
        self.index = index
        self._idx = columns
        self._coefs = coefs
        self._sense = sense
        self._rhs = rhs
        self._name = str(name) if name else ""

    @property
    def ConstrName(self):
        return self._name if self._name else f"R{self.index}"

    @property
    def Sense(self):
        return self._sense

    @property
    def RHS(self):
        return self._rhs

    @property
    def Slack(self):
        variables = self._model._vars
        activity = sum(coef * variables[j].X for j, coef in zip(self._idx, self._coefs))
        return self._rhs - activity

    def __repr__(self):
        return f"<gurobi.Constr {self.ConstrName}>"


class GenConstr:
    """An indicator constraint: binvar == binval implies expr <sense> rhs,
    with the expression's terms as coefficient by column."""

    __slots__ = ("index", "_name", "binvar", "binval", "terms", "sense", "rhs", "big_m_fallback")

    def __init__(self, index, binvar, binval, terms, sense, rhs, name):
        self.index = index
        self.binvar = binvar
        self.binval = binval
        self.terms = terms
        self.sense = sense
        self.rhs = rhs
        self._name = str(name) if name else ""
        self.big_m_fallback = False

    @property
    def GenConstrName(self):
        return self._name if self._name else f"GC{self.index}"

    def __repr__(self):
        return f"<gurobi.GenConstr {self.GenConstrName}>"


_index_of = operator.attrgetter("index")


def quicksum(items):
    """Sum of numbers, variables and linear expressions: their columns and
    coefficients are collected into two lists in one pass. A run of plain
    variables (a row's usual sum) is gathered in batches by C loops; other
    items are taken one at a time, so the terms of a long sum are not all
    held at once."""
    columns = []
    var = None
    rest = ()
    items = iter(items)
    while True:
        batch = list(itertools.islice(items, 1024))
        if not batch:
            break
        if set(map(type, batch)) == {Var}:
            columns += map(_index_of, batch)
            var = batch[-1]
            continue
        rest = batch
        break
    if not rest:
        return _linexpr(columns, [1.0] * len(columns), 0.0, None if var is None else var._model)
    coefs = [1.0] * len(columns)
    add_column = columns.append
    add_coef = coefs.append
    const = 0.0
    model = None if var is None else var._model
    for item in itertools.chain(rest, items):
        kind = type(item)
        if kind is LinExpr:
            columns += item._idx
            coefs += item._coefs
            const += item._const
            model = item._model or model
        elif kind is Var:
            add_column(item.index)
            add_coef(1.0)
            model = item._model
        elif kind is float or kind is int:
            const += item
        else:
            parts = _view(item)
            if parts is None:
                raise GurobiError(f"quicksum() cannot add an item of type {type(item).__name__}")
            columns += parts[0]
            coefs += parts[1]
            const += parts[2]
            model = parts[3] or model
    return _linexpr(columns, coefs, const, model)


def _pattern_match(key, pattern):
    if not isinstance(key, tuple):
        key = (key,)
    if len(pattern) != len(key):
        return False
    return all(p == "*" or p == k for p, k in zip(pattern, key))


class tupledict(dict):
    """A dict of variables keyed like gurobipy's, with sum/prod/select."""

    def select(self, *pattern):
        if not pattern:
            return list(self.values())
        return [v for k, v in self.items() if _pattern_match(k, pattern)]

    def sum(self, *pattern):
        return quicksum(self.select(*pattern))

    def prod(self, coeffs, *pattern):
        result = LinExpr()
        for key, value in self.items():
            if pattern and not _pattern_match(key, pattern):
                continue
            if key in coeffs:
                result += value * coeffs[key]
        return result


class tuplelist(list):
    def select(self, *pattern):
        return tuplelist(k for k in self if _pattern_match(k, pattern))


def _index_lists(indices):
    """addVars' index arguments as lists (a count n stands for 0..n-1)."""
    lists = []
    for index in indices:
        if isinstance(index, numbers.Integral) and not isinstance(index, bool):
            lists.append(range(int(index)))
        else:
            lists.append(list(index))
    return lists


def _index_keys(lists):
    """Keys of addVars: one list keeps its elements; several form a product,
    with tuple elements spliced into the key."""
    if len(lists) == 1:
        return list(lists[0])
    if not any(isinstance(part, tuple) for values in lists for part in values):
        return list(itertools.product(*lists))
    keys = []
    for combo in itertools.product(*lists):
        flat = []
        for part in combo:
            if isinstance(part, tuple):
                flat.extend(part)
            else:
                flat.append(part)
        keys.append(tuple(flat))
    return keys


def _key_texts(values, head="", tail=""):
    """head + _key_text(value) + tail for each value; texts, and tuples of
    texts (the keys of a product of sets), without a Python call each."""
    kinds = set(map(type, values))
    if kinds == {str}:
        return [head + value + tail for value in values]
    if kinds == {tuple} and set(map(type, itertools.chain.from_iterable(values))) <= {str}:
        join = ",".join
        return [head + join(value) + tail for value in values]
    return [head + _key_text(value) + tail for value in values]


def _block_names(name, lists):
    """The names of addVars' variables in the order of _index_keys:
    name[1,a] for the key (1, 'a'); each element becomes text once."""
    last = len(lists) - 1
    texts = [_key_texts(values, name + "[" if k == 0 else "", "]" if k == last else "")
             for k, values in enumerate(lists)]
    if len(texts) == 1:
        return texts[0]
    return list(map(",".join, itertools.product(*texts)))


def _fill(slot, objects, values):
    """Sets one slot attribute of many objects."""
    collections.deque(map(slot.__set__, objects, values), 0)


def _column(value, keys, convert):
    """addVars' per-variable values: one for all, or one per key from a
    dict (by key) or a list (by position)."""
    if isinstance(value, dict):
        return [convert(value[key]) for key in keys]
    if isinstance(value, (list, tuple)):
        return [convert(value[position]) for position in range(len(keys))]
    return [convert(value)] * len(keys)


def _numbers(value, keys):
    """_column of floats as an array of doubles (one value for all is
    repeated without a list)."""
    if isinstance(value, (dict, list, tuple)):
        return array.array("d", _column(value, keys, float))
    return array.array("d", [float(value)]) * len(keys)


def _same(value):
    return value


class _Params:
    def __init__(self, model):
        object.__setattr__(self, "_model", model)

    def __getattr__(self, name):
        return self._model._get_param(name)

    def __setattr__(self, name, value):
        self._model.setParam(name, value)


_PARAM_DEFAULTS = {
    "dualreductions": 1,
    "outputflag": 1,
    "logtoconsole": 1,
    "timelimit": GRB.INFINITY,
    "mipgap": 1e-4,
    "mipgapabs": 1e-10,
    "threads": 0,
    "presolve": -1,
}


class Model:
    """A linear or integer model solved with HiGHS.

    Variables' bounds, types and objective coefficients are kept as columns
    (one list each, indexed by the variable's index), so adding many
    variables and turning the model into arrays are bulk operations."""

    def __init__(self, name="", env=None):
        self.ModelName = name
        self._vars = []
        self._unnamed = []  # addVars blocks whose names are not written yet
        # Doubles, turned into numpy arrays without a per-element step.
        self._lb = array.array("d")
        self._ub = array.array("d")
        self._obj = array.array("d")
        self._vtype = []
        self._has_solution = False
        self._constrs = []
        self._genconstrs = []
        self._objective = LinExpr()
        self._sense = GRB.MINIMIZE
        self._params = {}
        self._status = GRB.LOADED
        self._obj_val = None
        self._mip_gap = None
        self._obj_bound = None
        self._runtime = 0.0
        self._node_count = 0.0
        self._iter_count = 0.0
        self.Params = _Params(self)
        self.params = self.Params
        # Seconds the script spent building the model (from Model() to the
        # first optimize()), turning it into arrays, and inside HiGHS;
        # read by benchmarks.
        self.highs_timing = {"script": 0.0, "build": 0.0, "solve": 0.0}
        self._created = time.perf_counter()

    # -- context manager and housekeeping ---------------------------------
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False

    def dispose(self):
        pass

    def update(self):
        pass

    def reset(self, clearall=0):
        self._status = GRB.LOADED
        self._obj_val = None
        if self._has_solution:
            for var in self._vars:
                try:
                    del var.X
                except AttributeError:  # added after the last solve
                    pass
            self._has_solution = False

    # -- parameters -------------------------------------------------------
    def setParam(self, name, value):
        self._params[str(name).lower()] = value

    def _get_param(self, name):
        key = str(name).lower()
        if key in self._params:
            return self._params[key]
        if key in _PARAM_DEFAULTS:
            return _PARAM_DEFAULTS[key]
        raise AttributeError(f"Unknown parameter '{name}'")

    # -- variables --------------------------------------------------------
    def addVar(self, lb=0.0, ub=GRB.INFINITY, obj=0.0, vtype=GRB.CONTINUOUS,
               name="", column=None):
        index = len(self._vars)
        var = Var(self, index, str(name) if name else f"C{index}")
        self._vars.append(var)
        self._lb.append(float(lb))
        self._ub.append(float(ub))
        self._vtype.append(vtype)
        self._obj.append(float(obj))
        return var

    def addVars(self, *indices, lb=0.0, ub=GRB.INFINITY, obj=0.0,
                vtype=GRB.CONTINUOUS, name=""):
        lists = _index_lists(indices)
        keys = _index_keys(lists)
        count = len(keys)
        positions = range(len(self._vars), len(self._vars) + count)
        # The variables in one step: objects first, then each slot for all.
        created = list(map(_new, itertools.repeat(Var, count)))
        _fill(Var._model, created, itertools.repeat(self, count))
        _fill(Var.index, created, positions)
        if isinstance(name, str):
            if count:
                self._unnamed.append((positions.start, positions.stop, name, lists))
        else:
            _fill(Var.VarName, created, [str(text) if text else f"C{index}"
                                         for text, index in zip(_column(name, keys, _same), positions)])
        self._vars += created
        self._lb += _numbers(lb, keys)
        self._ub += _numbers(ub, keys)
        self._vtype += _column(vtype, keys, _same)
        self._obj += _numbers(obj, keys)
        return tupledict(zip(keys, created))

    def _write_names(self, index):
        """Writes the names of the addVars block that holds variable
        `index`; False when that variable has no name pending."""
        for k, (start, stop, name, lists) in enumerate(self._unnamed):
            if start <= index < stop:
                del self._unnamed[k]
                names = _block_names(name, lists) if name else [f"C{j}" for j in range(start, stop)]
                _fill(Var.VarName, self._vars[start:stop], names)
                return True
        return False

    def getVars(self):
        return list(self._vars)

    def getVarByName(self, name):
        for var in self._vars:
            if var.VarName == name:
                return var
        return None

    # -- constraints ------------------------------------------------------
    def _linear_row(self, constr):
        if isinstance(constr, bool):
            raise GurobiError(
                "Constraint has no variables and is a plain True/False; "
                "check the comparison you passed to addConstr")
        if not isinstance(constr, TempConstr):
            raise GurobiError(
                f"Unsupported type {type(constr).__name__} for a constraint; expected a comparison")
        variables, coefs, const, sense = constr._normalised()
        return variables, coefs, sense, -const

    def addConstr(self, constr, name="", sense=None, rhs=None):
        if sense is not None and rhs is not None:  # addConstr(lhs, sense, rhs, name)
            constr = TempConstr(constr, sense, rhs)
        elif sense is not None and not name:
            name, sense = sense, None
        variables, coefs, sense, rhs_value = self._linear_row(constr)
        row = Constr(self, len(self._constrs), variables, coefs, sense, rhs_value, name)
        self._constrs.append(row)
        return row

    def addLConstr(self, lhs, sense=None, rhs=None, name=""):
        if sense is None:
            return self.addConstr(lhs, name=name)
        return self.addConstr(TempConstr(lhs, sense, rhs), name=name)

    def getConstrs(self):
        return list(self._constrs)

    def getConstrByName(self, name):
        for constr in self._constrs:
            if constr.ConstrName == name:
                return constr
        return None

    def addGenConstrIndicator(self, binvar, binval, lhs, sense=None, rhs=None, name=""):
        if not isinstance(binvar, Var):
            raise GurobiError("The indicator variable of an indicator constraint must be a variable")
        vtype, low, high = self._vtype[binvar.index], self._lb[binvar.index], self._ub[binvar.index]
        if not (vtype == GRB.BINARY or (vtype == GRB.INTEGER and low >= 0 and high <= 1)):
            raise GurobiError(
                f"Indicator variable {_shown(binvar.VarName)} of an indicator constraint must be binary")
        if binval not in (0, 1):
            raise GurobiError("The indicator value of an indicator constraint must be 0 or 1")
        if sense is None:
            constr = lhs
        else:
            constr = TempConstr(lhs, sense, rhs)
        variables, coefs, sense, rhs_value = self._linear_row(constr)
        gen = GenConstr(len(self._genconstrs), binvar, bool(binval), _merged(variables, coefs),
                        sense, rhs_value, name)
        self._genconstrs.append(gen)
        return gen

    def getGenConstrs(self):
        return list(self._genconstrs)

    def remove(self, item):
        if isinstance(item, Constr):
            self._constrs.remove(item)
        elif isinstance(item, GenConstr):
            self._genconstrs.remove(item)
        else:
            raise GurobiError("remove() takes a constraint of this model")

    # -- objective --------------------------------------------------------
    def setObjective(self, expr, sense=None):
        lin = _as_linexpr(expr)
        if lin is NotImplemented:
            raise GurobiError(f"Unsupported objective of type {type(expr).__name__}")
        self._objective = lin
        if sense is not None:
            self._sense = sense

    def getObjective(self):
        return self._objective

    @property
    def ModelSense(self):
        return self._sense

    @ModelSense.setter
    def ModelSense(self, value):
        self._sense = value

    # -- attributes -------------------------------------------------------
    @property
    def status(self):
        return self._status

    Status = status

    @property
    def NumVars(self):
        return len(self._vars)

    @property
    def NumConstrs(self):
        return len(self._constrs)

    @property
    def NumGenConstrs(self):
        return len(self._genconstrs)

    @property
    def NumIntVars(self):
        return self._vtype.count(GRB.INTEGER) + self._vtype.count(GRB.BINARY)

    @property
    def NumBinVars(self):
        return self._vtype.count(GRB.BINARY)

    @property
    def IsMIP(self):
        return 1 if (self.NumIntVars or self._genconstrs) else 0

    @property
    def SolCount(self):
        return 0 if self._obj_val is None else 1

    @property
    def ObjVal(self):
        if self._obj_val is None:
            raise AttributeError("Unable to retrieve attribute 'ObjVal'")
        return self._obj_val

    @property
    def ObjBound(self):
        if self._obj_bound is None:
            raise AttributeError("Unable to retrieve attribute 'ObjBound'")
        return self._obj_bound

    @property
    def MIPGap(self):
        if not self.IsMIP or self._mip_gap is None:
            raise AttributeError("Unable to retrieve attribute 'MIPGap'")
        return self._mip_gap

    @property
    def Runtime(self):
        return self._runtime

    @property
    def NodeCount(self):
        return self._node_count

    @property
    def IterCount(self):
        return self._iter_count

    def getAttr(self, name, objects=None):
        if objects is None:
            return getattr(self, name)
        if isinstance(objects, dict):
            return {k: getattr(v, name) for k, v in objects.items()}
        return [getattr(v, name) for v in objects]

    # -- solving ----------------------------------------------------------
    def optimize(self):
        if self._created is not None:
            self.highs_timing["script"] = time.perf_counter() - self._created
            self._created = None
        _Solver(self).run()

    def printStats(self):
        print(f"Model {self.ModelName}: {self.NumVars} variables, "
              f"{self.NumConstrs} linear constraints, {self.NumGenConstrs} indicator constraints")


def _var_bounds(model, j, implied):
    low, high = model._lb[j], model._ub[j]
    lb = low if _finite(low) else -math.inf
    ub = high if _finite(high) else math.inf
    if model._vtype[j] == GRB.BINARY:
        lb, ub = max(lb, 0.0), min(ub, 1.0)
    if j in implied:
        low, high = implied[j]
        lb, ub = max(lb, low), min(ub, high)
    return lb, ub


def _expr_bounds(model, terms, const, implied):
    """Interval of sum(coef*var) + const from the variables' bounds."""
    low = high = const
    for j, coef in terms.items():
        if not coef:
            continue
        lb, ub = _var_bounds(model, j, implied)
        if coef > 0:
            low += coef * lb
            high += coef * ub
        else:
            low += coef * ub
            high += coef * lb
    return low, high


def _sparse_rows(np, sparse, rows, n):
    """Rows given as (columns, coefficients) pairs, as a CSR matrix in which
    a row names each column at most once and holds no zero: a repeated
    column is summed in the order its terms came (as adding them one by one
    would), zeros are dropped. Rows may be left empty."""
    lengths = np.fromiter(map(len, (columns for columns, _ in rows)), np.int64, len(rows))
    start = np.zeros(len(rows) + 1, dtype=np.int64)
    np.cumsum(lengths, out=start[1:])
    total = int(start[-1])
    columns = np.fromiter(itertools.chain.from_iterable(columns for columns, _ in rows), np.int64, total)
    values = np.fromiter(itertools.chain.from_iterable(coefs for _, coefs in rows), float, total)
    matrix = sparse.csr_array((values, columns, start), shape=(len(rows), n))
    if not matrix.has_canonical_format:  # a column out of order or repeated
        row_of = np.repeat(np.arange(len(rows), dtype=np.int64), lengths)
        keys, inverse = np.unique(row_of * n + columns, return_inverse=True)
        values = np.bincount(inverse.ravel(), weights=values)
        row_of, columns = np.divmod(keys, n)
        start = np.searchsorted(row_of, np.arange(len(rows) + 1))
        matrix = sparse.csr_array((values, columns, start), shape=(len(rows), n))
    if not values.all():
        matrix.eliminate_zeros()
    return matrix


class _Solver:
    """Turns a Model into sparse arrays and solves it with HiGHS."""

    def __init__(self, model):
        self.model = model

    def _warn(self, text):
        print(_WARN_PREFIX + text, file=sys.stderr, flush=True)

    def _implied_bounds(self, np, rows):
        """Bounds that one-variable rows (a*x <= r, >= r, == r) put on x."""
        implied = {}
        constrs = self.model._constrs
        for r in np.flatnonzero(np.diff(rows.indptr) == 1).tolist():
            at = int(rows.indptr[r])
            j, coef = int(rows.indices[at]), float(rows.data[at])
            constr = constrs[r]
            if not abs(constr._rhs) < SOLVER_INFINITY:
                continue  # no bound for the solver (or refused before the solve)
            value = constr._rhs / coef
            low, high = implied.get(j, (-math.inf, math.inf))
            upper = constr._sense in ("<", "=") if coef > 0 else constr._sense in (">", "=")
            lower = constr._sense in (">", "=") if coef > 0 else constr._sense in ("<", "=")
            if upper:
                high = min(high, value)
            if lower:
                low = max(low, value)
            implied[j] = (low, high)
        return implied

    def _indicator_rows(self, np, linear):
        """Each indicator as one or two big-M rows: (terms, low, high)."""
        model = self.model
        rows = []
        self.indicator_names = names = []  # the indicator of each row
        fallbacks = []
        implied = self._implied_bounds(np, linear) if model._genconstrs else {}
        for gen in model._genconstrs:
            gen.big_m_fallback = False
            low, high = _expr_bounds(model, gen.terms, -gen.rhs, implied)
            z = gen.binvar.index
            # active = z when binval is 1, 1 - z when it is 0.
            # expr <= rhs when active:  expr - rhs <= M * (1 - active)
            # expr >= rhs when active:  expr - rhs >= m * (1 - active)
            for side in (("<",) if gen.sense == "<" else (">",) if gen.sense == ">" else ("<", ">")):
                if side == "<":
                    if high <= 0:
                        continue
                    big = high
                else:
                    if low >= 0:
                        continue
                    big = -low
                if not math.isfinite(big):
                    big = INDICATOR_BIG_M
                    gen.big_m_fallback = True
                sign = 1.0 if side == "<" else -1.0
                terms = {j: sign * coef for j, coef in gen.terms.items()}
                # sign*(expr - rhs) <= big * (1 - active)
                if gen.binval:
                    terms[z] = terms.get(z, 0.0) + big
                    rows.append((terms, -math.inf, sign * gen.rhs + big))
                else:
                    terms[z] = terms.get(z, 0.0) - big
                    rows.append((terms, -math.inf, sign * gen.rhs))
                names.append(gen.GenConstrName)
            if gen.big_m_fallback:
                fallbacks.append(_shown(gen.GenConstrName))
        if fallbacks:
            shown = ", ".join(fallbacks[:5]) + (", ..." if len(fallbacks) > 5 else "")
            self._warn(f"{len(fallbacks)} indicator constraint(s) have an expression without a "
                       f"finite bound; using big-M {INDICATOR_BIG_M} for: {shown}")
        return rows

    def _check_cut_off(self):
        reached = []
        for gen in self.model._genconstrs:
            if not gen.big_m_fallback:
                continue
            variables = self.model._vars
            value = sum(coef * variables[j].X for j, coef in gen.terms.items()) - gen.rhs
            if abs(value) >= INDICATOR_BIG_M * (1 - 1e-6):
                reached.append(_shown(gen.GenConstrName))
        if reached:
            shown = ", ".join(reached[:5]) + (", ..." if len(reached) > 5 else "")
            self._warn(f"the expression of {len(reached)} indicator constraint(s) reaches the "
                       f"big-M {INDICATOR_BIG_M} at the solution ({shown}); the result may be "
                       f"cut off by that constant")

    def _matrix(self, np, sparse, n):
        """The constraint matrix and its row bounds, built once from all
        rows; rows left without a nonzero are decided here."""
        model = self.model
        constrs = model._constrs
        matrix = _sparse_rows(np, sparse, [(c._idx, c._coefs) for c in constrs], n)
        low = np.array([-math.inf if c._sense == "<" else c._rhs for c in constrs], dtype=float)
        high = np.array([math.inf if c._sense == ">" else c._rhs for c in constrs], dtype=float)
        indicator = self._indicator_rows(np, matrix)
        if indicator:
            extra = _sparse_rows(np, sparse, [(list(terms), list(terms.values())) for terms, _, _ in indicator], n)
            matrix = sparse.vstack([matrix, extra], format="csr")
            low = np.concatenate((low, [row[1] for row in indicator]))
            high = np.concatenate((high, [row[2] for row in indicator]))
        low[low <= -SOLVER_INFINITY] = -np.inf
        high[high >= SOLVER_INFINITY] = np.inf
        self._refuse_rows(matrix, low, high)
        empty = np.diff(matrix.indptr) == 0
        infeasible = bool(np.any(empty & ((low > 1e-9) | (high < -1e-9))))
        if bool(empty.any()):
            kept = ~empty
            matrix, low, high = matrix[kept], low[kept], high[kept]
        return matrix, low, high, infeasible

    def _refuse(self, what, value, why):
        """Raises the refusal of a number the solver cannot take."""
        if math.isnan(value):
            why = "it is not a number."
        elif math.isinf(value):
            why = "it is not a finite number."
        else:
            why += ". Scale the data so that the model's numbers stay within this limit."
        raise ModelNumberError(f"{what} is {value:g}, beyond what the solver takes: {why}", value)

    def _var_text(self, j):
        return f"'{_shown(self.model._vars[j].VarName)}'"

    def _refuse_columns(self):
        """Refuses an objective coefficient or a column bound the solver
        cannot take (the bounds as _columns made them)."""
        np, limit = self.np, SOLVER_INFINITY
        bound_why = (f"HiGHS reads a bound of magnitude {limit:g} or more as infinite, which this side of the "
                     f"variable cannot be")
        checks = (
            (self.objective, ~(np.abs(self.objective) < limit), "The coefficient of {} in the objective",
             f"HiGHS reads a cost of magnitude {limit:g} or more as infinite"),
            (self.lb, np.isnan(self.lb) | (self.lb >= limit), "The lower bound of variable {}", bound_why),
            (self.ub, np.isnan(self.ub) | (self.ub <= -limit), "The upper bound of variable {}", bound_why),
        )
        for values, bad, where, why in checks:
            if bool(bad.any()):
                j = int(np.flatnonzero(bad)[0])
                self._refuse(where.format(self._var_text(j)), float(values[j]), why)

    def _refuse_rows(self, matrix, low, high):
        """Refuses a coefficient or a right-hand side the solver cannot
        take, naming the constraint (rows past the model's constraints
        are those of its indicators)."""
        np = self.np
        constrs = self.model._constrs

        def row_text(r):
            if r < len(constrs):
                return f"constraint '{_shown(constrs[r].ConstrName)}'"
            return f"the big-M row of indicator constraint '{_shown(self.indicator_names[r - len(constrs)])}'"

        bad = ~(np.abs(matrix.data) < SOLVER_LARGEST_COEFFICIENT)
        if bool(bad.any()):
            k = int(np.flatnonzero(bad)[0])
            r = int(np.searchsorted(matrix.indptr, k, side="right")) - 1
            self._refuse(f"The coefficient of {self._var_text(int(matrix.indices[k]))} in {row_text(r)}",
                         float(matrix.data[k]),
                         f"HiGHS refuses a constraint coefficient of magnitude {SOLVER_LARGEST_COEFFICIENT:g} or more")
        bad = np.isnan(low) | np.isnan(high) | (low >= SOLVER_INFINITY) | (high <= -SOLVER_INFINITY)
        if bool(bad.any()):
            r = int(np.flatnonzero(bad)[0])
            value = high[r] if np.isnan(high[r]) or high[r] <= -SOLVER_INFINITY else low[r]
            self._refuse(f"The right-hand side of {row_text(r)}", float(value),
                         f"HiGHS reads a bound of magnitude {SOLVER_INFINITY:g} or more as infinite, which this "
                         f"side of the constraint cannot be")

    def run(self):
        import numpy as np
        from scipy import sparse

        model = self.model
        model.reset()
        model._mip_gap = None
        model._obj_bound = None
        model._node_count = 0.0
        model._iter_count = 0.0
        started = time.perf_counter()

        self.np, self.sparse = np, sparse
        self.n = len(model._vars)
        self._columns()
        self._objective()
        self._refuse_columns()
        self.matrix, self.b_low, self.b_high, trivially_infeasible = self._matrix(np, sparse, self.n)
        self.m = self.matrix.shape[0]
        build_done = time.perf_counter()
        model.highs_timing["build"] = build_done - started

        if trivially_infeasible or bool(np.any(self.lb > self.ub)):
            model._status = GRB.INFEASIBLE
        elif self.n == 0:
            model._status = GRB.OPTIMAL
            model._obj_val = _clean(self.offset)
        else:
            self._solve_model(build_done)
        model.highs_timing["solve"] = time.perf_counter() - build_done
        if model._status == GRB.OPTIMAL and self.n == 0:
            model._runtime = 0.0

    def _columns(self):
        """Column bounds (infinities as numpy's) and integrality; binaries
        are kept within [0, 1]."""
        np, model, n = self.np, self.model, self.n
        lb = np.array(model._lb, dtype=float)  # copies: the model's columns stay as they are
        ub = np.array(model._ub, dtype=float)
        lb[lb <= -SOLVER_INFINITY] = -np.inf
        ub[ub >= SOLVER_INFINITY] = np.inf
        if model._vtype.count(GRB.CONTINUOUS) == n:  # a linear model: no per-column look
            integrality = np.zeros(n)
        else:
            vtypes = np.array(model._vtype, dtype=object)
            binary = vtypes == GRB.BINARY
            if bool(binary.any()):
                lb[binary] = np.maximum(lb[binary], 0.0)
                ub[binary] = np.minimum(ub[binary], 1.0)
            integrality = (binary | (vtypes == GRB.INTEGER)).astype(float)
        self.lb, self.ub, self.integrality = lb, ub, integrality

    def _objective(self):
        """Objective: minimise sign * (c.x) + constant."""
        np, model, n = self.np, self.model, self.n
        self.sign = -1.0 if model._sense == GRB.MAXIMIZE else 1.0
        objective = np.array(model._obj, dtype=float)
        goal = model._objective
        if goal._idx:
            columns = np.fromiter(goal._idx, np.int64, len(goal._idx))
            objective = objective + np.bincount(columns, weights=np.asarray(goal._coefs, dtype=float),
                                                minlength=n)
        self.objective = objective
        self.offset = goal._const

    def _solve_model(self, build_done):
        """Solves a model with columns, checks a MIP's answer, and records
        status, statistics and solution."""
        np, model = self.np, self.model
        is_mip = bool(self.integrality.any())
        self.options = {"disp": False}
        time_limit = model._params.get("timelimit")
        if time_limit is not None and time_limit < GRB.INFINITY:
            self.options["time_limit"] = float(time_limit)

        first_started = time.perf_counter()
        status, message, x, res = self._solve(self.sign * self.objective, is_mip)
        self.first_seconds = time.perf_counter() - first_started
        if is_mip:
            status, message, x, res = self._checked_mip_answer(status, message, x, res)
        model._status = self._status_of(status, message, is_mip)
        model._runtime = time.perf_counter() - build_done

        if is_mip:
            model._node_count = float(getattr(res, "mip_node_count", 0) or 0)
        else:
            model._iter_count = float(getattr(res, "nit", 0) or 0)

        if model._status in (GRB.OPTIMAL, GRB.SUBOPTIMAL) and x is not None:
            self._store_solution(np.asarray(x, dtype=float), res, is_mip)

    def _recheck_options(self):
        """The options of a solve that checks an answer: the first solve's,
        with a time limit of the larger of RECHECK_SECONDS and
        RECHECK_FACTOR times the first solve's time (or the model's own,
        when shorter)."""
        options = dict(self.options)
        limit = max(RECHECK_SECONDS, RECHECK_FACTOR * getattr(self, "first_seconds", 0.0))
        options["time_limit"] = min(limit, options.get("time_limit", math.inf))
        return options

    def _solve(self, costs, integer, options=None):
        """One HiGHS solve: (status, message, point, result), with the
        first solve's options unless others are given."""
        from scipy.optimize import Bounds, LinearConstraint, milp, linprog

        np, sparse = self.np, self.sparse
        matrix, b_low, b_high = self.matrix, self.b_low, self.b_high
        lb, ub = self.lb, self.ub
        options = self.options if options is None else options
        if integer:
            opts = dict(options)
            gap = self.model._params.get("mipgap")
            if gap is not None:
                opts["mip_rel_gap"] = float(gap)
            cons = [LinearConstraint(matrix, b_low, b_high)] if self.m else []
            res = milp(costs, integrality=self.integrality, bounds=Bounds(lb, ub),
                       constraints=cons, options=opts)
            return res.status, res.message, res.x, res
        # Linear model: linprog reports the simplex iteration count.
        eq = b_low == b_high
        up = ~eq & np.isfinite(b_high)
        down = ~eq & np.isfinite(b_low)
        a_ub = sparse.vstack([matrix[up], -matrix[down]]) if (up.any() or down.any()) else None
        b_ub = np.concatenate([b_high[up], -b_low[down]]) if a_ub is not None else None
        a_eq = matrix[eq] if eq.any() else None
        b_eq = b_low[eq] if eq.any() else None
        res = linprog(costs, A_ub=a_ub, b_ub=b_ub, A_eq=a_eq, b_eq=b_eq,
                      bounds=np.column_stack([lb, ub]), method="highs",
                      options={k: v for k, v in options.items() if k != "disp"})
        return res.status, res.message, res.x, res

    def _verified(self, point):
        """The point keeps every bound, row and integrality within
        the solver's tolerances (relative to the row's size), with
        integer columns taken at their nearest whole value."""
        np, matrix, lb, ub = self.np, self.matrix, self.lb, self.ub
        if point is None:
            return False
        point = np.asarray(point, dtype=float)
        if not bool(np.all(np.isfinite(point))):
            return False
        whole = self.integrality > 0
        nearest = np.rint(point)
        if bool(np.any(np.abs(point - nearest)[whole] > 1e-6)):
            return False
        point = np.where(whole, nearest, point)
        tol = 1e-6
        if bool(np.any(point < lb - tol * np.maximum(1.0, np.abs(lb)))) or \
                bool(np.any(point > ub + tol * np.maximum(1.0, np.abs(ub)))):
            return False
        if not self.m:
            return True
        activity = matrix @ point
        scale = tol * np.maximum(1.0, abs(matrix) @ np.abs(point))
        return not (bool(np.any(activity < self.b_low - scale)) or bool(np.any(activity > self.b_high + scale)))

    def _checked_mip_answer(self, status, message, x, res):
        """A MIP's answer after the checks that may solve it again: without
        presolve when the point does not hold or is suspect, and against
        the fallback big-M. Statuses -100 (not to be trusted), -101
        (unbounded past the big-M) and -102 (a point that holds, its
        optimality not confirmed) are this runtime's own. The solves that
        check have a time limit (_recheck_options)."""
        objective, sign, options = self.objective, self.sign, self.options
        if status == 2 or (status == 0 and not self._verified(x)):
            # A MIP answer the point does not bear out, or a MIP called
            # infeasible, is solved again without presolve (whose
            # reductions are what goes wrong on big-M rows); the better
            # verified answer wins. An infeasible model stays so unless
            # the other way finds a point that holds; an optimum no point
            # bears out is not reported as one.
            first_ok = status == 0 and self._verified(x)
            options["presolve"] = False
            again = self._solve(sign * objective, True, self._recheck_options())
            second_ok = again[0] == 0 and self._verified(again[2])
            if second_ok and (not first_ok or float(sign * objective @ again[2]) <
                              float(sign * objective @ x)):
                status, message, x, res = again
                self._warn("the solver's first answer did not hold up; solved again without presolve")
            elif status == 2:
                pass  # infeasible, and nothing found that holds says otherwise
            elif not first_ok:
                self._warn("the solver's answer could not be trusted: its point breaks the model's "
                           "rows or integrality beyond the tolerances, solved either way")
                status = -100
        small = self.n <= 2000 and self.matrix.nnz <= 20000
        if status == 0 and "presolve" not in options and small:
            # HiGHS's presolve can cut off the optimum of a big-M model
            # while the point it returns still holds. On a small model
            # (up to 2,000 columns and 20,000 nonzeros) a second solve
            # without it costs little: a verified point better beyond
            # the gap wins.
            options["presolve"] = False
            checking = self._recheck_options()
            again = self._solve(sign * objective, True, checking)
            if again[0] == 1 and "time" in str(again[1]).lower():
                # The check ran out of time: the first answer holds the
                # model's rows and integrality, but it is not confirmed
                # optimal.
                self._warn(f"the check of the solver's answer (solved again without presolve) reached its "
                           f"time limit of {checking['time_limit']:g} s: the answer holds every constraint, "
                           f"but it is not confirmed optimal")
                status = -102
            elif again[0] == 0 and self._verified(again[2]):
                first, second = float(sign * objective @ x), float(sign * objective @ again[2])
                gap = self.model._params.get("mipgap")
                slack = (1e-6 + (1e-4 if gap is None else float(gap))) * max(1.0, abs(first))
                if second < first - slack:
                    status, message, x, res = again
                    self._warn("the solver's first answer was not optimal; solved again without presolve")
        if status in (0, -102):
            limit = self._fallback_limit(x)
            if limit is not None and self._unbounded_past(x, limit):
                self._warn("the optimum found sits at the fallback big-M of a variable with no known "
                           "bound, and the model keeps improving past it: it is unbounded")
                status = -101
            elif limit is not None:
                self._warn("the solver's answer could not be trusted: its optimum sits at the fallback "
                           "big-M of a variable with no known bound, so the model's own optimum may lie "
                           "beyond it; bound the variables the model warning names")
                status = -100
        return status, message, x, res

    def _fallback_limit(self, point):
        """Where the script marks variables that only the fallback
        big-M bounds (model._fallback_big_m = (M, variables)), the
        rows holding M on a binary and a marked variable whose
        relaxed side the point reaches: (binary columns of those
        rows, rows' sides relaxed at the point), or None when no
        such row is at its limit. An answer there is one that M,
        not the model, stops."""
        np, model, matrix, m, n = self.np, self.model, self.matrix, self.m, self.n
        integrality, b_low, b_high = self.integrality, self.b_low, self.b_high
        try:
            big, items = model._fallback_big_m
            big = float(big)
        except (AttributeError, TypeError, ValueError):
            return None
        if not m or not big > 0 or not math.isfinite(big):
            return None
        marked = np.zeros(n, dtype=bool)
        stack = list(items) if isinstance(items, (list, tuple)) else [items]
        while stack:
            item = stack.pop()
            if isinstance(item, Var):
                if item._model is model and 0 <= item.index < n:
                    marked[item.index] = True
            elif isinstance(item, dict):
                stack.extend(item.values())
            elif isinstance(item, (list, tuple)):
                stack.extend(item)
        if not marked.any():
            return None
        point = np.where(integrality > 0, np.rint(point), point)
        rows = np.repeat(np.arange(m), np.diff(matrix.indptr))
        binary = (integrality > 0) & (self.lb >= 0) & (self.ub <= 1)
        at_m = binary[matrix.indices] & (np.abs(np.abs(matrix.data) - big) <= 1e-9 * big)
        hold = (np.bincount(rows[at_m], minlength=m) > 0) & \
            (np.bincount(rows[marked[matrix.indices]], minlength=m) > 0)
        if not hold.any():
            return None
        part = matrix.data * point[matrix.indices]
        m_part = np.bincount(rows[at_m], weights=part[at_m], minlength=m)
        rest = np.bincount(rows[~at_m], weights=part[~at_m], minlength=m)
        low, high = b_low - m_part, b_high - m_part
        # A side is relaxed when the binaries at the point moved it
        # by about M from where the other values of theirs put it
        # at its tightest.
        coef = np.where(at_m, matrix.data, 0.0)
        pull_low = np.bincount(rows, weights=np.minimum(coef, 0.0), minlength=m)
        pull_high = np.bincount(rows, weights=np.maximum(coef, 0.0), minlength=m)
        with np.errstate(invalid="ignore"):
            relaxed_low = hold & np.isfinite(low) & (low <= b_low - pull_low - big / 2)
            relaxed_high = hold & np.isfinite(high) & (high >= b_high - pull_high + big / 2)
        # A MIP may stop within its gap of the limit, not on it.
        near = np.maximum(1e-3 * big, 1e-6 * (abs(matrix) @ np.abs(point)))
        reached = (relaxed_low & (rest <= low + near)) | (relaxed_high & (rest >= high - near))
        if not reached.any():
            return None
        return np.unique(matrix.indices[at_m]), relaxed_low, relaxed_high

    def _unbounded_past(self, point, limit):
        """The point's own case of the model, its M binaries fixed and
        the rows they relax dropped, is unbounded. Every point of that
        case keeps the model's comparisons true to their binaries, so
        the model is unbounded too."""
        from scipy.optimize import Bounds, LinearConstraint, milp

        np = self.np
        fixed, relaxed_low, relaxed_high = limit
        low_col, high_col = self.lb.copy(), self.ub.copy()
        low_col[fixed] = high_col[fixed] = np.rint(np.asarray(point, dtype=float)[fixed])
        cons = LinearConstraint(self.matrix, np.where(relaxed_low, -np.inf, self.b_low),
                                np.where(relaxed_high, np.inf, self.b_high))
        try:
            res = milp(self.sign * self.objective, integrality=self.integrality, bounds=Bounds(low_col, high_col),
                       constraints=[cons], options=self._recheck_options())
        except (ValueError, TypeError):
            return False
        return res.status == 3 or (res.status == 4 and "unbounded" in str(res.message).lower())

    def _status_of(self, status, message, is_mip):
        """The model's status for HiGHS's status and message (and this
        runtime's -100, -101 and -102)."""
        if status == 0:
            return GRB.OPTIMAL
        if status == -102:
            return GRB.SUBOPTIMAL
        if status == 1:
            return GRB.TIME_LIMIT if "time" in str(message).lower() else GRB.ITERATION_LIMIT
        if status == 2:
            return GRB.INFEASIBLE
        if status == -100:
            return GRB.NUMERIC
        if status == -101:
            return GRB.UNBOUNDED
        if status == 3 or (status == 4 and "infeasible" in str(message).lower()):
            # HiGHS may report "unbounded or infeasible", and a MIP may be
            # called unbounded from its relaxation: decide by asking for
            # any feasible point (zero objective).
            feas_status, _, _, _ = self._solve(self.np.zeros(self.n), is_mip, self._recheck_options())
            if feas_status == 0:
                return GRB.UNBOUNDED
            if feas_status == 2:
                return GRB.INFEASIBLE
            return GRB.INF_OR_UNBD
        return GRB.NUMERIC

    def _store_solution(self, x, res, is_mip):
        """The optimum's values, objective, gap and bound on the model."""
        np, model, objective, offset = self.np, self.model, self.objective, self.offset
        # Values as plain floats with -0.0 and integral noise removed.
        nearest = np.rint(x)
        snap = np.abs(x - nearest) <= 1e-9 * np.maximum(1.0, np.abs(x))
        cleaned = np.where(snap, nearest, x) + 0.0
        _fill(Var.X, model._vars, cleaned.tolist())
        model._has_solution = True
        used = np.flatnonzero(objective)
        value = offset + sum((objective[used] * cleaned[used]).tolist())
        model._obj_val = _clean(value)
        if is_mip:
            gap = getattr(res, "mip_gap", None)
            model._mip_gap = 0.0 if gap is None else abs(float(gap))
            bound = getattr(res, "mip_dual_bound", None)
            model._obj_bound = (model._obj_val if bound is None
                                else _clean(self.sign * float(bound) + offset))
        else:
            model._obj_bound = model._obj_val
        self._check_cut_off()


def _hand_written_self_check():
    """python3 highs_runtime.py: solve a tiny model and print its optimum."""
    m = Model("check")
    x = m.addVar(name="x")
    y = m.addVar(vtype=GRB.INTEGER, name="y")
    m.addConstr(x + 2 * y <= 14, name="c0")
    m.addConstr(3 * x - y >= 0, name="c1")
    m.addConstr(x - y <= 2, name="c2")
    m.setObjective(3 * x + 4 * y, GRB.MAXIMIZE)
    m.optimize()
    print(m.status, m.ObjVal, [(v.VarName, v.X) for v in m.getVars()])


if __name__ == "__main__":
    _hand_written_self_check()
