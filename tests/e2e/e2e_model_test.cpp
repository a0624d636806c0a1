// Small OPL models solved end to end on the HiGHS runtime. Every model in
// models/ starts with its expected result, "// Expected: OPTIMAL 16.0" (or
// "// Expected: INFEASIBLE" ...), written there by tools/e2e_enumerate from a
// brute-force enumeration of the same problem written in Python, never by this
// pipeline. NAME.dat beside NAME.mod is the model's data. See README.md.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "mavrek/core/opl_compiler.h"

namespace fs = std::filesystem;

namespace {

struct Case {
  std::string name;  // models/<name>.mod
  fs::path mod;
  fs::path dat;            // empty when the model has no data file
  std::string status;      // empty when the header is missing or unreadable
  double objective = 0.0;  // checked only when status is OPTIMAL
};

// Reads "// Expected: STATUS [OBJECTIVE]" from the first line of `c.mod`.
void read_expected(Case& c) {
  std::ifstream in(c.mod);
  std::string line;
  std::getline(in, line);
  const std::string prefix = "// Expected: ";
  if (line.rfind(prefix, 0) != 0) return;
  std::istringstream fields(line.substr(prefix.size()));
  std::string status;
  fields >> status;
  if (status == "OPTIMAL" && !(fields >> c.objective)) return;
  c.status = status;
}

std::vector<Case> model_cases() {
  std::vector<Case> cases;
  for (const auto& entry : fs::directory_iterator(OSTREL_E2E_MODELS_DIR)) {
    if (entry.path().extension() != ".mod") continue;
    Case c;
    c.name = entry.path().stem().string();
    c.mod = entry.path();
    fs::path dat = entry.path();
    dat.replace_extension(".dat");
    if (fs::exists(dat)) c.dat = dat;
    read_expected(c);
    cases.push_back(std::move(c));
  }
  std::sort(cases.begin(), cases.end(), [](const Case& a, const Case& b) { return a.name < b.name; });
  return cases;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EndToEnd : public ::testing::TestWithParam<Case> {};

TEST_P(EndToEnd, SolvesToTheEnumeratedOptimum) {
  const Case& c = GetParam();
  ASSERT_FALSE(c.status.empty()) << c.mod << " lacks its first line \"// Expected: STATUS [OBJECTIVE]\"";
  mavrek::Value r;
  try {
    r = mavrek::solve(c.mod.string(), c.dat.string(), "scipy");
  } catch (const mavrek::Exception& e) {
    FAIL() << c.name << ": " << e.display();
  }
  ASSERT_EQ(r["status"].as_str(), c.status) << c.name;
  if (c.status == "OPTIMAL") {
    const double got = r["objective_value"].as_float();
    EXPECT_NEAR(got, c.objective, 1e-6 * std::max(1.0, std::fabs(c.objective))) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Models, EndToEnd, ::testing::ValuesIn(model_cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace

// A comparison over a variable without a known bound takes the fallback
// big-M; the solve's message says so, naming the variable.
TEST(EndToEndMessages, FallbackBigMIsNamedInTheMessage) {
  const std::filesystem::path mod =
      std::filesystem::temp_directory_path() / ("fallback_big_m_" + std::to_string(::getpid()) + ".mod");
  {
    std::ofstream out(mod);
    out << "dvar int x; dvar boolean b; minimize 10 * b + x; subject to { x >= -5; b == (x <= 2); }\n";
  }
  const mavrek::Value r = mavrek::solve(mod.string(), "", "scipy");
  std::filesystem::remove(mod);
  ASSERT_EQ(r["status"].as_str(), "OPTIMAL");
  EXPECT_NEAR(r["objective_value"].as_float(), 3.0, 1e-6);
  EXPECT_NE(r["message"].as_str().find("Model warning: no bound is known for 'x'"), std::string::npos)
      << r["message"].as_str();
}
