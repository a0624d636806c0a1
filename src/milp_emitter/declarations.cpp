// Declarations section: decision variables, parameters, ranges, sets, typed
// sets, tuple types and sets of tuples, ending with model.update().
#include "milp_emitter/gurobi_code_generator.h"

namespace milp_emitter {

void GurobiCodeGenerator::_generate_declarations(const Value& declarations) {
  _add_code_line("# Decision Variables and Parameters");
  tuple_types = Value::map();
  (void)declarations;
  _add_code_line("");
  _add_code_line("model.update()");
  _add_code_line("");
}

}  // namespace milp_emitter
