"""HiGHS runtime: the part of the gurobipy modelling API that generated scripts
use, solved with SciPy's HiGHS (scipy.optimize.milp / linprog).

Scripts written for gurobipy run unchanged when this module is bound to the
names they import (``gp`` and ``GRB``).  Only linear and integer models are
supported; a product of two variable expressions raises a clear error.

The runtime prints nothing on standard output, so a script's own prints are
all that appear there; its warnings (big-M fallbacks of indicator
constraints) go to standard error.
"""

import itertools
import math
import numbers
import sys
import time

INDICATOR_BIG_M = 1e6
_WARN_PREFIX = "HiGHS runtime: "
_NONLINEAR = "the HiGHS runtime solves linear and integer models only"


class GurobiError(Exception):
    """Error raised by the modelling API (the kind gurobipy scripts catch)."""

    def __init__(self, message, errno=10003):
        super().__init__(message)
        self.errno = errno
        self.message = message


class NonlinearTermError(GurobiError):
    pass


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
    return -GRB.INFINITY < bound < GRB.INFINITY


def _key_text(key):
    if isinstance(key, tuple):
        return ",".join(str(k) for k in key)
    return str(key)


def _clean(value):
    """A solver value as a plain float, with -0.0 and integral noise removed."""
    value = float(value)
    nearest = round(value)
    if abs(value - nearest) <= 1e-9 * max(1.0, abs(value)):
        value = float(nearest)
    return value + 0.0


class _Expr:
    """Arithmetic shared by Var and LinExpr (both linear expressions)."""

    __array_ufunc__ = None  # numpy scalars defer to our reflected operators
    __slots__ = ()

    def _lin(self):
        raise NotImplementedError

    def __add__(self, other):
        other = _as_linexpr(other)
        if other is NotImplemented:
            return NotImplemented
        result = LinExpr(self)
        result += other
        return result

    __radd__ = __add__

    def __sub__(self, other):
        other = _as_linexpr(other)
        if other is NotImplemented:
            return NotImplemented
        result = LinExpr(self)
        result -= other
        return result

    def __rsub__(self, other):
        other = _as_linexpr(other)
        if other is NotImplemented:
            return NotImplemented
        result = -LinExpr(self)
        result += other
        return result

    def __mul__(self, other):
        if _is_num(other):
            result = LinExpr(self)
            result *= other
            return result
        other = _as_linexpr(other)
        if other is NotImplemented:
            return NotImplemented
        mine = self._lin()
        if not mine._terms:
            return other * mine._const
        if not other._terms:
            return mine * other._const
        raise NonlinearTermError(
            f"{_NONLINEAR}: the product ({mine}) * ({other}) has a term with two variables")

    __rmul__ = __mul__

    def __truediv__(self, other):
        if _is_num(other):
            return self * (1.0 / other)
        other = _as_linexpr(other)
        if other is NotImplemented:
            return NotImplemented
        if not other._terms:
            return self * (1.0 / other._const)
        raise NonlinearTermError(f"{_NONLINEAR}: division by a variable expression")

    def __rtruediv__(self, other):
        raise NonlinearTermError(f"{_NONLINEAR}: division by a variable expression")

    def __pow__(self, exponent):
        if exponent == 1:
            return LinExpr(self)
        if exponent == 0:
            return LinExpr(1.0)
        raise NonlinearTermError(f"{_NONLINEAR}: the power ({self}) ** {exponent}")

    def __abs__(self):
        raise NonlinearTermError(f"{_NONLINEAR}: abs() of a variable expression")

    def __neg__(self):
        return LinExpr(self) * -1.0

    def __pos__(self):
        return LinExpr(self)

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
    if isinstance(value, LinExpr):
        return value
    if isinstance(value, Var):
        return LinExpr(value)
    if _is_num(value):
        return LinExpr(float(value))
    return NotImplemented


class Var(_Expr):
    """One decision variable of a model."""

    __slots__ = ("_model", "index", "_name", "_lb", "_ub", "_vtype", "_obj", "_x")

    def __init__(self, model, index, lb, ub, vtype, obj, name):
        self._model = model
        self.index = index
        self._name = str(name) if name else ""
        self._lb = float(lb)
        self._ub = float(ub)
        self._vtype = vtype
        self._obj = float(obj)
        self._x = None

    def _lin(self):
        return LinExpr(self)

    @property
    def VarName(self):
        return self._name if self._name else f"C{self.index}"

    @VarName.setter
    def VarName(self, value):
        self._name = str(value)

    @property
    def X(self):
        if self._x is None:
            raise AttributeError("Unable to retrieve attribute 'X'")
        return self._x

    x = X

    @property
    def LB(self):
        return self._lb

    @LB.setter
    def LB(self, value):
        self._lb = float(value)

    @property
    def UB(self):
        return self._ub

    @UB.setter
    def UB(self, value):
        self._ub = float(value)

    @property
    def VType(self):
        return self._vtype

    @VType.setter
    def VType(self, value):
        self._vtype = value

    @property
    def Obj(self):
        return self._obj

    @Obj.setter
    def Obj(self, value):
        self._obj = float(value)

    def getAttr(self, name):
        return getattr(self, name)

    def setAttr(self, name, value):
        setattr(self, name, value)

    def sameAs(self, other):
        return self is other

    def __repr__(self):
        if self._x is None:
            return f"<gurobi.Var {self.VarName}>"
        return f"<gurobi.Var {self.VarName} (value {self._x})>"

    def __str__(self):
        return self.VarName


class LinExpr(_Expr):
    """A linear expression: coefficients by variable plus a constant."""

    __slots__ = ("_terms", "_const")

    def __init__(self, arg1=None, arg2=None):
        self._terms = {}
        self._const = 0.0
        if arg2 is not None:  # LinExpr(coeffs, vars)
            for coef, var in zip(arg1, arg2):
                self._terms[var] = self._terms.get(var, 0.0) + float(coef)
        elif arg1 is None:
            pass
        elif isinstance(arg1, LinExpr):
            self._terms = dict(arg1._terms)
            self._const = arg1._const
        elif isinstance(arg1, Var):
            self._terms[arg1] = 1.0
        elif _is_num(arg1):
            self._const = float(arg1)
        elif isinstance(arg1, (list, tuple)):  # [(coef, var), ...]
            for coef, var in arg1:
                self._terms[var] = self._terms.get(var, 0.0) + float(coef)
        else:
            raise GurobiError(f"Unsupported type {type(arg1).__name__} for LinExpr")

    def _lin(self):
        return self

    def __iadd__(self, other):
        if isinstance(other, Var):
            self._terms[other] = self._terms.get(other, 0.0) + 1.0
        elif isinstance(other, LinExpr):
            terms = self._terms
            for var, coef in other._terms.items():
                terms[var] = terms.get(var, 0.0) + coef
            self._const += other._const
        elif _is_num(other):
            self._const += float(other)
        else:
            return NotImplemented
        return self

    def __isub__(self, other):
        if isinstance(other, Var):
            self._terms[other] = self._terms.get(other, 0.0) - 1.0
        elif isinstance(other, LinExpr):
            terms = self._terms
            for var, coef in other._terms.items():
                terms[var] = terms.get(var, 0.0) - coef
            self._const -= other._const
        elif _is_num(other):
            self._const -= float(other)
        else:
            return NotImplemented
        return self

    def __imul__(self, other):
        if _is_num(other):
            factor = float(other)
            for var in self._terms:
                self._terms[var] *= factor
            self._const *= factor
            return self
        return self * other

    def add(self, expr, mult=1.0):
        self += _as_linexpr(expr) * mult

    def addTerms(self, coeffs, variables):
        if isinstance(variables, Var):
            coeffs, variables = [coeffs], [variables]
        for coef, var in zip(coeffs, variables):
            self._terms[var] = self._terms.get(var, 0.0) + float(coef)

    def addConstant(self, value):
        self._const += float(value)

    def getConstant(self):
        return self._const

    def size(self):
        return len(self._terms)

    def getVar(self, i):
        return list(self._terms)[i]

    def getCoeff(self, i):
        return list(self._terms.values())[i]

    def getValue(self):
        return self._const + sum(coef * var.X for var, coef in self._terms.items())

    def __repr__(self):
        return f"<gurobi.LinExpr: {self}>"

    def __str__(self):
        parts = []
        for var, coef in self._terms.items():
            sign = "-" if coef < 0 else "+"
            mag = abs(coef)
            text = var.VarName if mag == 1.0 else f"{mag:g} {var.VarName}"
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
        """(expr, sense): the constraint as expr <sense> 0."""
        right = _as_linexpr(self._rhs)
        if right is NotImplemented:
            raise GurobiError(
                f"Unsupported right-hand side of type {type(self._rhs).__name__} in a constraint")
        expr = LinExpr(_as_linexpr(self._lhs))
        expr -= right
        return expr, self._sense

    def __bool__(self):
        raise GurobiError('Constraint has no bool value (are you trying "lb <= expr <= ub"?)')

    def __repr__(self):
        return f"<gurobi.TempConstr: {self._lhs} {self._sense}= {self._rhs}>"


class Constr:
    """A linear constraint of a model: expr <sense> rhs."""

    __slots__ = ("index", "_name", "_terms", "_sense", "_rhs", "_model")

    def __init__(self, model, index, terms, sense, rhs, name):
        self._model = model
        self.index = index
        self._terms = terms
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
        activity = sum(coef * var.X for var, coef in self._terms.items())
        return self._rhs - activity

    def __repr__(self):
        return f"<gurobi.Constr {self.ConstrName}>"


class GenConstr:
    """An indicator constraint: binvar == binval implies expr <sense> rhs."""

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


def quicksum(items):
    """Sum of numbers, variables and linear expressions, built in place."""
    result = LinExpr()
    for item in items:
        if result.__iadd__(item) is NotImplemented:
            raise GurobiError(f"quicksum() cannot add an item of type {type(item).__name__}")
    return result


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


def _index_keys(indices):
    """Keys of addVars: one iterable keeps its elements; several form a product."""
    lists = []
    for index in indices:
        if isinstance(index, numbers.Integral) and not isinstance(index, bool):
            lists.append(list(range(int(index))))
        else:
            lists.append(list(index))
    if len(lists) == 1:
        return lists[0]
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


def _per_key(value, key, position):
    if isinstance(value, dict):
        return value[key]
    if isinstance(value, (list, tuple)):
        return value[position]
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
    """A linear or integer model solved with HiGHS."""

    def __init__(self, name="", env=None):
        self.ModelName = name
        self._vars = []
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
        for var in self._vars:
            var._x = None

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
        var = Var(self, len(self._vars), lb, ub, vtype, obj, name)
        self._vars.append(var)
        return var

    def addVars(self, *indices, lb=0.0, ub=GRB.INFINITY, obj=0.0,
                vtype=GRB.CONTINUOUS, name=""):
        result = tupledict()
        keys = _index_keys(indices)
        for position, key in enumerate(keys):
            if isinstance(name, str):
                var_name = f"{name}[{_key_text(key)}]" if name else ""
            else:
                var_name = _per_key(name, key, position)
            result[key] = self.addVar(
                lb=_per_key(lb, key, position), ub=_per_key(ub, key, position),
                obj=_per_key(obj, key, position), vtype=_per_key(vtype, key, position),
                name=var_name)
        return result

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
        expr, sense = constr._normalised()
        return expr._terms, sense, -expr._const

    def addConstr(self, constr, name="", sense=None, rhs=None):
        if sense is not None and rhs is not None:  # addConstr(lhs, sense, rhs, name)
            constr = TempConstr(constr, sense, rhs)
        elif sense is not None and not name:
            name, sense = sense, None
        terms, sense, rhs_value = self._linear_row(constr)
        row = Constr(self, len(self._constrs), terms, sense, rhs_value, name)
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
        if not (binvar._vtype == GRB.BINARY or (
                binvar._vtype == GRB.INTEGER and binvar._lb >= 0 and binvar._ub <= 1)):
            raise GurobiError(
                f"Indicator variable {binvar.VarName} of an indicator constraint must be binary")
        if binval not in (0, 1):
            raise GurobiError("The indicator value of an indicator constraint must be 0 or 1")
        if sense is None:
            constr = lhs
        else:
            constr = TempConstr(lhs, sense, rhs)
        terms, sense, rhs_value = self._linear_row(constr)
        gen = GenConstr(len(self._genconstrs), binvar, bool(binval), terms, sense, rhs_value, name)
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
        self._objective = LinExpr(lin)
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
        return sum(1 for v in self._vars if v._vtype in (GRB.INTEGER, GRB.BINARY))

    @property
    def NumBinVars(self):
        return sum(1 for v in self._vars if v._vtype == GRB.BINARY)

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


def _var_bounds(var, implied):
    lb = var._lb if _finite(var._lb) else -math.inf
    ub = var._ub if _finite(var._ub) else math.inf
    if var._vtype == GRB.BINARY:
        lb, ub = max(lb, 0.0), min(ub, 1.0)
    if var in implied:
        low, high = implied[var]
        lb, ub = max(lb, low), min(ub, high)
    return lb, ub


def _implied_bounds(constrs):
    """Bounds that one-variable rows (a*x <= r, >= r, == r) put on x."""
    implied = {}
    for constr in constrs:
        nonzero = [(var, coef) for var, coef in constr._terms.items() if coef]
        if len(nonzero) != 1:
            continue
        var, coef = nonzero[0]
        value = constr._rhs / coef
        low, high = implied.get(var, (-math.inf, math.inf))
        upper = constr._sense in ("<", "=") if coef > 0 else constr._sense in (">", "=")
        lower = constr._sense in (">", "=") if coef > 0 else constr._sense in ("<", "=")
        if upper:
            high = min(high, value)
        if lower:
            low = max(low, value)
        implied[var] = (low, high)
    return implied


def _expr_bounds(terms, const, implied=None):
    """Interval of sum(coef*var) + const from the variables' bounds."""
    implied = implied or {}
    low = high = const
    for var, coef in terms.items():
        if not coef:
            continue
        lb, ub = _var_bounds(var, implied)
        if coef > 0:
            low += coef * lb
            high += coef * ub
        else:
            low += coef * ub
            high += coef * lb
    return low, high


class _Solver:
    """Turns a Model into sparse arrays and solves it with HiGHS."""

    def __init__(self, model):
        self.model = model

    def _warn(self, text):
        print(_WARN_PREFIX + text, file=sys.stderr, flush=True)

    def _indicator_rows(self, rows):
        """Each indicator as one or two big-M rows: (terms, low, high)."""
        fallbacks = []
        implied = _implied_bounds(self.model._constrs) if self.model._genconstrs else {}
        for gen in self.model._genconstrs:
            gen.big_m_fallback = False
            low, high = _expr_bounds(gen.terms, -gen.rhs, implied)
            z = gen.binvar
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
                terms = {var: sign * coef for var, coef in gen.terms.items()}
                # sign*(expr - rhs) <= big * (1 - active)
                if gen.binval:
                    terms[z] = terms.get(z, 0.0) + big
                    rows.append((terms, -math.inf, sign * gen.rhs + big))
                else:
                    terms[z] = terms.get(z, 0.0) - big
                    rows.append((terms, -math.inf, sign * gen.rhs))
            if gen.big_m_fallback:
                fallbacks.append(gen.GenConstrName)
        if fallbacks:
            shown = ", ".join(fallbacks[:5]) + (", ..." if len(fallbacks) > 5 else "")
            self._warn(f"{len(fallbacks)} indicator constraint(s) have an expression without a "
                       f"finite bound; using big-M {INDICATOR_BIG_M} for: {shown}")
        return fallbacks

    def _check_cut_off(self):
        reached = []
        for gen in self.model._genconstrs:
            if not gen.big_m_fallback:
                continue
            value = sum(coef * var._x for var, coef in gen.terms.items()) - gen.rhs
            if abs(value) >= INDICATOR_BIG_M * (1 - 1e-6):
                reached.append(gen.GenConstrName)
        if reached:
            shown = ", ".join(reached[:5]) + (", ..." if len(reached) > 5 else "")
            self._warn(f"the expression of {len(reached)} indicator constraint(s) reaches the "
                       f"big-M {INDICATOR_BIG_M} at the solution ({shown}); the result may be "
                       f"cut off by that constant")

    def run(self):
        import numpy as np
        from scipy import sparse
        from scipy.optimize import Bounds, LinearConstraint, milp, linprog

        model = self.model
        model.reset()
        model._mip_gap = None
        model._obj_bound = None
        model._node_count = 0.0
        model._iter_count = 0.0
        started = time.perf_counter()

        variables = model._vars
        n = len(variables)
        rows = [(c._terms, -math.inf if c._sense == "<" else c._rhs,
                 math.inf if c._sense == ">" else c._rhs) for c in model._constrs]
        self._indicator_rows(rows)

        lb = np.empty(n)
        ub = np.empty(n)
        integrality = np.zeros(n)
        for j, var in enumerate(variables):
            low = var._lb if var._lb > -GRB.INFINITY else -np.inf
            high = var._ub if var._ub < GRB.INFINITY else np.inf
            if var._vtype == GRB.BINARY:
                low, high = max(low, 0.0), min(high, 1.0)
            if var._vtype in (GRB.BINARY, GRB.INTEGER):
                integrality[j] = 1
            lb[j], ub[j] = low, high

        # Objective: minimise sign * (c.x) + constant.
        sign = -1.0 if model._sense == GRB.MAXIMIZE else 1.0
        objective = np.zeros(n)
        for j, var in enumerate(variables):
            if var._obj:
                objective[j] = var._obj
        for var, coef in model._objective._terms.items():
            objective[var.index] += coef
        offset = model._objective._const

        # Rows, sparse: constant-only rows are decided here.
        row_idx, col_idx, values, b_low, b_high = [], [], [], [], []
        trivially_infeasible = False
        for terms, low, high in rows:
            nonzero = [(var.index, coef) for var, coef in terms.items() if coef]
            if not nonzero:
                if low > 1e-9 or high < -1e-9:
                    trivially_infeasible = True
                continue
            r = len(b_low)
            for j, coef in nonzero:
                row_idx.append(r)
                col_idx.append(j)
                values.append(coef)
            b_low.append(low)
            b_high.append(high)
        m = len(b_low)
        matrix = sparse.csr_array(
            (np.asarray(values, dtype=float), (np.asarray(row_idx, dtype=np.int64),
                                                np.asarray(col_idx, dtype=np.int64))),
            shape=(m, n))
        b_low = np.asarray(b_low, dtype=float)
        b_high = np.asarray(b_high, dtype=float)
        build_done = time.perf_counter()
        model.highs_timing["build"] = build_done - started

        is_mip = bool(integrality.any())
        if trivially_infeasible or bool(np.any(lb > ub)):
            model._status = GRB.INFEASIBLE
        elif n == 0:
            model._status = GRB.OPTIMAL
            model._obj_val = _clean(offset)
        else:
            options = {"disp": False}
            time_limit = model._params.get("timelimit")
            if time_limit is not None and time_limit < GRB.INFINITY:
                options["time_limit"] = float(time_limit)

            def solve(costs, integer):
                if integer:
                    opts = dict(options)
                    gap = model._params.get("mipgap")
                    if gap is not None:
                        opts["mip_rel_gap"] = float(gap)
                    cons = [LinearConstraint(matrix, b_low, b_high)] if m else []
                    res = milp(costs, integrality=integrality, bounds=Bounds(lb, ub),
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

            status, message, x, res = solve(sign * objective, is_mip)
            model._runtime = time.perf_counter() - build_done
            if status == 0:
                model._status = GRB.OPTIMAL
            elif status == 1:
                model._status = GRB.TIME_LIMIT if "time" in str(message).lower() else GRB.ITERATION_LIMIT
            elif status == 2:
                model._status = GRB.INFEASIBLE
            elif status == 3 or (status == 4 and "infeasible" in str(message).lower()):
                # HiGHS may report "unbounded or infeasible", and a MIP may be
                # called unbounded from its relaxation: decide by asking for
                # any feasible point (zero objective).
                feas_status, _, _, _ = solve(np.zeros(n), is_mip)
                if feas_status == 0:
                    model._status = GRB.UNBOUNDED
                elif feas_status == 2:
                    model._status = GRB.INFEASIBLE
                else:
                    model._status = GRB.INF_OR_UNBD
            else:
                model._status = GRB.NUMERIC
            model._runtime = time.perf_counter() - build_done

            if is_mip:
                model._node_count = float(getattr(res, "mip_node_count", 0) or 0)
            else:
                model._iter_count = float(getattr(res, "nit", 0) or 0)

            if model._status == GRB.OPTIMAL and x is not None:
                for j, var in enumerate(variables):
                    var._x = _clean(x[j])
                value = offset + sum(float(objective[j]) * variables[j]._x
                                     for j in np.flatnonzero(objective))
                model._obj_val = _clean(value)
                if is_mip:
                    gap = getattr(res, "mip_gap", None)
                    model._mip_gap = 0.0 if gap is None else abs(float(gap))
                    bound = getattr(res, "mip_dual_bound", None)
                    model._obj_bound = (model._obj_val if bound is None
                                        else _clean(sign * float(bound) + offset))
                else:
                    model._obj_bound = model._obj_val
                self._check_cut_off()
        model.highs_timing["solve"] = time.perf_counter() - build_done
        if model._status == GRB.OPTIMAL and n == 0:
            model._runtime = 0.0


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
