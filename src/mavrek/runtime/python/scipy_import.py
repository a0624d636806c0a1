# Imports the parts of scipy.optimize that milp and linprog need, not the
# whole package: its other solvers and their imports are about a third of
# a solve's start. The package module completes itself (runs its own
# __init__) the first time anything else is asked of it, so later imports
# of scipy.optimize see all of it. Whatever goes wrong takes the usual
# import. Runs as the body of a try block (interpreter_probe.cpp).
def _import_milp():
    import os
    import sys
    import types
    if 'scipy.optimize' in sys.modules:
        from scipy.optimize import milp
        return
    import scipy
    folder = os.path.join(scipy.__path__[0], 'optimize')
    init = os.path.join(folder, '__init__.py')
    if not os.path.isfile(init):
        from scipy.optimize import milp
        return
    package = types.ModuleType('scipy.optimize')
    package.__path__, package.__file__, package.__package__ = [folder], init, 'scipy.optimize'
    sys.modules['scipy.optimize'] = scipy.optimize = package
    try:
        from scipy.optimize._optimize import OptimizeWarning
        package.OptimizeWarning = OptimizeWarning  # the HiGHS wrapper imports it from the package
        from scipy.optimize._milp import milp
        from scipy.optimize._linprog import linprog
        from scipy.optimize._constraints import Bounds, LinearConstraint
    except Exception:
        del sys.modules['scipy.optimize']
        from scipy.optimize import milp
        return
    package.milp, package.linprog = milp, linprog
    package.Bounds, package.LinearConstraint = Bounds, LinearConstraint

    def complete(name):
        del package.__getattr__
        with open(init, 'rb') as f:
            exec(compile(f.read(), init, 'exec'), package.__dict__)
        return getattr(package, name)
    package.__getattr__ = complete


_import_milp()
del _import_milp
