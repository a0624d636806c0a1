// A solve from the window through the real solver child: the model and data
// typed into the editors, solved on the HiGHS runtime, with the results in the
// run's output session; Gurobi without gurobipy; a stopped solve.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/models.h"
#include "ostrel_studio/solve/solver_entry.h"
#include "ostrel_studio/tk/child_role.h"
#include "ostrel_studio/window_fixture.h"

namespace ostrel::studio::testing {
namespace {

using ostrel::testing::kSmallSolveData;
using ostrel::testing::kSmallSolveModel;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

const tk::ChildRoleRegistration kSolver(kSolverRole, solver_child_entry);

// Processes of a process group that have not ended, one "pid state ppid
// (comm)" each. (An ended interpreter whose parent was the solver child is
// reaped by the system's init process, which in some containers never does
// it, so zombies are not counted.)
std::vector<std::string> live_members(pid_t group) {
  std::vector<std::string> live;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // pid (comm) state ppid pgrp ...: the command may hold blanks.
    const std::size_t comm_end = line.rfind(')');
    if (comm_end == std::string::npos) continue;
    std::istringstream rest(line.substr(comm_end + 1));
    char state = 0;
    long ppid = 0, pgrp = 0;
    if (rest >> state >> ppid >> pgrp && pgrp == group && state != 'Z') {
      live.push_back(line.substr(0, line.find(' ')) + " " + state + " " + std::to_string(ppid) + " " +
                     line.substr(line.find('('), comm_end + 1 - line.find('(')));
    }
  }
  return live;
}

class SolveEndToEndTest : public WindowTest {
 protected:
  void type(RAZAZU& w, const std::string& model, const std::string& data) {
    w.model_text.call("insert", "1.0", model);
    w.data_text.call("insert", "1.0", data);
  }
  // Polls as the event loop would until the run has ended.
  void run_to_end(RAZAZU& w) {
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (w._active_operation && std::chrono::steady_clock::now() < deadline) {
      sched_->advance(100);
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(w._active_operation, nullptr) << "the solve did not end";
  }
};

TEST_F(SolveEndToEndTest, ScipySolvesTheTypedModel) {
  RAZAZU& w = make();
  type(w, kSmallSolveModel, kSmallSolveData);
  w.solver.set("scipy");
  w.run_model();
  const std::string id = w._active_operation->session_id;
  run_to_end(w);
  const std::string out = w._output_sessions[id];
  EXPECT_THAT(out, HasSubstr("Solve: Solving model...\n\nSolver: scipy\n\nStatus: OPTIMAL\nObjective: 7"));
  EXPECT_THAT(out, HasSubstr("Solution:\n  x: 2"));
  EXPECT_THAT(out, HasSubstr("  y: 3"));
  EXPECT_THAT(out, HasSubstr("\nSolver Statistics (from 'stats' field):\n  MIPGap: "));
  EXPECT_THAT(out, HasSubstr("\nMessage: "));
  EXPECT_EQ(w.run_menu.call("entrycget", 0, "-label").str(), "Solve Model");
  EXPECT_EQ(w.model_text.cget("-state"), "normal");
}

// The solver child writes 5000000.0 as 5e+06 on its way to the window; the
// window reads back the same float the runtime found.
TEST_F(SolveEndToEndTest, AnObjectiveWrittenWithAnExponentComesBackWhole) {
  RAZAZU& w = make();
  type(w, "dvar float+ x;\nmaximize x;\nsubject to {\n  x <= 5000000;\n}\n", "");
  w.solver.set("scipy");
  w.run_model();
  const std::string id = w._active_operation->session_id;
  run_to_end(w);
  EXPECT_THAT(w._output_sessions[id],
              HasSubstr("\nStatus: OPTIMAL\nObjective: 5000000.0\nSolution:\n  x: 5000000.0\n"));
}

TEST_F(SolveEndToEndTest, GurobiWithoutGurobipyShowsTheProbesError) {
  RAZAZU& w = make();
  type(w, kSmallSolveModel, kSmallSolveData);
  w.solver.set("gurobi");
  w.run_model();
  const std::string id = w._active_operation->session_id;
  run_to_end(w);
  const std::string out = w._output_sessions[id];
  EXPECT_THAT(out, HasSubstr("Solve: Solving model...\n\nError:\n"));
  EXPECT_THAT(out, HasSubstr("gurobipy"));
  EXPECT_THAT(out, HasSubstr("RuntimeError: "));
  EXPECT_EQ(w.status_message_var.get(), "Error running model");
}

TEST_F(SolveEndToEndTest, AStoppedSolveLeavesNoProcess) {
  RAZAZU& w = make();
  type(w, kSmallSolveModel, kSmallSolveData);
  w.solver.set("scipy");
  w.run_model();
  const pid_t group = w._solver_process->process_group();
  // Stopped once the child has started the interpreter, the group's second member.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (live_members(group).size() < 2 && w._solver_process->is_alive() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GE(live_members(group).size(), 2u) << "the interpreter did not start";
  w.stop_model();
  // Stop returns once every process of the solve has ended.
  EXPECT_THAT(live_members(group), ::testing::IsEmpty());
  EXPECT_EQ(w.status_message_var.get(), "Execution stopped.");
}

}  // namespace
}  // namespace ostrel::studio::testing
