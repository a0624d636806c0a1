// The fixed text of every generated script: the opening (imports and the
// data helper), the line that makes the model, and the closing (solve, read
// the status and fill results_container). Each block is whole lines, each
// ending in a line feed, indented by four spaces per level; the generator
// writes them line by line through its line writer, at its current indent.
#pragma once

#include <string_view>

namespace milp_emitter::script_blocks {

inline constexpr std::string_view kOpening = R"py(import gurobipy as gp
from gurobipy import GRB
import itertools  # needed for multi-index forall
import math  # for math.sqrt and friends

def _safe_get(container, key, default=0):
    try:
        return container[key]
    except Exception:
        return default

)py";

inline constexpr std::string_view kModel = R"py(model = gp.Model('OPLModel')

)py";

inline constexpr std::string_view kClosing = R"py(model.optimize()
if model.status == GRB.INF_OR_UNBD:
    model.setParam(GRB.Param.DualReductions, 0)
    model.optimize()

results = {}
if model.status == GRB.OPTIMAL:
    print('Optimal solution found:')
    solution = {}
    for v in model.getVars():
        print(f'{v.VarName}: {v.X}')
        solution[v.VarName] = v.X
    print(f'Objective value: {model.ObjVal}')
    results['solution'] = solution
    results['objective_value'] = model.ObjVal
    results['status'] = 'OPTIMAL'
    stats = {}
    try:
        stats['MIPGap'] = model.MIPGap
    except AttributeError:
        stats['MIPGap'] = None
    stats['Runtime'] = model.Runtime
    stats['NodeCount'] = model.NodeCount
    stats['IterCount'] = model.IterCount
    results['stats'] = stats
elif model.status == GRB.INF_OR_UNBD:
    print('Model is infeasible or unbounded')
    results['status'] = 'INF_OR_UNBD'
elif model.status == GRB.INFEASIBLE:
    print('Model is infeasible')
    results['status'] = 'INFEASIBLE'
elif model.status == GRB.UNBOUNDED:
    print('Model is unbounded')
    results['status'] = 'UNBOUNDED'
else:
    print(f'Optimization ended with status {model.status}')
    results['status'] = f'OPTIMIZATION_STATUS_{model.status}'
results_container['gurobi_output'] = results
)py";

}  // namespace milp_emitter::script_blocks
