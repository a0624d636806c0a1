// The list of node kinds against what the parsers build and what the
// generator dispatches: every `type` in the ASTs of the example and end-to-end
// models is in the list, and each kind's handler marks match the tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "mavrek/base/text_file.h"
#include "mavrek/base/value.h"
#include "mavrek/frontend/node_kinds.h"
#include "mavrek/frontend/opl_frontend.h"
#include "milp_emitter/gurobi_code_generator.h"

namespace {

using mavrek::Value;
namespace fs = std::filesystem;

// Every `type` text in the tree. The field records of a tuple type are
// skipped: their `type` is the field's value type, not a node kind.
void collect_types(const Value& v, std::set<std::string>& out) {
  if (v.is_map()) {
    const Value* t = v.find("type");
    const bool tuple_type = t && t->is_str() && t->as_str() == mavrek::ast::kTupleType;
    if (t && t->is_str()) out.insert(t->as_str());
    for (const auto& [key, val] : v.entries()) {
      if (tuple_type && key.is_str() && key.as_str() == "fields") continue;
      collect_types(val, out);
    }
  } else if (v.is_list() || v.is_tuple()) {
    for (const Value& item : v.items()) collect_types(item, out);
  }
}

// The kinds found in the corpus: each model (and its data, when there is a
// .dat beside it) that parses.
std::set<std::string> corpus_types() {
  std::set<std::string> types;
  const fs::path root = OSTREL_SOURCE_ROOT;
  for (const fs::path& dir : {root / "tests/e2e/models", root / "examples"}) {
    for (const auto& file : fs::directory_iterator(dir)) {
      if (file.path().extension() != ".mod") continue;
      try {
        collect_types(mavrek::OPLParser().parse(mavrek::read_text_file(file.path())), types);
      } catch (const mavrek::Exception&) {
        // A model written to fail: its error is tested elsewhere.
      }
      fs::path dat = file.path();
      dat.replace_extension(".dat");
      if (!fs::exists(dat)) continue;
      try {
        collect_types(mavrek::OPLDataParser().parse(mavrek::read_text_file(dat)), types);
      } catch (const mavrek::Exception&) {}
    }
  }
  return types;
}

bool listed(const std::string& type) {
  for (const mavrek::ast::NodeKind& kind : mavrek::ast::kNodeKinds)
    if (kind.type == type) return true;
  return false;
}

TEST(NodeKinds, EveryKindTheParsersBuildIsListed) {
  const std::set<std::string> types = corpus_types();
  // The corpus reaches the declarations, constraints and expressions.
  for (std::string_view kind : {mavrek::ast::kSetOfTuples, mavrek::ast::kForallConstraint, mavrek::ast::kSum,
                                mavrek::ast::kNamedSetDimension, mavrek::ast::kImplicationConstraint})
    EXPECT_TRUE(types.count(std::string(kind))) << kind;
  for (const std::string& type : types) EXPECT_TRUE(listed(type)) << "node kind not in node_kinds.def: " << type;
}

TEST(NodeKinds, HandlerTablesFollowTheListsMarks) {
  std::set<std::string_view> seen;
  for (const mavrek::ast::NodeKind& kind : mavrek::ast::kNodeKinds) {
    EXPECT_TRUE(seen.insert(kind.type).second) << "listed twice: " << kind.type;
    EXPECT_EQ(milp_emitter::find_decl_handler(kind.type) != nullptr, kind.decl) << kind.type;
    EXPECT_EQ(milp_emitter::find_constraint_handler(kind.type) != nullptr, kind.constraint) << kind.type;
    EXPECT_EQ(milp_emitter::find_expr_handler(kind.type) != nullptr, kind.expr) << kind.type;
  }
}

}  // namespace
